// Name lookup command: the addresses of the text in the address field and the official name
// of each, all looked up off the window's thread; the lines follow when the answers are in.
#include "app/form_pingmain.h"

#include "app/lookup_run.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"

#include <QLineEdit>

#include <arpa/inet.h>

#include <algorithm>
#include <memory>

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
    if (name.empty() || name.find('\0') != std::string::npos) {
        writeFailure(target, 0);
        return;
    }
    // An address, the whole text in any form the address parser takes, needs no forward lookup.
    // The all-ones address is also the parser's "no address", so it fails like an unknown name.
    const netaddr::ParsedLiteral literal = netaddr::ParseLiteral(name);
    if (literal.address && (literal.address->isV6() || literal.address->v4() != INADDR_NONE)) {
        reverse({*literal.address});
        return;
    }
    const auto handle = resolver_->start(name, [this, target](auto, const netaddr::LookupResult& r) {
        const bool hasV6 = std::any_of(r.all.begin(), r.all.end(), [](const auto& a) { return a.isV6(); });
        if (r.error != 0 || r.all.empty()) {
            writeFailure(target, r.error);
        } else if (!hasV6) {
            // A name of IPv4 addresses only: its first address, as it has always been shown.
            if (r.addresses.empty() || r.addresses.front() == INADDR_NONE)
                writeFailure(target, r.error);
            else
                reverse({netaddr::IpAddress::fromV4(r.addresses.front())});
        } else {
            // Every address of both families, the preferred family first.
            std::vector<netaddr::IpAddress> all = r.all;
            const bool v6First = w_.PreferIPv6;
            std::stable_partition(all.begin(), all.end(), [v6First](const auto& a) { return a.isV6() == v6First; });
            reverse(all);
        }
    });
    if (handle == 0)
        writeFailure(target, 0);
}

void LookupRuns::reverse(const std::vector<netaddr::IpAddress>& addresses)
{
    struct Group {
        std::vector<QString> ips, names;
        std::size_t missing = 0;
    };
    auto group = std::make_shared<Group>();
    group->missing = addresses.size();
    const auto answered = [this, group](std::size_t i, const QString& name) {
        group->names[i] = name;
        if (--group->missing > 0)
            return;
        for (std::size_t k = 0; k < group->ips.size(); ++k) {
            w_.AddLogLine(QStringLiteral(" --> IP Address: ") + group->ips[k]);
            w_.AddLogLine(QStringLiteral(" --> Actual Hostname: ") + group->names[k]);
        }
        w_.ScrollLogToCaret();
    };
    for (const netaddr::IpAddress& a : addresses) {
        group->ips.push_back(QString::fromStdString(a.text()));
        group->names.emplace_back();
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const QString ip = group->ips[i];
        const auto handle = resolver_->reverse(addresses[i], [answered, i, ip](auto, const netaddr::ReverseResult& r) {
            // An address without a name shows its own text as its name.
            answered(i, r.error == 0 ? QString::fromStdString(r.name) : ip);
        });
        if (handle == 0)
            answered(i, ip);
    }
}

// error: the resolver's reason, written after the text where there is one.
void LookupRuns::writeFailure(const QString& target, int error)
{
    w_.AddLogLine(QStringLiteral("--> Unable to resolve ") + target +
                  QString::fromStdString(netaddr::ResolverErrorSuffix(error)));
    w_.ScrollLogToCaret();
}
