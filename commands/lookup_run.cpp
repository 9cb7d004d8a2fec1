#include "commands/lookup_run.h"

#include "commands/options.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>

namespace commands {

LookupRun::LookupRun(RunSink& sink, const RunInputs& inputs)
    : sink_(sink), in_(inputs), resolver_(std::make_unique<netaddr::AsyncResolver>())
{
}

LookupRun::~LookupRun() = default;

void LookupRun::start()
{
    const QString target = in_.address();
    sink_.logLine(QStringLiteral("LOOKUP; Attempting to resolve: ") + target);
    sink_.scrollLog();
    ++pending_;
    sink_.stateChanged();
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
        } else if (!hasV6 && r.all.front().v4() == INADDR_NONE) {
            // A name of IPv4 addresses only whose first is the all-ones address, the resolver's
            // "no address": unresolved, as it has always been.
            writeFailure(target, r.error);
        } else {
            // Every address of whatever families, each with its name: the preferred family
            // first, each family in the resolver's order.
            std::vector<netaddr::IpAddress> all = r.all;
            const bool v6First = in_.preferIPv6();
            std::stable_partition(all.begin(), all.end(), [v6First](const auto& a) { return a.isV6() == v6First; });
            reverse(all);
        }
    });
    if (handle == 0)
        writeFailure(target, 0);
}

void LookupRun::reverse(const std::vector<netaddr::IpAddress>& addresses)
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
            sink_.logLine(QStringLiteral(" --> IP Address: ") + group->ips[k]);
            sink_.logLine(QStringLiteral(" --> Actual Hostname: ") + group->names[k]);
        }
        sink_.scrollLog();
        done(true);
    };
    for (const netaddr::IpAddress& a : addresses) {
        group->ips.push_back(QString::fromStdString(a.text()));
        group->names.emplace_back();
    }
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const QString ip = group->ips[i];
        const auto handle = resolver_->reverse(addresses[i], [answered, i, ip](auto, const netaddr::ReverseResult& r) {
            answered(i, nameOrAddress(r, ip));
        });
        if (handle == 0)
            answered(i, ip);
    }
}

void LookupRun::writeFailure(const QString& target, int error)
{
    sink_.logLine(QStringLiteral("--> Unable to resolve ") + target +
                  QString::fromStdString(netaddr::ResolverErrorSuffix(error)));
    sink_.scrollLog();
    done(false);
}

void LookupRun::done(bool resolved)
{
    succeeded_ = resolved;
    --pending_;
    sink_.stateChanged();
}

} // namespace commands
