#pragma once
// A private name server for the record lookups: dnsmasq in the lab's subnet namespace on an
// address and port of its own, serving a small zone with records of every type the lookup
// offers (authoritative for its SOA and NS), a TXT record too big for a plain UDP answer, and
// nothing beyond: other names are refused. Stopped by its process id.
#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace testpeer {

inline constexpr char DnsNs[] = "qm-s";
inline constexpr char DnsIp[] = "10.201.55.53"; // one of qm-s's local addresses
inline constexpr int DnsPort = 5300;
inline constexpr char Zone[] = "rr.test";

// The big TXT record: four strings of 200 characters, more than a UDP answer without EDNS
// may hold.
inline QStringList BigTxtStrings()
{
    QStringList s;
    for (char c : {'a', 'b', 'c', 'd'})
        s << QString(200, QLatin1Char(c));
    return s;
}

class DnsPeer {
public:
    ~DnsPeer() { stop(); }

    QString server() const { return QStringLiteral("%1:%2").arg(QLatin1String(DnsIp)).arg(DnsPort); }

    // Empty on success, else why it could not start.
    QString start()
    {
        // dnsmasq splits a TXT record's strings at the commas and keeps quotes as text.
        const QString big = BigTxtStrings().join(QLatin1Char(','));
        const QStringList args{
            QStringLiteral("netns"), QStringLiteral("exec"), QLatin1String(DnsNs), QStringLiteral("dnsmasq"),
            QStringLiteral("--no-daemon"), QStringLiteral("--conf-file=/dev/null"), QStringLiteral("--no-resolv"),
            QStringLiteral("--no-hosts"), QStringLiteral("--bind-interfaces"), QStringLiteral("--pid-file="),
            QStringLiteral("--listen-address=%1").arg(QLatin1String(DnsIp)), QStringLiteral("--port=%1").arg(DnsPort),
            QStringLiteral("--local=/rr.test/"), QStringLiteral("--auth-zone=rr.test"),
            QStringLiteral("--auth-server=ns.rr.test,%1").arg(QLatin1String(DnsIp)),
            QStringLiteral("--auth-soa=2026121601,hostmaster.rr.test,1200,180,1209600"), QStringLiteral("--auth-ttl=300"),
            QStringLiteral("--host-record=host.rr.test,10.201.55.60,2001:db8:201:55::60"),
            QStringLiteral("--mx-host=rr.test,mail.rr.test,10"), QStringLiteral("--mx-host=rr.test,mail2.rr.test,20"),
            QStringLiteral("--txt-record=rr.test,v=spf1 -all"),
            QStringLiteral("--txt-record=multi.rr.test,first string,second \"quoted\" string"),
            QStringLiteral("--txt-record=big.rr.test,") + big,
            QStringLiteral("--srv-host=_xmpp._tcp.rr.test,host.rr.test,5222,10,5"),
            QStringLiteral("--cname=www.rr.test,host.rr.test"),
            QStringLiteral("--ptr-record=61.55.201.10.in-addr.arpa,named.rr.test"),
            QStringLiteral("--caa-record=rr.test,0,issue,ca.example.net"),
        };
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("ip"), args);
        if (!m_process.waitForStarted(5000))
            return QStringLiteral("dnsmasq did not start: ") + m_process.errorString();
        // Ready once it answers; bounded to 5 s.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 5000) {
            if (m_process.state() != QProcess::Running)
                return QStringLiteral("dnsmasq ended at once (is the port taken?)");
            QProcess dig;
            dig.start(QStringLiteral("dig"), {QStringLiteral("+short"), QStringLiteral("+time=1"), QStringLiteral("+tries=1"),
                                              QStringLiteral("@") + QLatin1String(DnsIp), QStringLiteral("-p"),
                                              QString::number(DnsPort), QStringLiteral("rr.test"), QStringLiteral("SOA")});
            if (dig.waitForFinished(3000) && !dig.readAllStandardOutput().trimmed().isEmpty())
                return {};
            QTest::qWait(50);
        }
        return QStringLiteral("dnsmasq did not answer within 5 s");
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill(); // by its pid: `ip netns exec` has become dnsmasq itself
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
};

// dig's answer section for a query, each record's blanks made single; dig +noall +answer.
inline QStringList DigAnswer(const QString& server, int port, const QString& name, const QString& type)
{
    QProcess dig;
    QStringList args{QStringLiteral("+noall"), QStringLiteral("+answer"), QStringLiteral("+time=2"),
                     QStringLiteral("+tries=1"), QStringLiteral("@") + server, QStringLiteral("-p"), QString::number(port)};
    if (type == QLatin1String("PTR"))
        args << QStringLiteral("-x") << name;
    else
        args << name << type;
    dig.start(QStringLiteral("dig"), args);
    if (!dig.waitForFinished(10000))
        return {QStringLiteral("<dig did not finish>")};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(dig.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.simplified();
    return lines;
}

} // namespace testpeer
