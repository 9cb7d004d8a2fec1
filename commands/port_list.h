#pragma once
// The port scan's inputs and names: the "Ports" field as a list of ports, the list an empty
// field stands for, and the services database's name of a TCP port.
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace commands {

// The most common TCP ports (by how often they are found open), for an empty field.
const std::vector<std::uint16_t>& commonTcpPorts();

// "22,80,443", "1-1024", "8000-8100, 9090": ports and ranges separated by commas, blanks
// around them allowed; empty (or blanks only) is commonTcpPorts(). The ports in ascending
// order, each once. Throws platform::Exception naming the field and the entry at fault: text
// that is no port, a port outside 1 to 65535, a backwards range, an empty entry, or more than
// 65535 ports in all (counted as written, so a list can't grow without bound by repeats).
std::vector<std::uint16_t> parsePortList(const QString& field);

// TCP port to service name, read once from the system's services database
// (getservent_r: /etc/services, or whatever nsswitch.conf names).
class TcpServiceNames {
public:
    TcpServiceNames();
    // The name, or empty for a port the database does not name.
    QString name(std::uint16_t port) const;
    bool empty() const { return names_.empty(); }

private:
    std::map<std::uint16_t, QString> names_;
};

} // namespace commands
