#pragma once
// TICMP: one ICMP echo request at a time, with its reply record and status text.
//
// Two forms of a request, each raising its events with the TICMP itself as Sender:
// - Ping blocks the calling thread until the answer arrives or Timeout milliseconds have
//   passed, raising every event inside the call (any one thread at a time);
// - PingAsync returns at once and raises OnEchoReply later through the event loop of the
//   thread that owns this object (the window's thread); it never blocks.
// Each form opens its ICMP socket on first use, so constructing a TICMP never fails.
#include "echo/echo_socket.h"
#include "netaddr/ip_address.h"
#include "platform/errors.h"

#include <array>
#include <optional>
#include <vector>

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// The reply's options as the echo service reports them (8 bytes).
struct IP_OPTION_INFORMATION {
    std::uint8_t Ttl;
    std::uint8_t Tos;
    std::uint8_t Flags;
    std::uint8_t OptionsSize;
    std::uint32_t OptionsData; // always 0: no IP options are kept
};
static_assert(sizeof(IP_OPTION_INFORMATION) == 8);

// The 28-byte record of one echo reply. Address is in network byte order; it holds an IPv4
// address only (0 for an IPv6 reply, whose address is TICMP::ReplyFrom).
struct ICMP_ECHO_REPLY {
    std::uint32_t Address;
    std::uint32_t Status;
    std::uint32_t RoundTripTime; // milliseconds
    std::uint16_t DataSize;
    std::uint16_t Reserved;
    std::uint32_t Data; // always 0: the echoed data is not kept after Ping
    IP_OPTION_INFORMATION Options;
};
static_assert(sizeof(ICMP_ECHO_REPLY) == 28);

using TNotifyEvent = std::function<void(QObject* Sender)>;
using TICMPDisplay = std::function<void(QObject* Sender, const std::string& Msg)>;
// Error carries the number of replies, not an error code.
using TICMPReply = std::function<void(QObject* Sender, int Error)>;

// The echo service could not be set up: why (the socket's errno; 0 when not known) and for
// which family.
class TICMPException : public platform::Exception {
public:
    explicit TICMPException(const char* message, int error = 0, netaddr::Family family = netaddr::Family::V4)
        : platform::Exception(message), error_(error), family_(family)
    {
    }
    int error() const { return error_; }
    netaddr::Family family() const { return family_; }

private:
    int error_;
    netaddr::Family family_;
};

// A request buffer could not be had (a negative Size).
namespace echo {
class EchoService;
}

class EOutOfMemory : public platform::Exception {
public:
    EOutOfMemory() : platform::Exception("Out of memory") {}
};

class TICMP : public QObject {
    Q_OBJECT
public:
    // The fixed text the request data is made of, padded with blanks to Size.
    static constexpr std::string_view EchoDataText = "Echo data block of the network diagnostic kit";

    // Opens nothing yet: a process without ICMP rights still gets its window.
    TICMP();
    ~TICMP() override;

    const std::string& Address() const { return FAddress; }
    void SetAddress(const std::string& Value); // a different text needs resolving again
    int Size() const { return FSize; }
    void SetSize(int Value) { FSize = Value; }
    int Timeout() const { return FTimeout; }
    void SetTimeout(int Value) { FTimeout = Value; }
    int TTL() const { return FTTL; }
    void SetTTL(int Value) { FTTL = Value; }

    const TICMPDisplay& OnDisplay() const { return FOnDisplay; }
    void SetOnDisplay(TICMPDisplay Value) { FOnDisplay = std::move(Value); }
    const TNotifyEvent& OnEchoRequest() const { return FOnEchoRequest; }
    void SetOnEchoRequest(TNotifyEvent Value) { FOnEchoRequest = std::move(Value); }
    const TICMPReply& OnEchoReply() const { return FOnEchoReply; }
    void SetOnEchoReply(TICMPReply Value) { FOnEchoReply = std::move(Value); }

    // Where a name has addresses of both families: IPv6 first when true (else IPv4 first).
    bool PreferIPv6() const { return FPreferIPv6; }
    void SetPreferIPv6(bool Value);

    // Resolves Address (an address literal of either family at once, a name by a blocking
    // lookup).
    void ResolveAddress();
    // One echo request: the number of replies (1, or 0 for none, a failure or a bad address).
    // Throws TICMPException "Unable to get ping handle" when no ICMP socket can be opened.
    int Ping();

    // The event-driven request. Address must be an address literal (or resolved already): a
    // name is not looked up here. Raises OnEchoRequest inside the call, before sending, then returns
    // true, and OnEchoReply follows once from the event loop with Reply(), LastError(),
    // ErrorString() and RoundTripMicroseconds() set as after Ping. Returns false when the
    // request ended inside the call without a reply event (an address that is no address:
    // OnDisplay "Invalid host address", as Ping). A request still pending is cancelled
    // first. Throws TICMPException "Unable to get ping handle" when no socket can be had,
    // EOutOfMemory for a negative Size.
    bool PingAsync();
    // Forgets the pending request: no OnEchoReply is raised for it.
    void CancelPing();
    bool PingPending() const;
    // The event-driven service under PingAsync with the family's socket open (each opened on
    // first use), for callers that keep many requests outstanding at once. Throws
    // TICMPException as PingAsync.
    echo::EchoService& Service(netaddr::Family Family = netaddr::Family::V4);
    // The data of a request of Size bytes, as Ping sends it.
    std::vector<std::byte> RequestData() const;
    // The reply record of an outcome, as Reply() holds it after Ping.
    static ICMP_ECHO_REPLY ReplyRecord(const echo::EchoOutcome& Outcome);
    std::string ErrorString() const;

    const std::string& HostName() const { return FHostName; }
    // The resolved address as text ("10.1.2.3", "2001:db8::1").
    const std::string& HostIP() const { return FHostIP; }
    // The resolved address itself; nullopt until Address has resolved.
    const std::optional<netaddr::IpAddress>& HostAddress() const { return FResolved; }
    ICMP_ECHO_REPLY Reply() const { return FReply; }
    // The address of the last reply, of either family; without one, the zero address of the
    // request's family (0.0.0.0 or ::).
    const netaddr::IpAddress& ReplyFrom() const { return FReplyFrom; }
    int LastError() const { return FLastError; }
    bool AddressResolved() const { return FAddressResolved; }

    // Finer than Reply.RoundTripTime: the last reply's round trip in microseconds.
    std::int64_t RoundTripMicroseconds() const { return FRoundTripMicroseconds; }
    // Which kind of ICMP socket this object got for the family (opening one if needed;
    // throws as Ping).
    echo::SocketMode SocketMode(netaddr::Family Family = netaddr::Family::V4);

private:
    echo::EchoSocket& Socket(netaddr::Family Family);
    // The resolved address unless it is none: the all-ones IPv4 address also counts as none.
    const netaddr::IpAddress* Destination() const;
    void TakeOutcome(const echo::EchoOutcome& Outcome);

    std::array<std::unique_ptr<echo::EchoSocket>, 2> FSockets; // the blocking Ping's, IPv4 and IPv6
    std::unique_ptr<echo::EchoService> FService;        // PingAsync's
    std::uint64_t FPendingRequest = 0;                  // PingAsync's request, 0 for none
    ICMP_ECHO_REPLY FReply{};
    netaddr::IpAddress FReplyFrom;
    std::string FAddress;
    std::string FHostName;
    std::string FHostIP;
    std::optional<netaddr::IpAddress> FResolved; // none until Address resolves
    bool FPreferIPv6 = false;
    int FSize = 56;
    int FTimeout = 4000;
    int FTTL = 64;
    TICMPDisplay FOnDisplay;
    TNotifyEvent FOnEchoRequest;
    TICMPReply FOnEchoReply;
    int FLastError = 0;
    bool FAddressResolved = false;
    std::int64_t FRoundTripMicroseconds = 0;
};

// The text of an IP status number ("Request timed out"; "ICMP error #12" for others).
std::string IcmpErrorString(int Error);
