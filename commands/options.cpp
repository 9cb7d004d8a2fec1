#include "commands/options.h"

#include "netaddr/async_resolver.h"
#include "platform/errors.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <string>

#include <unistd.h>

namespace commands {

namespace {
int inRange(const QString& field, const char* name, long long lowest, long long highest, const char* unit)
{
    const std::string text = field.toStdString();
    const int value = platform::StrToInt(text);
    if (value < lowest || value > highest)
        throw platform::Exception("'" + text + "' is not a valid " + name + ": it must be a whole number " + unit +
                                  "from " + std::to_string(lowest) + " to " + std::to_string(highest));
    return value;
}
} // namespace

int timeToLive(const QString& field)
{
    return inRange(field, "Time To Live", 1, 255, "");
}

int packetSize(const QString& field)
{
    // Beyond 65535 the request length would wrap around to a small packet without a word.
    return inRange(field, "Blocksize", 0, 65535, "");
}

int timeoutMs(const QString& field)
{
    return inRange(field, "Timeout", 1, INT_MAX, "of milliseconds ");
}

int packetCount(const QString& field)
{
    return platform::StrToInt(field.toStdString());
}

echo::ProbeKind probeKind(const QString& field)
{
    const QString kind = field.trimmed().toUpper();
    if (kind == QLatin1String("ICMP"))
        return echo::ProbeKind::Icmp;
    if (kind == QLatin1String("TCP"))
        return echo::ProbeKind::Tcp;
    if (kind == QLatin1String("UDP"))
        return echo::ProbeKind::Udp;
    throw platform::Exception("'" + field.toStdString() + "' is not a valid Probe: it must be ICMP, TCP or UDP");
}

std::uint16_t probePort(const QString& field, echo::ProbeKind kind)
{
    if (kind == echo::ProbeKind::Icmp)
        return 0;
    if (field.trimmed().isEmpty())
        return echo::defaultProbePort(kind);
    return std::uint16_t(inRange(field, "Port", 1, 65535, ""));
}

std::uint16_t probePortFor(echo::ProbeKind kind, std::uint16_t port, std::uint64_t sent)
{
    if (kind != echo::ProbeKind::Udp)
        return port;
    return std::uint16_t((std::uint64_t(port) - 1 + sent % 65535) % 65535 + 1);
}

QString probeName(echo::ProbeKind kind, std::uint16_t port)
{
    switch (kind) {
    case echo::ProbeKind::Tcp:
        return QStringLiteral("TCP port ") + QString::number(port);
    case echo::ProbeKind::Udp:
        return QStringLiteral("UDP port ") + QString::number(port);
    case echo::ProbeKind::Icmp:
        break;
    }
    return {};
}

QString nameOrAddress(const netaddr::ReverseResult& result, const QString& address)
{
    return result.error == 0 ? QString::fromStdString(result.name) : address;
}

QStringList noEchoSocketLines(const QString& tag, int error, netaddr::Family family)
{
    const QString failure = tag + QStringLiteral("Unable to get ping handle");
    if (error == EAFNOSUPPORT)
        return {failure + (family == netaddr::Family::V6 ? QStringLiteral(": this system has no IPv6")
                                                         : QStringLiteral(": this system has no IPv4"))};
    if (error != 0 && error != EACCES && error != EPERM)
        return {failure + QStringLiteral(": ") + qt_error_string(error)};
    return {failure,
            tag + QStringLiteral("To allow ping, let your group open ICMP sockets (sudo sysctl -w "
                                 "net.ipv4.ping_group_range=\"%1 %1\") or give the program the cap_net_raw "
                                 "capability (sudo setcap cap_net_raw+ep %2)")
                      .arg(getgid())
                      .arg(QCoreApplication::applicationFilePath())};
}

} // namespace commands
