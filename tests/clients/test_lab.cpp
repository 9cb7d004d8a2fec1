// The finger and time clients against real servers in the lab (inetd's daytime and time,
// fingerd behind it), a port that refuses, a host that drops connection attempts, and
// misbehaving peers of the test's own on the client's loopback. Runs in the lab's client
// namespace, where the test may take ports 13 and 79 on 127.0.0.1.
#include <QtTest>

#include "clients/fingcli.h"
#include "clients/wstime_client.h"
#include "event_log.h"
#include "inetd_peers.h"
#include "netaddr/async_resolver.h"
#include "peer_server.h"
#include "platform/guard.h"
#include "tests/lab/lab_hosts.h"

#include <QDateTime>

#include <cmath>

using namespace clients;
using testpeer::Behaviour;
using testpeer::PeerServer;

namespace {

std::string S(std::string_view v)
{
    return std::string(v);
}

// A finger client whose owner shows each chunk as the main window does.
struct FingerRun {
    TFingerCli cli;
    EventLog log;
    QList<QByteArray> chunks;

    FingerRun()
    {
        cli.OnSessionConnected = log.on("connected");
        cli.OnQueryDone = log.on("done");
        cli.OnDataAvailable = [this](QObject* sender, std::uint16_t) {
            QCOMPARE(sender, &cli);
            ReadFingerChunks(cli, [this](const std::string& text) { chunks << QByteArray::fromStdString(text); }, 64);
        };
    }
    void start(const std::string& query, int connectTimeout = TWSocket::DefaultConnectTimeout)
    {
        cli.Socket().SetConnectTimeout(connectTimeout);
        cli.Query = query;
        cli.StartQuery();
    }
    QByteArray answer() const { return chunks.join(); }
};

double NowAsDateTime()
{
    return 25569.0 + double(QDateTime::currentSecsSinceEpoch()) / 86400.0;
}

} // namespace

class TestClientsLab : public QObject {
    Q_OBJECT
    testpeer::InetdPeers m_peers;
    std::vector<std::string> m_errors;
    platform::ErrorReporter m_previous;

private slots:
    void initTestCase()
    {
        m_previous = platform::setErrorReporter([this](const std::string& m) { m_errors.push_back(m); });
        const QString why = m_peers.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase()
    {
        m_peers.stop();
        platform::setErrorReporter(m_previous);
    }
    void init() { m_errors.clear(); }
    void cleanup() { QVERIFY2(m_errors.empty(), m_errors.empty() ? "" : m_errors.front().c_str()); }

    // ---- finger against fingerd

    void fingerOutcomes_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<bool>("answered");
        const QString target = QString::fromLatin1(lab::TargetName.data());
        const QString targetIp = QString::fromLatin1(lab::TargetIp.data());
        QTest::newRow("by name") << "alice@" + target << QStringList{"connected 0", "done 0"} << true;
        QTest::newRow("by address") << "alice@" + targetIp << QStringList{"connected 0", "done 0"} << true;
        QTest::newRow("empty user part") << "@" + target << QStringList{"connected 0", "done 0"} << true;
        QTest::newRow("unknown host") << QStringLiteral("bob@") + lab::UnknownName.data() << QStringList{"done 11001"} << false;
        QTest::newRow("address and more") << "alice@" + targetIp + " junk" << QStringList{"done 11001"} << false;
        // The host part runs to the end, second "@" included: no such name.
        QTest::newRow("two @") << "bob@carol@" + target << QStringList{"done 11001"} << false;
        QTest::newRow("refused") << QStringLiteral("bob@") + lab::NoPtrIp.data() << QStringList{"connected 10061", "done 10061"} << false;

        // The same over IPv6: by literal (in brackets too), by a name that has only an IPv6
        // address, and the failures of each kind.
        const QString v6 = QString::fromLatin1(lab::V6TargetIp.data());
        QTest::newRow("IPv6, by address") << "alice@" + v6 << QStringList{"connected 0", "done 0"} << true;
        QTest::newRow("IPv6, by address in brackets") << "alice@[" + v6 + "]" << QStringList{"connected 0", "done 0"} << true;
        QTest::newRow("IPv6, by IPv6-only name") << QStringLiteral("alice@") + lab::V6TargetName.data()
                                                 << QStringList{"connected 0", "done 0"} << true;
        QTest::newRow("IPv6, refused") << QStringLiteral("bob@") + lab::V6NoPtrIp.data()
                                       << QStringList{"connected 10061", "done 10061"} << false;
        QTest::newRow("IPv6, malformed") << "bob@2001:db8::1::2"
                                         << QStringList{QString("done %1").arg(netaddr::RESOLVER_BAD_IPV6)} << false;
        QTest::newRow("IPv6, no such zone") << "bob@fe80::1%nope"
                                            << QStringList{QString("done %1").arg(netaddr::RESOLVER_NO_SUCH_ZONE)} << false;
    }
    void fingerOutcomes()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, events);
        QFETCH(bool, answered);
        FingerRun run;
        run.start(query.toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(run.log.count("done") > 0, 10000);
        QTest::qWait(100); // a close that follows must report nothing more
        QCOMPARE(run.log.events, events);
        QCOMPARE(run.log.lastSender, &run.cli);
        if (answered)
            QCOMPARE(run.answer(), testpeer::ExpectedFingerAnswer(query.toUtf8()));
        else
            QVERIFY(run.chunks.isEmpty());
        QCOMPARE(run.cli.Socket().State(), wsClosed);
    }

    // A name of both families goes over IPv4 unless IPv6 is preferred. The peers answer on
    // that name's IPv6 address only, so the outcome tells which family was used.
    void fingerNameOfBothFamilies_data()
    {
        QTest::addColumn<bool>("preferIPv6");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("IPv4 first") << false << QString::fromLatin1(lab::DualIp4.data())
                                    << QStringList{"connected 10061", "done 10061"};
        QTest::newRow("IPv6 preferred") << true << QString::fromLatin1(lab::DualIp6.data())
                                        << QStringList{"connected 0", "done 0"};
    }
    void fingerNameOfBothFamilies()
    {
        QFETCH(bool, preferIPv6);
        QFETCH(QString, result);
        QFETCH(QStringList, events);
        FingerRun run;
        run.cli.Socket().PreferIPv6 = preferIPv6;
        run.start("alice@" + S(lab::DualName));
        QTRY_VERIFY_WITH_TIMEOUT(run.log.count("done") > 0, 10000);
        QTest::qWait(100);
        QCOMPARE(run.log.events, events);
        QCOMPARE(QString::fromStdString(run.cli.Socket().DnsResult()), result);
    }

    void fingerTimesOutOnADroppingHostOverIPv6()
    {
        FingerRun run;
        run.start("bob@" + S(lab::V6DropName), 1500);
        QTRY_VERIFY_WITH_TIMEOUT(run.log.count("done") > 0, 10000);
        QTest::qWait(100);
        QCOMPARE(run.log.events, (QStringList{"connected 10060", "done 10060"}));
    }

    void fingerTimesOutOnADroppingHost()
    {
        FingerRun run;
        run.start("bob@" + S(lab::DropIp), 1500);
        QTRY_VERIFY_WITH_TIMEOUT(run.log.count("done") > 0, 10000);
        QTest::qWait(100);
        QCOMPARE(run.log.events, (QStringList{"connected 10060", "done 10060"}));
    }

    void fingerLongAnswerFromFingerd()
    {
        FingerRun run;
        run.start("big@" + S(lab::TargetIp));
        QTRY_VERIFY_WITH_TIMEOUT(run.log.count("done") > 0, 10000);
        QCOMPARE(run.log.events, (QStringList{"connected 0", "done 0"}));
        QCOMPARE(run.answer(), QByteArray(5000, 'x'));
        for (const auto& c : run.chunks)
            QVERIFY(c.size() <= FingerChunkSize);
    }

    void fingerCancelledWhileResolving()
    {
        FingerRun run;
        run.start("bob@" + S(lab::TargetName));
        run.cli.Abort();
        QCOMPARE(run.log.events, QStringList{"done 10004"}); // inside Abort
        QTest::qWait(300);
        QCOMPARE(run.log.events, QStringList{"done 10004"});
    }

    void fingerSecondQueryWhileConnectedIsRefused()
    {
        PeerServer peer(Behaviour::Silent, {}, 79);
        QVERIFY(peer.ok());
        FingerRun run;
        run.start("bob@127.0.0.1");
        QTRY_COMPARE(run.log.events, QStringList{"connected 0"});
        // The socket is still open: the next query's lookup result cannot be applied.
        run.cli.Query = "carol@127.0.0.1";
        QVERIFY_THROWS_EXCEPTION(ESocketException, run.cli.StartQuery());
        QCOMPARE(run.log.events, QStringList{"connected 0"});
        run.cli.Abort();
        QCOMPARE(run.log.events, (QStringList{"connected 0", "done 0"}));
    }

    // ---- finger against the test's own peers on 127.0.0.1:79

    void fingerOwnPeers_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::addColumn<QByteArray>("firstChunk");
        // 5000 bytes in one piece, waiting in full when the data event comes.
        QByteArray fiveK(5000, 'f');
        fiveK[0] = 'F';
        QTest::newRow("5000 bytes") << int(Behaviour::Answer) << fiveK << QList<int>{2047, 2047, 906} << fiveK.left(2047);
        QTest::newRow("cut at a zero byte") << int(Behaviour::Answer) << QByteArray("shown\0hidden\r\n", 14)
                                           << QList<int>{5} << QByteArray("shown");
        QTest::newRow("binary") << int(Behaviour::Answer) << QByteArray("\xff\xfe\x01\r\n", 5) << QList<int>{5}
                                << QByteArray("\xff\xfe\x01\r\n");
    }
    void fingerOwnPeers()
    {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, payload);
        QFETCH(QList<int>, chunkSizes);
        QFETCH(QByteArray, firstChunk);
        PeerServer peer(Behaviour(behaviour), payload.toStdString(), 79);
        QVERIFY(peer.ok());
        FingerRun run;
        run.start("@127.0.0.1");
        QTRY_VERIFY(run.log.count("done") > 0);
        QCOMPARE(run.log.events, (QStringList{"connected 0", "done 0"}));
        QCOMPARE(QByteArray::fromStdString(peer.received()), QByteArray("@127.0.0.1\r\n"));
        QList<int> sizes;
        for (const auto& c : run.chunks)
            sizes << int(c.size());
        QCOMPARE(sizes, chunkSizes);
        QCOMPARE(run.chunks.first(), firstChunk);
    }

    void fingerMisbehavingPeers_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QList<int>>("doneCodes");
        QTest::addColumn<int>("bytes");
        QTest::newRow("sends megabytes") << int(Behaviour::Flood) << QList<int>{0} << (4 << 20);
        QTest::newRow("resets") << int(Behaviour::Reset) << QList<int>{10054} << 0;
        // The query may reach the peer after it closed, which answers with a reset.
        QTest::newRow("closes at once") << int(Behaviour::CloseAtOnce) << QList<int>{0, 10054} << 0;
    }
    void fingerMisbehavingPeers()
    {
        QFETCH(int, behaviour);
        QFETCH(QList<int>, doneCodes);
        QFETCH(int, bytes);
        PeerServer peer(Behaviour(behaviour), {}, 79, std::size_t(bytes));
        QVERIFY(peer.ok());
        FingerRun run;
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        run.start("bob@127.0.0.1");
        QTRY_VERIFY_WITH_TIMEOUT(run.log.count("done") > 0, 20000);
        QTest::qWait(50);
        QCOMPARE(run.log.count("done"), 1);
        const int code = run.log.events.last().section(' ', 1).toInt();
        QVERIFY2(doneCodes.contains(code), qPrintable(run.log.events.join(", ")));
        QCOMPARE(int(run.answer().size()), bytes);
        if (bytes)
            QVERIFY(ticks > 2); // the loop kept turning while the data streamed in
    }

    // A peer that would not stop sending: one answer is handed over up to the limit, a byte
    // beyond it cuts the answer and closes the connection; an answer of exactly the limit is
    // whole. The default limit is checked against a peer that sends 20 MiB.
    void fingerAnswerLimit_data()
    {
        QTest::addColumn<int>("limit"); // 0: the default
        QTest::addColumn<int>("sent");
        QTest::addColumn<int>("shown");
        QTest::addColumn<bool>("cut");
        QTest::addColumn<QList<int>>("lastChunks");
        const int mib = 1 << 20;
        QTest::newRow("20 MiB against the default") << 0 << 20 * mib << 16 * mib << true << QList<int>{};
        QTest::newRow("one below the limit") << 5000 << 4999 << 4999 << false << QList<int>{2047, 2047, 905};
        QTest::newRow("exactly the limit") << 5000 << 5000 << 5000 << false << QList<int>{2047, 2047, 906};
        QTest::newRow("one beyond the limit") << 5000 << 5001 << 5000 << true << QList<int>{2047, 2047, 906};
        QTest::newRow("limit inside a chunk") << 3000 << 200000 << 3000 << true << QList<int>{2047, 953};
    }
    void fingerAnswerLimit()
    {
        QFETCH(int, limit);
        QFETCH(int, sent);
        QFETCH(int, shown);
        QFETCH(bool, cut);
        QFETCH(QList<int>, lastChunks);
        PeerServer peer(Behaviour::Flood, {}, 79, std::size_t(sent));
        QVERIFY(peer.ok());
        FingerRun run;
        QCOMPARE(run.cli.MaxAnswerBytes, FingerAnswerLimit);
        QCOMPARE(FingerAnswerLimit, std::size_t(16) << 20);
        if (limit)
            run.cli.MaxAnswerBytes = std::size_t(limit);
        run.start("bob@127.0.0.1");
        QTRY_VERIFY_WITH_TIMEOUT(run.log.count("done") > 0, 20000);
        QTest::qWait(50);
        QCOMPARE(run.log.events, (QStringList{"connected 0", "done 0"}));
        QCOMPARE(int(run.answer().size()), shown);
        QCOMPARE(int(run.cli.AnswerBytes()), shown);
        QCOMPARE(run.cli.AnswerCut(), cut);
        QCOMPARE(run.cli.Socket().State(), wsClosed);
        for (const QByteArray& c : run.chunks)
            QVERIFY(c.size() <= FingerChunkSize);
        QList<int> sizes;
        for (const QByteArray& c : run.chunks.mid(run.chunks.size() - lastChunks.size()))
            sizes << int(c.size());
        QCOMPARE(sizes, lastChunks);

        // The next query counts afresh.
        peer.stop();
        PeerServer second(Behaviour::Answer, "again\r\n", 79);
        run.chunks.clear();
        run.start("bob@127.0.0.1");
        QTRY_COMPARE(run.log.count("done"), 2);
        QCOMPARE(run.chunks, QList<QByteArray>{"again\r\n"});
        QVERIFY(!run.cli.AnswerCut());
        QCOMPARE(int(run.cli.AnswerBytes()), 7);
    }

    void fingerSilentPeerAbortedWhileConnected()
    {
        PeerServer peer(Behaviour::Silent, {}, 79);
        FingerRun run;
        run.start("bob@127.0.0.1");
        QTRY_COMPARE(run.log.events, QStringList{"connected 0"});
        QTest::qWait(300);
        QCOMPARE(run.log.events, QStringList{"connected 0"});
        run.cli.Abort();
        QCOMPARE(run.log.events, (QStringList{"connected 0", "done 0"}));
        // A new query can follow at once.
        peer.stop();
        PeerServer second(Behaviour::Answer, "again\r\n", 79);
        run.start("bob@127.0.0.1");
        QTRY_COMPARE(run.log.count("done"), 2);
        QCOMPARE(run.chunks, QList<QByteArray>{"again\r\n"});
    }

    // ---- time client against inetd

    void daytimeOverTcpTwice()
    {
        TWSTimeClient t;
        EventLog log;
        QStringList texts;
        t.OnDayTime = [&](QObject* sender, const std::string& text) {
            QCOMPARE(sender, &t);
            texts << QString::fromStdString(text);
        };
        t.OnSessionClosed = log.on("closed");
        t.SetAddr(S(lab::TargetIp));
        t.RequestTime();
        QTRY_COMPARE(log.events, QStringList{"closed 0"});
        QCOMPARE(texts.size(), 1);
        // e.g. "Tue Dec 15 03:02:31 2026\r\n": the line ending reaches the handler.
        QVERIFY2(QRegularExpression("^\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\r\n$").match(texts[0]).hasMatch(),
                 qPrintable(texts[0]));
        // Protocol, address and port survive the close: the next request needs nothing set.
        QCOMPARE(t.Proto(), std::string("tcp"));
        QCOMPARE(t.Addr(), S(lab::TargetIp));
        QCOMPARE(t.Port(), std::string("13"));
        t.RequestTime();
        QTRY_COMPARE(log.events.size(), 2);
        QCOMPARE(texts.size(), 2);
    }

    void daytimeOverUdp()
    {
        TWSTimeClient t;
        QStringList texts;
        t.OnDayTime = [&](QObject*, const std::string& text) { texts << QString::fromStdString(text); };
        t.SetProto("udp");
        t.SetAddr(S(lab::TargetIp));
        t.RequestTime(); // connects and sends
        QCOMPARE(t.State(), wsConnected);
        QTRY_COMPARE(texts.size(), 1);
        t.RequestTime(); // only sends again
        QTRY_COMPARE(texts.size(), 2);
        QVERIFY(texts[1].endsWith("\r\n"));
        t.Close();
    }

    // Daytime over IPv6, TCP and UDP, by literal and by name: the answer and, for UDP, the
    // sender's address as the server's IPv6 address.
    void daytimeOverIPv6_data()
    {
        QTest::addColumn<QString>("proto");
        QTest::addColumn<QString>("addr");
        QTest::newRow("tcp, literal") << "tcp" << QString::fromLatin1(lab::V6TargetIp.data());
        QTest::newRow("tcp, IPv6-only name") << "tcp" << QString::fromLatin1(lab::V6TargetName.data());
        QTest::newRow("udp, literal in brackets") << "udp" << "[" + QString::fromLatin1(lab::V6TargetIp.data()) + "]";
        QTest::newRow("udp, IPv6-only name") << "udp" << QString::fromLatin1(lab::V6TargetName.data());
    }
    void daytimeOverIPv6()
    {
        QFETCH(QString, proto);
        QFETCH(QString, addr);
        TWSTimeClient t;
        EventLog log;
        QStringList texts, senders;
        t.OnDayTime = [&](QObject*, const std::string& text) { texts << QString::fromStdString(text); };
        t.OnReceiveBuffer = [&](QObject*, std::uint8_t*, int count, const std::string& from, std::uint16_t port) {
            if (count > 0)
                senders << QStringLiteral("%1 %2").arg(QString::fromStdString(from)).arg(port);
        };
        t.OnSessionClosed = log.on("closed");
        t.SetProto(proto.toStdString());
        t.SetAddr(addr.toStdString());
        t.RequestTime();
        QTRY_COMPARE(texts.size(), 1);
        QVERIFY2(QRegularExpression("^\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\r\n$").match(texts[0]).hasMatch(),
                 qPrintable(texts[0]));
        if (proto == "udp") {
            QCOMPARE(senders, QStringList{QString::fromLatin1(lab::V6TargetIp.data()) + " 13"});
            t.Close();
        } else {
            QTRY_COMPARE(log.events, QStringList{"closed 0"});
            QCOMPARE(t.Addr(), addr.toStdString()); // kept for the next request
        }
    }

    void daytimeRefusedOverIPv6()
    {
        TWSTimeClient t;
        EventLog log;
        int texts = 0;
        t.OnDayTime = [&](QObject*, const std::string&) { ++texts; };
        t.OnSessionConnected = log.on("connected");
        t.OnSessionClosed = log.on("closed");
        t.SetAddr(S(lab::V6OnlyIp));
        t.RequestTime();
        QTRY_COMPARE(log.events, (QStringList{"connected 10061", "closed 0"}));
        QCOMPARE(texts, 0);
    }

    void timeServiceOnPort37_data()
    {
        QTest::addColumn<QString>("proto");
        QTest::addColumn<QString>("addr");
        QTest::newRow("tcp") << "tcp" << QString::fromLatin1(lab::TargetIp.data());
        QTest::newRow("udp") << "udp" << QString::fromLatin1(lab::TargetIp.data());
        QTest::newRow("tcp over IPv6") << "tcp" << QString::fromLatin1(lab::V6TargetIp.data());
        QTest::newRow("udp over IPv6") << "udp" << QString::fromLatin1(lab::V6TargetIp.data());
    }
    void timeServiceOnPort37()
    {
        QFETCH(QString, proto);
        QFETCH(QString, addr);
        TWSTimeClient t;
        QList<double> times;
        QStringList texts;
        t.OnTime = [&](QObject*, double dt) { times << dt; };
        t.OnDayTime = [&](QObject*, const std::string& s) { texts << QString::fromStdString(s); };
        t.SetProto(proto.toStdString());
        t.SetAddr(addr.toStdString());
        t.SetPortNumber(37);
        t.Connect();
        if (proto == "udp")
            t.SendStr("");
        QTRY_COMPARE(times.size(), 1);
        QVERIFY(texts.isEmpty());
        QVERIFY2(std::fabs(times[0] - NowAsDateTime()) < 5.0 / 86400.0, qPrintable(QString::number(times[0], 'f', 6)));
        t.Close();
    }

    void sendToAnUnknownHostRaises()
    {
        TWSocketExt s;
        s.SetProto("udp");
        s.SetAddr("127.0.0.1");
        s.SetPortNumber(9);
        s.Connect();
        QVERIFY_THROWS_EXCEPTION(ESocketException, s.SendTo("c", 1, S(lab::UnknownName), 13));
        s.Close();
    }

    void daytimeRefused()
    {
        TWSTimeClient t;
        EventLog log;
        int texts = 0;
        t.OnDayTime = [&](QObject*, const std::string&) { ++texts; };
        t.OnSessionClosed = log.on("closed");
        t.SetAddr(S(lab::NoPtrIp));
        t.RequestTime();
        QTRY_COMPARE(log.events, QStringList{"closed 0"}); // the socket closes itself
        QCOMPARE(texts, 0);
    }

    void daytimeOwnPeers_data()
    {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<QStringList>("texts");
        QTest::newRow("cut at a zero byte") << QByteArray("12:00:00\0junk", 13) << QStringList{"12:00:00"};
        QTest::newRow("zero bytes") << QByteArray() << QStringList{};
    }
    void daytimeOwnPeers()
    {
        QFETCH(QByteArray, payload);
        QFETCH(QStringList, texts);
        PeerServer peer(Behaviour::Greet, payload.toStdString(), 13);
        QVERIFY(peer.ok());
        TWSTimeClient t;
        EventLog log;
        QStringList got;
        t.OnDayTime = [&](QObject*, const std::string& s) { got << QString::fromStdString(s); };
        t.OnSessionClosed = log.on("closed");
        t.SetAddr("127.0.0.1");
        t.RequestTime();
        QTRY_COMPARE(log.events, QStringList{"closed 0"});
        QCOMPARE(got, texts);
    }

    void requestTimeWhileConnectedDoesNothing()
    {
        PeerServer peer(Behaviour::Silent, {}, 13);
        TWSTimeClient t;
        EventLog log;
        t.OnSessionConnected = log.on("connected");
        t.OnSessionClosed = log.on("closed");
        t.SetAddr("127.0.0.1");
        t.RequestTime();
        QTRY_COMPARE(log.events, QStringList{"connected 0"});
        t.RequestTime();
        QTest::qWait(100);
        QCOMPARE(peer.accepted(), 1);
        QCOMPARE(log.events, QStringList{"connected 0"});
        t.Abort();
        QCOMPARE(log.events, (QStringList{"connected 0", "closed 0"}));
    }
};

QTEST_GUILESS_MAIN(TestClientsLab)
#include "test_lab.moc"
