#pragma once
// Whois servers for the tests: whois_server.py (beside this file) in the lab's subnet
// namespace, on an address of its own at port 43 (the first server) and four more ports (the
// second server, and the rest of a referral chain). Stopped by its process id.
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testpeer {

inline constexpr char WhoisNs[] = "qm-s";
inline constexpr char WhoisIp[] = "10.201.55.43"; // one of qm-s's local addresses
inline constexpr int WhoisPorts[] = {43, 4301, 4302, 4303, 4304};
inline constexpr int WhoisClosedPort = 4399;    // nothing listens there

class WhoisPeer {
public:
    ~WhoisPeer() { stop(); }

    QString first() const { return QLatin1String(WhoisIp); }
    QString server(int i) const
    {
        return WhoisPorts[i] == 43 ? first() : QStringLiteral("%1:%2").arg(first()).arg(WhoisPorts[i]);
    }

    // Empty on success, else why it could not start.
    QString start()
    {
        const QString script = qEnvironmentVariable("QUILLOMAT_SOURCE_DIR") + QStringLiteral("/tests/whois/whois_server.py");
        QStringList args{QStringLiteral("netns"), QStringLiteral("exec"), QLatin1String(WhoisNs),
                         QStringLiteral("python3"), script, QLatin1String(WhoisIp)};
        for (const int p : WhoisPorts)
            args << QString::number(p);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("ip"), args);
        if (!m_process.waitForStarted(5000))
            return QStringLiteral("the whois server did not start: ") + m_process.errorString();
        // It says "ready" once every port listens; bounded to 10 s.
        if (!m_process.waitForReadyRead(10000) || !m_process.readLine().startsWith("ready"))
            return QStringLiteral("the whois server did not get ready (a port taken?)");
        return {};
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill(); // by its pid: `ip netns exec` has become the server itself
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

// Debian's whois client on the same query: its output's lines as bytes, without the
// trailing empty ones.
inline QList<QByteArray> DebianWhois(const QString& server, int port, const QString& query)
{
    QProcess whois;
    whois.start(QStringLiteral("whois"), {QStringLiteral("-h"), server, QStringLiteral("-p"), QString::number(port), query});
    if (!whois.waitForFinished(15000))
        return {"<whois did not finish>"};
    QList<QByteArray> lines = whois.readAllStandardOutput().split('\n');
    for (QByteArray& l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    while (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace testpeer
