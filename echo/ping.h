#pragma once
// TPing: the ping component. Owns one TICMP, forwards its properties and events, and adds
// an asynchronous name lookup (DnsLookup) whose result arrives through the event loop of
// the thread that created the component.
//
// Threads: create, DnsLookup and CancelDnsLookup on a thread with an event loop (the main
// thread). Ping and the forwarded properties may be used from any one thread at a time.
#include "echo/icmp.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace netaddr {
class AsyncResolver;
}

// Error is 0, a resolver error (11001 no such name, 11002 temporary failure, 11003
// unrecoverable, 11004 no address, or the resolver's numbers for a malformed IPv6 text and
// an unknown zone) or 10004 for a cancelled lookup.
using TDnsLookupDone = std::function<void(QObject* Sender, std::uint16_t Error)>;

class TPing : public QObject {
    Q_OBJECT
public:
    // Creates the echo service, which opens no socket yet: never fails for want of ICMP
    // rights (Ping and PingAsync throw TICMPException then).
    explicit TPing(QObject* AOwner = nullptr);
    // Cancels a pending lookup (raising OnDnsLookupDone with 10004) first.
    ~TPing() override;

    // Forwarded to the echo service.
    const std::string& Address() const { return FIcmp->Address(); }
    void SetAddress(const std::string& Value) { FIcmp->SetAddress(Value); }
    int Size() const { return FIcmp->Size(); }
    void SetSize(int Value) { FIcmp->SetSize(Value); }
    int Timeout() const { return FIcmp->Timeout(); }
    void SetTimeout(int Value) { FIcmp->SetTimeout(Value); }
    int TTL() const { return FIcmp->TTL(); }
    void SetTTL(int Value) { FIcmp->SetTTL(Value); }
    // Where a name has addresses of both families, IPv6 first when true: for DnsLookup and
    // for the echo service's own resolution of a name.
    bool PreferIPv6() const { return FIcmp->PreferIPv6(); }
    void SetPreferIPv6(bool Value) { FIcmp->SetPreferIPv6(Value); }
    // These events are raised by the echo service: their Sender is the TICMP, not the TPing.
    const TICMPDisplay& OnDisplay() const { return FIcmp->OnDisplay(); }
    void SetOnDisplay(TICMPDisplay Value) { FIcmp->SetOnDisplay(std::move(Value)); }
    const TNotifyEvent& OnEchoRequest() const { return FIcmp->OnEchoRequest(); }
    void SetOnEchoRequest(TNotifyEvent Value) { FIcmp->SetOnEchoRequest(std::move(Value)); }
    const TICMPReply& OnEchoReply() const { return FIcmp->OnEchoReply(); }
    void SetOnEchoReply(TICMPReply Value) { FIcmp->SetOnEchoReply(std::move(Value)); }

    const TDnsLookupDone& OnDnsLookupDone() const { return FOnDnsLookupDone; }
    void SetOnDnsLookupDone(TDnsLookupDone Value) { FOnDnsLookupDone = std::move(Value); }

    // Completes later through the event loop, never inside the call: an address literal of
    // either family at the next turn of the loop, a name (or a text meant as IPv6 that is
    // none) once it has been looked up off this thread. DnsResult is the address's text. A pending
    // lookup is replaced silently. Throws platform::Exception
    // "<name>: can't start DNS lookup, error #<n>" when no lookup can be started.
    virtual void DnsLookup(const std::string& HostName);
    // With a lookup pending: forgets it and raises OnDnsLookupDone with 10004.
    void CancelDnsLookup();

    int Ping() { return FIcmp->Ping(); }
    // The event-driven request and its cancel (see TICMP::PingAsync).
    bool PingAsync() { return FIcmp->PingAsync(); }
    void CancelPing() { FIcmp->CancelPing(); }
    bool PingPending() const { return FIcmp->PingPending(); }

    const std::string& DnsResult() const { return FDnsResult; }
    ICMP_ECHO_REPLY Reply() const { return FIcmp->Reply(); }
    // The last reply's address, of either family (Reply's Address holds IPv4 only).
    const netaddr::IpAddress& ReplyFrom() const { return FIcmp->ReplyFrom(); }
    std::string ErrorString() const { return FIcmp->ErrorString(); }
    const std::string& HostName() const { return FIcmp->HostName(); }
    const std::string& HostIP() const { return FIcmp->HostIP(); }

    // The echo service itself, for what the component does not forward (LastError, the
    // round trip in microseconds, the socket mode).
    TICMP& Icmp() { return *FIcmp; }
    const TICMP& Icmp() const { return *FIcmp; }

private:
    void LookupDone(std::uint64_t Handle, int Error, const std::string& Result);
    void DottedLookupDone(std::uint64_t Serial, const std::string& Result);

    std::unique_ptr<TICMP> FIcmp;
    netaddr::AsyncResolver* FResolver; // a child: it follows the component to its thread
    std::uint64_t FPendingLookup = 0; // the resolver's handle of a pending name lookup
    std::uint64_t FPendingDotted = 0; // the serial of a pending lookup of dotted text
    std::uint64_t FLookupSerial = 0;
    std::string FDnsResult;
    TDnsLookupDone FOnDnsLookupDone;
};
