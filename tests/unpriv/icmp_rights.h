#pragma once
// What this process may do with ICMP, asked of the kernel directly (not through the echo
// engine under test), and what the unprivileged runs of tools/test expect of it.
#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace unpriv {

// "datagram", "raw" or "none": the kind of ICMP socket this process gets first.
inline QString icmpSocketKind()
{
    for (auto [type, kind] : {std::pair{SOCK_DGRAM, "datagram"}, std::pair{SOCK_RAW, "raw"}}) {
        const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            ::close(fd);
            return QString::fromLatin1(kind);
        }
    }
    return QStringLiteral("none");
}

// The kind the unprivileged run set up ($QUILLOMAT_EXPECT_ICMP), or empty outside such a run.
inline QString expectedIcmp()
{
    return qEnvironmentVariable("QUILLOMAT_EXPECT_ICMP");
}

// Why a test meant for the given kind can't run here, or empty when it can. Inside an
// unprivileged run (the variable set) nothing is skipped: a wrong environment fails instead.
inline QString reasonToSkip(const QString& wanted)
{
    const QString expected = expectedIcmp();
    if (!expected.isEmpty())
        return expected == wanted || (wanted == "any" && expected != "none")
            ? QString()
            : QStringLiteral("this run is set up for ICMP '%1'").arg(expected);
    if (::geteuid() == 0)
        return QStringLiteral("runs only as an ordinary user (tools/test runs it so)");
    const QString kind = icmpSocketKind();
    if (wanted == "none" ? kind != "none" : kind == "none")
        return QStringLiteral("this user's ICMP here is '%1'").arg(kind);
    return {};
}

} // namespace unpriv
