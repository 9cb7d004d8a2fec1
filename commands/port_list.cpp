#include "commands/port_list.h"

#include "platform/errors.h"

#include <QStringList>

#include <netdb.h>
#include <netinet/in.h>

#include <array>
#include <string>

namespace commands {

namespace {
constexpr long MaxPort = 65535;
constexpr long MaxPortsInAll = 65535;

[[noreturn]] void refuse(const QString& entry, const char* why)
{
    throw platform::Exception("'" + entry.toStdString() + "' in Ports " + why);
}

// A port number of the entry: digits only (no sign, no blanks inside), 1 to 65535.
long portOf(const QString& text, const QString& entry)
{
    if (text.isEmpty())
        refuse(entry, "lacks a port number: give ports from 1 to 65535 and ranges such as 8000-8100, "
                      "separated by commas");
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            refuse(entry, "is not a port number: give ports from 1 to 65535 and ranges such as 8000-8100, "
                          "separated by commas");
    // More than six digits is out of range whatever they are, and can't overflow below.
    const QString digits = text.size() > 6 ? QStringLiteral("9999999") : text;
    const long value = digits.toLong();
    if (value < 1 || value > MaxPort)
        refuse(entry, "is out of range: a port is a whole number from 1 to 65535");
    return value;
}
} // namespace

const std::vector<std::uint16_t>& commonTcpPorts()
{
    // The hundred TCP ports most often found open, by nmap's services table (in port order).
    static const std::vector<std::uint16_t> ports{
        7,    9,    13,   21,   22,   23,   25,   26,   37,   53,    79,    80,    81,    88,    106,   110,  111,
        113,  119,  135,  139,  143,  144,  179,  199,  389,  427,   443,   444,   445,   465,   513,   514,  515,
        543,  544,  548,  554,  587,  631,  646,  873,  990,  993,   995,   1025,  1026,  1027,  1028,  1029, 1110,
        1433, 1720, 1723, 1755, 1900, 2000, 2001, 2049, 2121, 2717,  3000,  3128,  3306,  3389,  3986,  4899, 5000,
        5009, 5051, 5060, 5101, 5190, 5357, 5432, 5631, 5666, 5800,  5900,  6000,  6001,  6646,  7070,  8000, 8008,
        8009, 8080, 8081, 8443, 8888, 9100, 9999, 10000, 32768, 49152, 49153, 49154, 49155, 49156, 49157};
    return ports;
}

std::vector<std::uint16_t> parsePortList(const QString& field)
{
    if (field.trimmed().isEmpty())
        return commonTcpPorts();
    std::vector<bool> wanted(MaxPort + 1, false);
    long inAll = 0;
    for (const QString& raw : field.split(QLatin1Char(','))) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            throw platform::Exception("Ports has an empty entry: '" + field.toStdString() +
                                      "' (ports and ranges are separated by single commas)");
        const qsizetype dash = entry.indexOf(QLatin1Char('-'));
        long first = 0, last = 0;
        if (dash < 0) {
            first = last = portOf(entry, entry);
        } else {
            first = portOf(entry.left(dash).trimmed(), entry);
            last = portOf(entry.mid(dash + 1).trimmed(), entry);
            if (last < first)
                refuse(entry, "is backwards: a range goes from the lower port to the higher, as 8000-8100");
        }
        inAll += last - first + 1;
        if (inAll > MaxPortsInAll)
            throw platform::Exception("Ports names more than 65535 ports in all: '" + field.toStdString() +
                                      "' (1-65535 is every port once)");
        for (long p = first; p <= last; ++p)
            wanted[std::size_t(p)] = true;
    }
    std::vector<std::uint16_t> ports;
    for (long p = 1; p <= MaxPort; ++p)
        if (wanted[std::size_t(p)])
            ports.push_back(std::uint16_t(p));
    return ports;
}

TcpServiceNames::TcpServiceNames()
{
    // The reentrant walk, so nothing here shares the C library's static entry with anyone.
    setservent(0);
    servent entry{};
    servent* result = nullptr;
    std::array<char, 4096> buffer{};
    while (getservent_r(&entry, buffer.data(), buffer.size(), &result) == 0 && result) {
        if (result->s_proto && std::string(result->s_proto) == "tcp") {
            const auto port = std::uint16_t(ntohs(std::uint16_t(result->s_port)));
            names_.emplace(port, QString::fromLocal8Bit(result->s_name)); // the first entry wins
        }
    }
    endservent();
}

QString TcpServiceNames::name(std::uint16_t port) const
{
    const auto it = names_.find(port);
    return it == names_.end() ? QString() : it->second;
}

} // namespace commands
