#include "echo/icmp.h"

#include "echo/echo_service.h"

#include "netaddr/async_resolver.h"
#include "netaddr/ip_misc.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <vector>

TICMP::TICMP() = default;

TICMP::~TICMP() = default; // the service goes first: no OnEchoReply comes after this

echo::EchoSocket& TICMP::Socket()
{
    // Opened on first use, and tried again at every call until it can be had.
    if (!FSocket) {
        auto socket = echo::EchoSocket::open();
        if (!socket)
            throw TICMPException("Unable to get ping handle");
        FSocket = std::make_unique<echo::EchoSocket>(std::move(*socket));
    }
    return *FSocket;
}

echo::EchoService& TICMP::Service()
{
    if (!FService) {
        FService = echo::EchoService::open();
        if (!FService)
            throw TICMPException("Unable to get ping handle");
    }
    return *FService;
}

echo::SocketMode TICMP::SocketMode()
{
    if (!FSocket && FService)
        return FService->mode();
    return Socket().mode();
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
        reply.Address = a.from;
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
    FIPAddress = inet_addr(FAddress.c_str());
    if (FIPAddress != INADDR_NONE && FAddress.find('\0') == std::string::npos) {
        FHostName = FAddress; // dotted text: no reverse lookup
    } else {
        FIPAddress = INADDR_NONE;
        const netaddr::LookupResult found = netaddr::lookup(FAddress);
        if (found.error != 0) {
            FLastError = found.error;
            if (FOnDisplay)
                FOnDisplay(this, "Unable to resolve " + FAddress);
            return;
        }
        FIPAddress = found.addresses.front();
        FHostName = found.officialName.empty() ? FAddress : found.officialName;
    }
    FHostIP = netaddr::IPToStr(static_cast<std::int32_t>(FIPAddress));
    FAddressResolved = true;
}

int TICMP::Ping()
{
    echo::EchoSocket& socket = Socket();
    FLastError = 0;
    if (!FAddressResolved)
        ResolveAddress();
    if (FIPAddress == INADDR_NONE) {
        FLastError = echo::IP_BAD_DESTINATION;
        if (FOnDisplay)
            FOnDisplay(this, "Invalid host address");
        return 0;
    }
    if (FSize < 0)
        throw EOutOfMemory();
    const std::vector<std::byte> data = RequestData();

    if (FOnEchoRequest)
        FOnEchoRequest(this);

    const echo::EchoOutcome outcome = socket.send(FIPAddress, data, FTTL & 0xFF, FTimeout);
    TakeOutcome(outcome);
    const int result = outcome.replies;
    if (FOnEchoReply)
        FOnEchoReply(this, result);
    // Nothing of this object is read after the event: its handler may call Ping again.
    return result;
}

bool TICMP::PingAsync()
{
    echo::EchoService& service = Service();
    CancelPing();
    FLastError = 0;
    if (!FAddressResolved) {
        // Dotted text needs no lookup; a name that was not resolved before is no address here.
        if (inet_addr(FAddress.c_str()) != INADDR_NONE && FAddress.find('\0') == std::string::npos)
            ResolveAddress();
        else
            FIPAddress = INADDR_NONE;
    }
    if (FIPAddress == INADDR_NONE) {
        FLastError = echo::IP_BAD_DESTINATION;
        if (FOnDisplay)
            FOnDisplay(this, "Invalid host address");
        return false;
    }
    if (FSize < 0)
        throw EOutOfMemory();
    const std::vector<std::byte> data = RequestData();

    if (FOnEchoRequest)
        FOnEchoRequest(this);
    CancelPing(); // the handler may have started one of its own: this one replaces it

    FPendingRequest = service.start(FIPAddress, data, FTTL & 0xFF, FTimeout,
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
