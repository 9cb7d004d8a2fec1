// The lookup by record type against a private dnsmasq in the lab: every type's records as dig
// shows the same query, the statuses a server can give, a server that never answers, a stop,
// bad input, and the system's own name server. No window: the run as the command line drives it.
#include "dns_peer.h"
#include "tests/commands/recording_sink.h"

#include "commands/dns_run.h"
#include "netaddr/dns_records.h"

#include <QRegularExpression>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct DnsInputs : FixedInputs {
    QString type, server;
    QString lookupType() const override { return type; }
    QString dnsServer() const override { return server; }
};

// A UDP port that takes queries and never answers.
class SilentServer {
public:
    SilentServer()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0
            && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~SilentServer()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

struct Rig {
    RecordingSink sink;
    DnsInputs in;
    commands::DnsRecordRun run{sink, in};
    Rig() { sink.run = &run; }

    // Runs a query to its end (bounded); false when it did not end.
    bool ask(const QString& name, const QString& type, const QString& server)
    {
        in.addressText = name;
        in.type = type;
        in.server = server;
        sink.lines.clear();
        run.start();
        return QTest::qWaitFor([this] { return !run.underWay(); }, 15000);
    }
    // The record lines: everything between the first line and the status line.
    QStringList records() const
    {
        QStringList out;
        for (qsizetype i = 1; i < sink.lines.size() && !sink.lines[i].startsWith(QLatin1String("LOOKUP; Status: ")); ++i)
            out << sink.lines[i].mid(8).simplified();
        return out;
    }
};

} // namespace

class TestDnsLab : public QObject {
    Q_OBJECT
    testpeer::DnsPeer peer_;
    SilentServer silent_;

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("needs root for the lab's namespaces");
        const QString why = peer_.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(silent_.port() > 0);
    }

    // Each type's records in the order and form dig shows them, then the status line.
    void matchesDig_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("count");
        QTest::newRow("SOA, authoritative") << "rr.test" << "SOA" << 1;
        QTest::newRow("NS") << "rr.test" << "NS" << 1;
        QTest::newRow("MX, two") << "rr.test" << "MX" << 2;
        QTest::newRow("TXT") << "rr.test" << "TXT" << 1;
        QTest::newRow("TXT of two strings with quotes") << "multi.rr.test" << "TXT" << 1;
        QTest::newRow("TXT over TCP (truncated over UDP)") << "big.rr.test" << "TXT" << 1;
        QTest::newRow("SRV") << "_xmpp._tcp.rr.test" << "SRV" << 1;
        QTest::newRow("CNAME") << "www.rr.test" << "CNAME" << 1;
        QTest::newRow("A through a CNAME") << "www.rr.test" << "A" << 2;
        QTest::newRow("A, letter case") << "HOST.rr.test" << "a" << 1;
        QTest::newRow("AAAA") << "host.rr.test" << "AAAA" << 1;
        QTest::newRow("PTR of an address") << "10.201.55.61" << "PTR" << 1;
        QTest::newRow("PTR of an address with a host record") << "10.201.55.60" << "PTR" << 1;
        QTest::newRow("CAA") << "rr.test" << "CAA" << 1;
    }
    void matchesDig()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(int, count);
        Rig r;
        QVERIFY(r.ask(name, type, peer_.server()));
        const QStringList dig = testpeer::DigAnswer(QLatin1String(testpeer::DnsIp), testpeer::DnsPort, name, type.toUpper());
        QCOMPARE(r.records(), dig);
        QCOMPARE(r.records().size(), count);
        const QRegularExpression status(QStringLiteral(
            R"(^LOOKUP; Status: NOERROR, flags: qr( aa)? rd ra; %1 answer record\(s\) from 10\.201\.55\.53#5300 \((\d+) bytes\)$)")
                                            .arg(count));
        const auto m = status.match(r.sink.lines.value(count + 1));
        QVERIFY2(m.hasMatch(), qPrintable(r.sink.lines.join('\n')));
        QCOMPARE(r.sink.lines.size(), count + 2);
        QVERIFY(r.run.succeeded());
        if (name.startsWith(QLatin1String("big"))) {
            // Without EDNS a UDP answer holds at most 512 bytes: this one came over TCP.
            QVERIFY2(m.captured(2).toInt() > 512, qPrintable(m.captured(2)));
            QCOMPARE(r.records().front(), QStringLiteral("big.rr.test. 300 IN TXT \"%1\"")
                                              .arg(testpeer::BigTxtStrings().join(QStringLiteral("\" \""))));
        }
    }

    // What each kind of answer, or none, ends with.
    void statuses_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("server"); // "peer", "silent", "closed" or a text
        QTest::addColumn<QStringList>("lines"); // patterns of the lines after the first
        QTest::addColumn<QString>("first");
        QTest::newRow("no such name") << "nosuch.rr.test" << "A" << "peer"
                                      << QStringList{R"(LOOKUP; Status: NXDOMAIN, flags: qr.*; 0 answer record\(s\) from 10\.201\.55\.53#5300 \(\d+ bytes\))",
                                                     "LOOKUP; No such name: nosuch.rr.test"}
                                      << "LOOKUP; Asking for the A records of nosuch.rr.test";
        QTest::newRow("no records of the type") << "host.rr.test" << "MX" << "peer"
                                                << QStringList{"LOOKUP; Status: NOERROR, .*; 0 answer record.*",
                                                               "LOOKUP; host.rr.test has no MX records"}
                                                << "LOOKUP; Asking for the MX records of host.rr.test";
        QTest::newRow("refused") << "example.org" << "TXT" << "peer"
                                 << QStringList{"LOOKUP; Status: REFUSED, .*from 10.201.55.53#5300.*",
                                                "LOOKUP; The name server refused to answer this query"}
                                 << "LOOKUP; Asking for the TXT records of example.org";
        QTest::newRow("silent server") << "rr.test" << "MX" << "silent"
                                       << QStringList{R"(LOOKUP; Status: time-out, no answer from 127\.0\.0\.1#\d+ \(2 attempt\(s\) each, 1000 ms the first\))"}
                                       << "LOOKUP; Asking for the MX records of rr.test";
        QTest::newRow("nothing listens") << "rr.test" << "MX" << "closed"
                                         << QStringList{R"(LOOKUP; Status: failed, the server refused the connection \(nothing listens there\) \(127\.0\.0\.1#9\))"}
                                         << "LOOKUP; Asking for the MX records of rr.test";
        QTest::newRow("unknown type") << "rr.test" << "HINFO" << "peer" << QStringList{}
                                      << "LOOKUP; 'HINFO' is not a record type this lookup asks for (A, AAAA, MX, NS, TXT, SOA, CNAME, SRV, PTR, CAA)";
        QTest::newRow("empty name") << "" << "A" << "peer" << QStringList{}
                                    << "LOOKUP; '' is no name to ask the name servers for";
        QTest::newRow("bad server") << "rr.test" << "A" << "10.201.55.53:70000" << QStringList{}
                                    << "LOOKUP; '10.201.55.53:70000' is no name server address (ADDRESS or ADDRESS:PORT)";
        QTest::newRow("label too long") << QString(70, QLatin1Char('x')) + ".rr.test" << "A" << "peer"
                                        << QStringList{"LOOKUP; Status: failed, the name can't be asked for .*"}
                                        << "LOOKUP; Asking for the A records of x+\\.rr\\.test";
    }
    void statuses()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, server);
        QFETCH(QStringList, lines);
        QFETCH(QString, first);
        Rig r;
        const QString s = server == QLatin1String("peer")     ? peer_.server()
                          : server == QLatin1String("silent") ? silent_.server()
                          : server == QLatin1String("closed") ? QStringLiteral("127.0.0.1:9")
                                                              : server;
        QVERIFY(r.ask(name, type, s));
        QStringList patterns{first.contains(QLatin1Char('+')) ? first : QRegularExpression::escape(first)};
        patterns += lines;
        QCOMPARE(r.sink.lines.size(), patterns.size());
        for (qsizetype i = 0; i < patterns.size(); ++i)
            QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(patterns[i])).match(r.sink.lines[i]).hasMatch(),
                     qPrintable(r.sink.lines.join('\n')));
        QVERIFY(!r.run.succeeded());
        // It went under way and came back, and its closing line was scrolled into view.
        QCOMPARE(r.sink.states.front(), true);
        QCOMPARE(r.sink.states.back(), false);
        QVERIFY(r.sink.newestScrolled());
    }

    // A stop ends it at once, and its answer never comes.
    void stop()
    {
        Rig r;
        r.in.addressText = QStringLiteral("rr.test");
        r.in.type = QStringLiteral("MX");
        r.in.server = silent_.server();
        r.run.start();
        QVERIFY(r.run.underWay());
        QTest::qWait(200);
        r.run.stop();
        QVERIFY(!r.run.underWay());
        QCOMPARE(r.sink.lines.back(), QStringLiteral("LOOKUP; Cancelled!"));
        const auto written = r.sink.lines.size();
        QTest::qWait(3500); // past the two attempts' time-outs
        QCOMPARE(r.sink.lines.size(), written);
        // A new query on the same run after a stop is answered as any.
        QVERIFY(r.ask(QStringLiteral("rr.test"), QStringLiteral("NS"), peer_.server()));
        QCOMPARE(r.records(), QStringList{"rr.test. 300 IN NS ns.rr.test."});
    }

    // Without a server given, the system's (the lab's resolver for this namespace).
    void systemServer()
    {
        Rig r;
        QVERIFY(r.ask(QStringLiteral("www.qm.test"), QStringLiteral("A"), QString()));
        QCOMPARE(r.records(), testpeer::DigAnswer(QStringLiteral("10.201.0.1"), 53, QStringLiteral("www.qm.test"), QStringLiteral("A")));
        QVERIFY2(r.sink.lines.back().contains(QLatin1String(" from 10.201.0.1#53 (")), qPrintable(r.sink.lines.join('\n')));
        QVERIFY(r.run.succeeded());
    }
};

QTEST_GUILESS_MAIN(TestDnsLab)
#include "test_dns_lab.moc"
