// Name lookup command: the address of the text in the address field and the official name
// of that address, both looked up off the window's thread; the lines follow when the answers
// are in.
#include "app/form_pingmain.h"

#include "app/lookup_run.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_misc.h"

#include <QLineEdit>

#include <arpa/inet.h>

void Tform_pingmain::b_lookupClick()
{
    const QString target = host->text();
    AddLogLine(QStringLiteral("LOOKUP; Attempting to resolve: ") + target);
    lookupRuns_->start(target);
}

LookupRuns::LookupRuns(Tform_pingmain& window) : w_(window), resolver_(std::make_unique<netaddr::AsyncResolver>())
{
}

LookupRuns::~LookupRuns() = default;

void LookupRuns::start(const QString& target)
{
    const std::string name = target.toStdString();
    // Dotted text in any form the address parser takes needs no forward lookup. The all-ones
    // address is also the parser's "no address", so it fails like an unknown name.
    const in_addr_t dotted = inet_addr(name.c_str());
    if (dotted != INADDR_NONE && name.find('\0') == std::string::npos) {
        reverse(target, dotted);
        return;
    }
    if (name.empty() || name.find('\0') != std::string::npos) {
        writeFailure(target, 0);
        return;
    }
    const auto handle = resolver_->start(name, [this, target](auto, const netaddr::LookupResult& r) {
        if (r.error != 0 || r.addresses.empty() || r.addresses.front() == INADDR_NONE)
            writeFailure(target, r.error);
        else
            reverse(target, r.addresses.front());
    });
    if (handle == 0)
        writeFailure(target, 0);
}

void LookupRuns::reverse(const QString&, std::uint32_t address)
{
    const QString ip = QString::fromStdString(netaddr::IPToStr(static_cast<std::int32_t>(address)));
    const auto handle = resolver_->reverse(address, [this, ip](auto, const netaddr::ReverseResult& r) {
        // An address without a name shows its dotted text as its name.
        writeResult(ip, r.error == 0 ? QString::fromStdString(r.name) : ip);
    });
    if (handle == 0)
        writeResult(ip, ip);
}

void LookupRuns::writeResult(const QString& ip, const QString& name)
{
    w_.AddLogLine(QStringLiteral(" --> IP Address: ") + ip);
    w_.AddLogLine(QStringLiteral(" --> Actual Hostname: ") + name);
    w_.ScrollLogToCaret();
}

// error: the resolver's reason, written after the text where there is one.
void LookupRuns::writeFailure(const QString& target, int error)
{
    w_.AddLogLine(QStringLiteral("--> Unable to resolve ") + target +
                  QString::fromStdString(netaddr::ResolverErrorSuffix(error)));
    w_.ScrollLogToCaret();
}
