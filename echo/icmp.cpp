#include "echo/icmp.h"

#include "echo/echo_service.h"

#include "netaddr/async_resolver.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

TICMP::TICMP() = default;

TICMP::~TICMP() = default; // the service goes first: no OnEchoReply comes after this

namespace {
std::size_t slot(netaddr::Family family)
{
    return family == netaddr::Family::V6 ? 1 : 0;
}
} // namespace

echo::EchoSocket& TICMP::Socket(netaddr::Family Family)
{
    // Opened on first use, one per family (an IPv4 run never opens an IPv6 socket), and
    // tried again at every call until it can be had.
    auto& socket = FSockets[slot(Family)];
    if (!socket) {
        int error = 0;
        auto opened = echo::EchoSocket::open(Family, &error);
        if (!opened)
            throw TICMPException("Unable to get ping handle", error, Family);
        socket = std::make_unique<echo::EchoSocket>(std::move(*opened));
    }
    return *socket;
}

echo::EchoService& TICMP::Service(netaddr::Family Family)
{
    int error = 0;
    if (!FService) {
        FService = echo::EchoService::open(Family, nullptr, &error);
        if (!FService)
            throw TICMPException("Unable to get ping handle", error, Family);
    } else if (!FService->openFamily(Family, &error)) {
        throw TICMPException("Unable to get ping handle", error, Family);
    }
    return *FService;
}

echo::SocketMode TICMP::SocketMode(netaddr::Family Family)
{
    if (!FSockets[slot(Family)] && FService && FService->hasFamily(Family))
        return FService->mode(Family);
    return Socket(Family).mode();
}

void TICMP::SetPreferIPv6(bool Value)
{
    if (Value == FPreferIPv6)
        return;
    FPreferIPv6 = Value;
    FAddressResolved = false; // a name may now resolve to the other family
}

const netaddr::IpAddress* TICMP::Destination() const
{
    if (!FResolved || (FResolved->isV4() && FResolved->v4() == INADDR_NONE))
        return nullptr;
    return &*FResolved;
}

std::vector<std::byte> TICMP::RequestData() const
{
    // Only the low 16 bits of Size are sent, so no bigger buffer is needed.
    std::vector<std::byte> data(std::size_t(FSize) & 0xFFFF, std::byte{' '});
    if (!data.empty())
        std::memcpy(data.data(), EchoDataText.data(), std::min(data.size(), EchoDataText.size()));
    return data;
}

ICMP_ECHO_REPLY TICMP::ReplyRecord(const echo::EchoOutcome& Outcome)
{
    ICMP_ECHO_REPLY reply{};
    if (Outcome.answer) {
        const echo::EchoAnswer& a = *Outcome.answer;
        reply.Address = a.from.v4();
        reply.Status = std::uint32_t(a.status);
        reply.RoundTripTime = std::uint32_t(Outcome.roundTripMicroseconds / 1000);
        reply.DataSize = a.dataSize;
        reply.Options.Ttl = a.ttl;
        reply.Options.Tos = a.tos;
        reply.Options.Flags = a.flags;
    }
    return reply;
}

void TICMP::TakeOutcome(const echo::EchoOutcome& Outcome)
{
    FLastError = Outcome.status;
    FReply = ReplyRecord(Outcome);
    // No answer: the zero address of the request's family (0.0.0.0 or ::), as the record's.
    if (Outcome.answer)
        FReplyFrom = Outcome.answer->from;
    else if (FResolved && FResolved->isV6())
        FReplyFrom = netaddr::IpAddress::fromV6(std::array<std::uint8_t, 16>{});
    else
        FReplyFrom = netaddr::IpAddress();
    FRoundTripMicroseconds = Outcome.answer ? Outcome.roundTripMicroseconds : 0;
}

void TICMP::SetAddress(const std::string& Value)
{
    if (Value == FAddress)
        return; // the cached resolution stays
    FAddress = Value;
    FAddressResolved = false;
}

void TICMP::ResolveAddress()
{
    FResolved.reset();
    if (const auto literal = netaddr::ParseAddress(FAddress)) {
        FResolved = literal;
        FHostName = FAddress; // an address literal: no reverse lookup
    } else {
        // A name, or a text meant as IPv6 that is none (the lookup says why).
        const netaddr::LookupResult found = netaddr::lookup(FAddress);
        const auto address = found.error == 0 ? netaddr::PreferredAddress(found, FPreferIPv6) : std::nullopt;
        if (!address) {
            FLastError = found.error != 0 ? found.error : int(netaddr::WSANO_DATA);
            if (FOnDisplay)
                FOnDisplay(this, "Unable to resolve " + FAddress);
            return;
        }
        FResolved = address;
        FHostName = found.officialName.empty() ? FAddress : found.officialName;
    }
    FHostIP = FResolved->text();
    FAddressResolved = true;
}

int TICMP::Ping()
{
    FLastError = 0;
    if (!FAddressResolved)
        ResolveAddress();
    const netaddr::IpAddress* destination = Destination();
    if (!destination) {
        FLastError = echo::IP_BAD_DESTINATION;
        if (FOnDisplay)
            FOnDisplay(this, "Invalid host address");
        return 0;
    }
    // Only the destination's family needs a socket: an IPv4 run never opens an IPv6 one.
    echo::EchoSocket& socket = Socket(destination->family());
    if (FSize < 0)
        throw EOutOfMemory();
    const std::vector<std::byte> data = RequestData();
    const netaddr::IpAddress to = *destination; // the event's handler may change Address

    if (FOnEchoRequest)
        FOnEchoRequest(this);

    const echo::EchoOutcome outcome = socket.send(to, data, FTTL & 0xFF, FTimeout);
    TakeOutcome(outcome);
    const int result = outcome.replies;
    if (FOnEchoReply)
        FOnEchoReply(this, result);
    // Nothing of this object is read after the event: its handler may call Ping again.
    return result;
}

bool TICMP::PingAsync()
{
    CancelPing();
    FLastError = 0;
    if (!FAddressResolved) {
        // A literal needs no lookup; a name that was not resolved before is no address here.
        if (netaddr::ParseAddress(FAddress))
            ResolveAddress();
        else
            FResolved.reset();
    }
    const netaddr::IpAddress* destination = Destination();
    if (!destination) {
        FLastError = echo::IP_BAD_DESTINATION;
        if (FOnDisplay)
            FOnDisplay(this, "Invalid host address");
        return false;
    }
    echo::EchoService& service = Service(destination->family());
    if (FSize < 0)
        throw EOutOfMemory();
    const std::vector<std::byte> data = RequestData();
    const netaddr::IpAddress to = *destination;

    if (FOnEchoRequest)
        FOnEchoRequest(this);
    CancelPing(); // the handler may have started one of its own: this one replaces it

    FPendingRequest = service.start(to, data, FTTL & 0xFF, FTimeout,
                                    [this](echo::EchoService::Request request, const echo::EchoOutcome& outcome) {
                                        if (request != FPendingRequest)
                                            return;
                                        FPendingRequest = 0;
                                        TakeOutcome(outcome);
                                        if (FOnEchoReply)
                                            FOnEchoReply(this, outcome.replies);
                                    });
    return true;
}

void TICMP::CancelPing()
{
    if (FPendingRequest != 0 && FService)
        FService->cancel(FPendingRequest);
    FPendingRequest = 0;
}

bool TICMP::PingPending() const
{
    return FPendingRequest != 0;
}

std::string TICMP::ErrorString() const
{
    return IcmpErrorString(FLastError);
}

std::string IcmpErrorString(int Error)
{
    switch (Error) {
    case 0: return "No error";
    case 11001: return "Buffer too small";
    case 11002: return "Destination network unreachable";
    case 11003: return "Destination host unreachable";
    case 11004: return "Destination protocol unreachable";
    case 11005: return "Destination port unreachable";
    case 11006: return "No resources";
    case 11007: return "Bad option";
    case 11008: return "Hardware error";
    case 11009: return "Packet too big";
    case 11010: return "Request timed out";
    case 11011: return "Bad request";
    case 11012: return "Bad route";
    case 11013: return "TTL expired in transit";
    case 11014: return "TTL expired in reassembly";
    case 11015: return "Parameter problem";
    case 11016: return "Source quench";
    case 11017: return "Option too big";
    case 11018: return "Bad Destination";
    case 11019: return "Address deleted";
    case 11020: return "Spec MTU change";
    case 11021: return "MTU change";
    case 11050: return "General failure";
    case 11255: return "Pending";
    default: return "ICMP error #" + std::to_string(Error);
    }
}
