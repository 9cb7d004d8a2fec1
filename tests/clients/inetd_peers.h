#pragma once
// Real finger, daytime and time servers for the tests: inetd in the lab's target namespace,
// in the foreground on a private configuration, with its built-in daytime and time services
// (TCP and UDP) and fingerd behind it answering from a fixed script. Bound to the target's
// first address of each family, and over IPv6 also to the IPv6 address of the name of both
// families (so a query there is answered only when it goes over IPv6); the target's other
// addresses refuse. Stopped by its process id.
#include "netaddr/ip_address.h"
#include "tests/lab/lab_hosts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <string>
#include <string_view>

namespace testpeer {

// The finger answer: the query it was given, two lines ending in LF only (as fingerd's own
// answers do); "big@..." gets 5000 bytes.
inline constexpr char FingerScript[] = R"(#!/bin/sh
case "$1" in
big@*) head -c 5000 /dev/zero | tr '\0' 'x' ;;
*) printf 'Login: %s\nPlan: answered by the test peer\n' "$1" ;;
esac
)";

inline QByteArray ExpectedFingerAnswer(const QByteArray& query)
{
    return "Login: " + query + "\nPlan: answered by the test peer\n";
}

class InetdPeers {
public:
    InetdPeers() = default;
    ~InetdPeers() { stop(); }

    // Empty on success, else why the peers could not start.
    QString start()
    {
        if (!m_dir.isValid())
            return QStringLiteral("no temporary directory");
        // fingerd runs its program as nobody: the script and its folder must be readable.
        QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                | QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup
                                                | QFileDevice::ExeGroup);
        const QString script = m_dir.filePath("finger-answer");
        QFile s(script);
        if (!s.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the finger script");
        s.write(FingerScript);
        s.close();
        s.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadOther
                         | QFileDevice::ExeOther | QFileDevice::ReadGroup | QFileDevice::ExeGroup);

        QFile conf(m_dir.filePath("inetd.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write the inetd configuration");
        // -f: the client sends "user@host" as a whole and the script is to see all of it.
        const QString services = QStringLiteral("%1:daytime stream tcp%2 nowait root internal\n"
                                                "%1:daytime dgram udp%2 wait root internal\n"
                                                "%1:time stream tcp%2 nowait root internal\n"
                                                "%1:time dgram udp%2 wait root internal\n"
                                                "%1:finger stream tcp%2 nowait root /usr/sbin/in.fingerd in.fingerd -f -p %3\n");
        const auto text = [](std::string_view v) { return QString::fromLatin1(v.data(), int(v.size())); };
        conf.write(services.arg(text(lab::TargetIp), QStringLiteral("4"), script).toUtf8());
        for (const std::string_view six : {lab::V6TargetIp, lab::DualIp6})
            conf.write(services.arg("[" + text(six) + "]", QStringLiteral("6"), script).toUtf8());
        conf.close();

        m_inetd.setProcessChannelMode(QProcess::ForwardedChannels);
        // A test that crashes runs no destructor: the kernel ends inetd with it, so that no
        // server is left holding the ports for the next run.
        m_inetd.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_inetd.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("exec"),
                                             QString::fromLatin1(lab::TargetNs.data(), int(lab::TargetNs.size())),
                                             QStringLiteral("/usr/sbin/inetd"), QStringLiteral("-i"), conf.fileName()});
        if (!m_inetd.waitForStarted(5000))
            return QStringLiteral("inetd did not start: ") + m_inetd.errorString();
        // Ready once the daytime port answers; bounded to 5 s.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            if (m_inetd.state() != QProcess::Running)
                return QStringLiteral("inetd ended at once (is the port taken?)");
            if (portOpen(lab::TargetIp, 13) && portOpen(lab::TargetIp, 79) && portOpen(lab::V6TargetIp, 13)
                && portOpen(lab::V6TargetIp, 79) && portOpen(lab::DualIp6, 79))
                return {};
            QTest::qWait(50);
        }
        return QStringLiteral("inetd's ports did not open within 5 s");
    }

    void stop()
    {
        if (m_inetd.state() != QProcess::NotRunning) {
            m_inetd.kill(); // by its pid: `ip netns exec` has become inetd itself
            m_inetd.waitForFinished(5000);
        }
    }

private:
    static bool portOpen(std::string_view ip, std::uint16_t port)
    {
        const auto address = netaddr::ParseAddress(ip);
        if (!address)
            return false;
        sockaddr_storage a{};
        const socklen_t length = address->toSockaddr(a, port);
        const int fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        timeval tv{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), length) == 0;
        ::close(fd);
        return ok;
    }

    QTemporaryDir m_dir;
    QProcess m_inetd;
};

} // namespace testpeer
