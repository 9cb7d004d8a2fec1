#pragma once
// What the runs share: the option fields' checks, the name a row or line shows for an
// address, and the lines for an echo socket that can't be had.
#include <QString>
#include <QStringList>

#include "echo/probes.h"
#include "netaddr/ip_address.h"

#include <cstdint>

namespace netaddr {
struct ReverseResult;
}

namespace commands {

// The option fields as whole numbers in their ranges; each throws platform::Exception naming
// the field and its range ("'0' is not a valid Time To Live: ..."), or the integer
// conversion's own message for text that is no whole number.
int timeToLive(const QString& field);   // 1 to 255: the values a packet's TTL can take
int packetSize(const QString& field);   // 0 to 65535: what one echo request can carry
int timeoutMs(const QString& field);    // 1 ms up: a wait of 0 would give up on every hop at once
int packetCount(const QString& field);  // any whole number; none or fewer sends nothing

// The probe of ping and trace: its kind ("ICMP", "TCP" or "UDP", in any letter case) and
// its port (1 to 65535; empty for the kind's default, 80 for TCP, 33434 for UDP). Each throws
// platform::Exception naming the field and what it takes. ICMP has no port: 0.
echo::ProbeKind probeKind(const QString& field);
std::uint16_t probePort(const QString& field, echo::ProbeKind kind);
// How lines and rows name a probe that is no echo request: "TCP port 443"; empty for ICMP.
QString probeName(echo::ProbeKind kind, std::uint16_t port);
// The port of the probe that follows `sent` others: UDP probes count up by one from the field's
// port (wrapping within 1 to 65535), so each answer's port tells its probe apart; TCP keeps one.
std::uint16_t probePortFor(echo::ProbeKind kind, std::uint16_t port, std::uint64_t sent);

// An address's reverse name, or its own text where it has none.
QString nameOrAddress(const netaddr::ReverseResult& result, const QString& address);

// No echo socket of family could be had, for the errno error: the failure and what to do
// about it, each line under tag. Only a lack of rights (EACCES, EPERM, or 0 for not known)
// gets the advice on rights; a system without the family says so; anything else gives the
// error's own text.
QStringList noEchoSocketLines(const QString& tag, int error, netaddr::Family family);

} // namespace commands
