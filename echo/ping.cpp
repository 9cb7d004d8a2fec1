#include "echo/ping.h"

#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"
#include "platform/guard.h"

#include <QMetaObject>

#include <arpa/inet.h>

#include <optional>

namespace {
constexpr int WSAEINTR = 10004;   // the lookup was cancelled
constexpr int WSAENOBUFS = 10055; // no worker could be started for the lookup
} // namespace

TPing::TPing(QObject* AOwner)
    : QObject(AOwner), FIcmp(std::make_unique<TICMP>()), FResolver(new netaddr::AsyncResolver(this))
{
}

TPing::~TPing()
{
    // A handler's exception can't leave a destructor; it goes to the error box.
    platform::guarded([this] { CancelDnsLookup(); });
}

void TPing::DnsLookup(const std::string& HostName)
{
    if (FPendingLookup != 0) {
        FResolver->cancel(FPendingLookup); // replaced: no event for it
        FPendingLookup = 0;
    }
    FPendingDotted = 0;
    FDnsResult.clear();

    const auto literal = netaddr::ParseAddress(HostName);
    // The all-ones IPv4 address is what "no address" has always meant here: it goes the way
    // of a name, as it always did.
    if (literal && !(literal->isV4() && literal->v4() == INADDR_NONE)) {
        // No lookup needed, but the answer still comes from the event loop, as for a name:
        // the caller's handler never runs inside its own call. Posted to this object, so it
        // is dropped with it; the serial drops it when replaced or cancelled meanwhile.
        const std::uint64_t serial = ++FLookupSerial;
        FPendingDotted = serial;
        const std::string result = literal->text(); // canonical: 127.1 -> 127.0.0.1, [::1] -> ::1
        QMetaObject::invokeMethod(
            this, [this, serial, result] { platform::guarded([&] { DottedLookupDone(serial, result); }); },
            Qt::QueuedConnection);
        return;
    }

    const auto handle = FResolver->start(HostName, [this](std::uint64_t h, const netaddr::LookupResult& r) {
        const auto address = r.error == 0 ? netaddr::PreferredAddress(r, PreferIPv6()) : std::nullopt;
        if (address)
            LookupDone(h, 0, address->text());
        else
            LookupDone(h, r.error != 0 ? r.error : int(netaddr::WSANO_DATA), {});
    });
    if (handle == 0)
        throw platform::Exception(HostName + ": can't start DNS lookup, error #" + std::to_string(WSAENOBUFS));
    FPendingLookup = handle;
}

void TPing::LookupDone(std::uint64_t Handle, int Error, const std::string& Result)
{
    if (Handle != FPendingLookup)
        return; // a cancelled or replaced lookup
    FPendingLookup = 0;
    if (Error == 0)
        FDnsResult = Result;
    if (FOnDnsLookupDone)
        FOnDnsLookupDone(this, std::uint16_t(Error));
}

void TPing::DottedLookupDone(std::uint64_t Serial, const std::string& Result)
{
    if (Serial != FPendingDotted)
        return; // replaced or cancelled
    FPendingDotted = 0;
    FDnsResult = Result;
    if (FOnDnsLookupDone)
        FOnDnsLookupDone(this, 0);
}

void TPing::CancelDnsLookup()
{
    if (FPendingLookup == 0 && FPendingDotted == 0)
        return;
    if (FPendingLookup != 0)
        FResolver->cancel(FPendingLookup);
    FPendingLookup = 0;
    FPendingDotted = 0;
    if (FOnDnsLookupDone)
        FOnDnsLookupDone(this, WSAEINTR);
}
