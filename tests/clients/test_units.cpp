// The clients' parts that need no lab: answer parsing, settings and their checks, name
// lookups answered by the hosts file, and misbehaving peers served on loopback.
#include <QtTest>

#include "clients/answer_parsing.h"
#include "clients/fingcli.h"
#include "clients/winsock_errors.h"
#include "clients/wsocket_ext.h"
#include "clients/wstime_client.h"
#include "event_log.h"
#include "netaddr/async_resolver.h"
#include "peer_server.h"
#include "platform/guard.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

using namespace clients;
using testpeer::Behaviour;
using testpeer::PeerServer;

namespace {

std::vector<std::uint8_t> Bytes(const QByteArray& b)
{
    return {b.begin(), b.end()};
}

// A plain UDP socket of the test on 127.0.0.1, or on ::1.
struct UdpPeer {
    int fd = -1;
    std::uint16_t port = 0;
    explicit UdpPeer(bool ipv6 = false)
    {
        fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_storage a{};
        socklen_t len = 0;
        if (ipv6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&a);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            len = sizeof(sockaddr_in6);
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof(sockaddr_in);
        }
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&a)->sin6_port : reinterpret_cast<sockaddr_in*>(&a)->sin_port);
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~UdpPeer() { ::close(fd); }
};

// An unused loopback port: bound for a moment, then released, so connects are refused.
std::uint16_t ClosedPort()
{
    UdpPeer probe; // a UDP bind tells which numbers are free; TCP on it has no listener
    return probe.port;
}

} // namespace

class TestClientUnits : public QObject {
    Q_OBJECT
    std::vector<std::string> m_errors;
    platform::ErrorReporter m_previous;

private slots:
    void initTestCase()
    {
        m_previous = platform::setErrorReporter([this](const std::string& m) { m_errors.push_back(m); });
    }
    void cleanupTestCase() { platform::setErrorReporter(m_previous); }
    void init() { m_errors.clear(); }
    void cleanup() { QVERIFY2(m_errors.empty(), m_errors.empty() ? "" : m_errors.front().c_str()); }

    // ---- answer parsing

    void timeProtocol_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("decoded");
        QTest::addColumn<double>("dateTime");
        QTest::newRow("1900-01-01") << QByteArray::fromHex("00000000") << true << 2.0;
        QTest::newRow("one day") << QByteArray::fromHex("00015180") << true << 3.0;
        QTest::newRow("2024-01-01, above 2^31") << QByteArray::fromHex("E93C7F00") << true << 45292.0;
        QTest::newRow("2^31 exactly") << QByteArray::fromHex("80000000") << true << 2.0 + 2147483648.0 / 86400.0;
        QTest::newRow("top of the range") << QByteArray::fromHex("FFFFFFFF") << true << 2.0 + 4294967295.0 / 86400.0;
        QTest::newRow("extra bytes ignored") << QByteArray::fromHex("00015180FFFF") << true << 3.0;
        QTest::newRow("three bytes") << QByteArray::fromHex("E93C7F") << false << 0.0;
        QTest::newRow("nothing") << QByteArray() << false << 0.0;
    }
    void timeProtocol()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, decoded);
        QFETCH(double, dateTime);
        const auto b = Bytes(bytes);
        const auto seconds = TimeProtocolSeconds(b);
        QCOMPARE(seconds.has_value(), decoded);
        if (decoded)
            QCOMPARE(TimeProtocolToDateTime(*seconds), dateTime); // exact, no rounding slack
    }

    void textUpToZero_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("plain") << QByteArray("Tue Dec 15 03:02:31 2026\r\n") << QByteArray("Tue Dec 15 03:02:31 2026\r\n");
        QTest::newRow("cut at zero") << QByteArray("abc\0def", 7) << QByteArray("abc");
        QTest::newRow("zero first") << QByteArray("\0abc", 4) << QByteArray();
        QTest::newRow("binary kept") << QByteArray("\xff\x01\x7f", 3) << QByteArray("\xff\x01\x7f");
        QTest::newRow("empty") << QByteArray() << QByteArray();
    }
    void textUpToZero()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        QCOMPARE(QByteArray::fromStdString(TextUpToZero(Bytes(bytes))), text);
    }

    void convertToLocalFollowsTheZone()
    {
        const QByteArray oldTz = qgetenv("TZ");
        auto restore = qScopeGuard([&] {
            oldTz.isNull() ? qunsetenv("TZ") : qputenv("TZ", oldTz);
            tzset();
        });
        qputenv("TZ", "XST-3"); // three hours east of UTC, no daylight saving
        tzset();
        QCOMPARE(UtcDateTimeToLocal(45292.0), 45292.125);
        qputenv("TZ", "YST5"); // five hours west
        tzset();
        QCOMPARE(UtcDateTimeToLocal(45292.5), 45292.5 - 5.0 / 24.0);
    }

    void winsockErrors_data()
    {
        QTest::addColumn<int>("err");
        QTest::addColumn<int>("code");
        QTest::newRow("refused") << ECONNREFUSED << 10061;
        QTest::newRow("timed out") << ETIMEDOUT << 10060;
        QTest::newRow("reset") << ECONNRESET << 10054;
        QTest::newRow("broken pipe") << EPIPE << 10054;
        QTest::newRow("host unreachable") << EHOSTUNREACH << 10065;
        QTest::newRow("net unreachable") << ENETUNREACH << 10051;
        QTest::newRow("would block") << EAGAIN << 10035;
        QTest::newRow("no counterpart") << ENOENT << 10000 + ENOENT;
        QTest::newRow("none") << 0 << 0;
    }
    void winsockErrors()
    {
        QFETCH(int, err);
        QFETCH(int, code);
        QCOMPARE(int(WinsockErrorFromErrno(err)), code);
    }

    // ---- settings and their checks

    void portTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("portNumber");
        QTest::newRow("number") << "13" << true << 13;
        QTest::newRow("time") << "37" << true << 37;
        QTest::newRow("service name") << "finger" << true << 0;
        QTest::newRow("daytime by name") << "daytime" << true << 0;
        QTest::newRow("empty") << "" << true << 0;
        QTest::newRow("top") << "65535" << true << 65535;
        QTest::newRow("too big") << "65536" << false << 0;
        QTest::newRow("unknown service") << "no-such-service" << false << 0;
        QTest::newRow("signed") << "-13" << false << 0;
    }
    void portTexts()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QFETCH(int, portNumber);
        TWSocketExt s;
        s.SetPort("7");
        try {
            s.SetPort(text.toStdString());
            QVERIFY(accepted);
            QCOMPARE(QString::fromStdString(s.Port()), text);
            QCOMPARE(int(s.PortNumber()), portNumber);
        } catch (const ESocketException& e) {
            QVERIFY2(!accepted, e.what());
            QCOMPARE(QString::fromStdString(s.Port()), QStringLiteral("7")); // a refused text changes nothing
        }
    }

    void portNumberWritesThePortText()
    {
        TWSocketExt s;
        s.SetPortNumber(37);
        QCOMPARE(s.Port(), std::string("37"));
        QCOMPARE(int(s.PortNumber()), 37);
    }

    void socketExceptionTexts()
    {
        TWSocket s;
        QVERIFY_THROWS_EXCEPTION(ESocketException, s.DnsLookup(""));
        try {
            s.DnsLookup("");
        } catch (const ESocketException& e) {
            QCOMPARE(std::string(e.what()), std::string("DNS lookup: invalid host name."));
        }
        s.SetAddr("127.0.0.1");
        try {
            s.Connect();
            QFAIL("connected without a port");
        } catch (const ESocketException& e) {
            QCOMPARE(std::string(e.what()), std::string("Connect: No Port Specified"));
        }
        QCOMPARE(s.State(), wsClosed);
        QVERIFY_THROWS_EXCEPTION(ESocketException, s.SetProto("icmp"));
        QCOMPARE(s.Proto(), std::string("tcp"));
    }

    void settingsRefusedWhileOpen()
    {
        UdpPeer peer;
        TWSocket s;
        s.SetProto("udp");
        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(peer.port));
        s.Connect();
        QCOMPARE(s.State(), wsConnected); // a datagram socket counts as connected at once
        QVERIFY_THROWS_EXCEPTION(ESocketException, s.SetAddr("127.0.0.2"));
        QVERIFY_THROWS_EXCEPTION(ESocketException, s.SetPort("13"));
        QVERIFY_THROWS_EXCEPTION(ESocketException, s.SetProto("tcp"));
        QVERIFY_THROWS_EXCEPTION(ESocketException, s.Connect());
        QCOMPARE(s.Addr(), std::string("127.0.0.1"));
        s.SetAddr("127.0.0.1"); // the same text is no change
        s.SetProto("udp");
        s.Close();
        QCOMPARE(s.State(), wsClosed);
        s.SetAddr("127.0.0.2");
    }

    // ---- name lookups

    void dnsLookupOfDottedTextCompletesInsideTheCall()
    {
        TWSocket s;
        EventLog log;
        s.OnDnsLookupDone = log.on("dns");
        s.DnsLookup("127.1");
        QCOMPARE(log.events, QStringList{"dns 0"});
        QCOMPARE(s.DnsResult(), std::string("127.0.0.1"));
        QCOMPARE(log.lastSender, &s);
    }

    void dnsLookupOfNameCompletesLater()
    {
        TWSocket s;
        EventLog log;
        s.OnDnsLookupDone = log.on("dns");
        s.DnsLookup("localhost"); // from the hosts file, no name server asked
        QVERIFY(log.events.isEmpty());
        QTRY_COMPARE(log.events, QStringList{"dns 0"});
        QCOMPARE(s.DnsResult(), std::string("127.0.0.1"));
    }

    // An IPv6 literal needs no lookup either: done inside the call, the address in its usual
    // form. A text that can only be meant as IPv6 but isn't one fails later, as an unknown
    // name does, with the resolver's number for it.
    void dnsLookupOfIPv6Texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("inside");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("result");
        QTest::newRow("loopback") << "::1" << QStringList{"dns 0"} << QStringList{"dns 0"} << "::1";
        QTest::newRow("brackets and long form") << "[2001:DB8:0:0::1]" << QStringList{"dns 0"} << QStringList{"dns 0"}
                                                << "2001:db8::1";
        QTest::newRow("zone kept") << "fe80::1%lo" << QStringList{"dns 0"} << QStringList{"dns 0"} << "fe80::1%lo";
        QTest::newRow("malformed") << "2001:db8::1::2" << QStringList{}
                                   << QStringList{QString("dns %1").arg(netaddr::RESOLVER_BAD_IPV6)} << "";
        QTest::newRow("unbalanced bracket") << "[::1" << QStringList{}
                                            << QStringList{QString("dns %1").arg(netaddr::RESOLVER_BAD_IPV6)} << "";
        QTest::newRow("no such zone") << "fe80::1%nope" << QStringList{}
                                      << QStringList{QString("dns %1").arg(netaddr::RESOLVER_NO_SUCH_ZONE)} << "";
    }
    void dnsLookupOfIPv6Texts()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, inside);
        QFETCH(QStringList, after);
        QFETCH(QString, result);
        TWSocket s;
        EventLog log;
        s.OnDnsLookupDone = log.on("dns");
        s.DnsLookup(text.toStdString());
        QCOMPARE(log.events, inside);
        QTRY_COMPARE(log.events, after);
        if (!result.isEmpty())
            QCOMPARE(QString::fromStdString(s.DnsResult()), result);
        // A failed literal can't be an address to connect to either.
        if (result.isEmpty())
            QVERIFY_THROWS_EXCEPTION(ESocketException, s.SetAddr(text.toStdString()));
    }

    void cancelledLookupReports10004Once()
    {
        TWSocket s;
        EventLog log;
        s.OnDnsLookupDone = log.on("dns");
        s.CancelDnsLookup(); // nothing pending: nothing happens
        QVERIFY(log.events.isEmpty());
        s.DnsLookup("localhost");
        s.CancelDnsLookup();
        QCOMPARE(log.events, QStringList{"dns 10004"});
        QTest::qWait(300); // the worker's late answer must stay forgotten
        QCOMPARE(log.events, QStringList{"dns 10004"});
    }

    // ---- finger client without a network

    void fingerQueryChecks_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("message");
        QTest::newRow("no @") << "someone" << "TFingerCli, Invalid Query: someone";
        QTest::newRow("empty") << "" << "TFingerCli, Invalid Query: ";
        QTest::newRow("ends with its @") << "someone@" << "TFingerCli, Invalid Host in query: someone@";
        QTest::newRow("only @") << "@" << "TFingerCli, Invalid Host in query: @";
    }
    void fingerQueryChecks()
    {
        QFETCH(QString, query);
        QFETCH(QString, message);
        TFingerCli f;
        EventLog log;
        f.OnQueryDone = log.on("done");
        f.OnSessionConnected = log.on("connected");
        f.Query = query.toStdString();
        try {
            f.StartQuery();
            QFAIL("query accepted");
        } catch (const platform::Exception& e) {
            QCOMPARE(QString::fromStdString(e.what()), message);
        }
        QTest::qWait(50);
        QVERIFY(log.events.isEmpty());
        QCOMPARE(f.Socket().State(), wsClosed);
    }

    void fingerAbortWhenIdleDoesNothing()
    {
        TFingerCli f;
        EventLog log;
        f.OnQueryDone = log.on("done");
        f.OnSessionConnected = log.on("connected");
        f.OnDataAvailable = log.on("data");
        f.Abort();
        QTest::qWait(50);
        QVERIFY(log.events.isEmpty());
    }

    // ---- the socket against peers on loopback

    void refusedConnectReportsThenClosesOnce()
    {
        TWSocket s;
        EventLog log;
        s.OnSessionConnected = log.on("connected");
        s.OnSessionClosed = log.on("closed");
        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(ClosedPort()));
        s.Connect();
        QVERIFY(log.events.isEmpty()); // never inside Connect
        QTRY_COMPARE(log.events, (QStringList{"connected 10061", "closed 0"}));
        QCOMPARE(s.State(), wsClosed);
        QTest::qWait(50);
        QCOMPARE(log.events.size(), 2);
    }

    void misbehavingPeers_data()
    {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("flood");
        QTest::addColumn<int>("bytesExpected");
        QTest::addColumn<QString>("closeEvent");
        // Close-at-once gets no query: data sent to a closed peer comes back as a reset,
        // which only races with the orderly close.
        const QByteArray binary("\0\x01\xff\r\n\0\0zz", 9);
        QTest::newRow("answers and closes") << int(Behaviour::Answer) << QByteArray("hello\r\n") << 0 << 7 << "closed 0";
        QTest::newRow("zero bytes and binary") << int(Behaviour::Answer) << binary << 0 << 9 << "closed 0";
        QTest::newRow("closes at once") << int(Behaviour::CloseAtOnce) << QByteArray() << 0 << 0 << "closed 0";
        QTest::newRow("resets") << int(Behaviour::Reset) << QByteArray() << 0 << 0 << "closed 10054";
        QTest::newRow("eight megabytes") << int(Behaviour::Flood) << QByteArray() << (8 << 20) << (8 << 20) << "closed 0";
    }
    void misbehavingPeers()
    {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, payload);
        QFETCH(int, flood);
        QFETCH(int, bytesExpected);
        QFETCH(QString, closeEvent);
        PeerServer peer(Behaviour(behaviour), payload.toStdString(), 0, std::size_t(flood));
        QVERIFY(peer.ok());

        TWSocket s;
        EventLog log;
        QByteArray got;
        s.OnSessionConnected = [&](QObject* sender, std::uint16_t e) {
            log.on("connected")(sender, e);
            if (e == 0 && behaviour != int(Behaviour::CloseAtOnce))
                s.SendStr("query\r\n");
        };
        s.OnDataAvailable = [&](QObject*, std::uint16_t) {
            char buf[4096];
            int n;
            while ((n = s.Receive(buf, sizeof buf)) > 0)
                got.append(buf, n);
        };
        s.OnSessionClosed = log.on("closed");
        // The loop must keep turning while data streams in. A timer of 0 ms fires once at every
        // turn of the loop, so this counts turns, not time: a fast machine that takes the whole
        // flood within a few milliseconds counts the same turns as a slow one.
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);

        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(peer.port()));
        s.Connect();
        QTRY_VERIFY2_WITH_TIMEOUT(log.events.contains(closeEvent), qPrintable(log.events.join(", ")), 20000);
        QCOMPARE(log.events, (QStringList{"connected 0", closeEvent}));
        QCOMPARE(got.size(), bytesExpected);
        if (behaviour == int(Behaviour::Answer))
            QCOMPARE(got, payload);
        if (flood)
            QVERIFY2(ticks > 2, qPrintable(QStringLiteral("ticks %1").arg(ticks)));
        QCOMPARE(s.State(), wsClosed);
    }

    // The peer's reset arrives after the connect was seen to succeed and before the first send:
    // the send meets the reset, and the close still reports it (not an orderly end).
    void resetMetBySend()
    {
        PeerServer peer(Behaviour::Reset);
        QVERIFY(peer.ok());
        TWSocket s;
        EventLog log;
        s.OnSessionConnected = [&](QObject* sender, std::uint16_t e) {
            log.on("connected")(sender, e);
            // Without turning the event loop, which would let the read side see the reset first.
            for (int i = 0; i < 500 && peer.accepted() < 1; ++i)
                QTest::qSleep(10);
            QTest::qSleep(100); // the peer's reset has arrived by now
            s.SendStr("query\r\n");
        };
        s.OnSessionClosed = log.on("closed");
        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(peer.port()));
        s.Connect();
        QTRY_VERIFY2_WITH_TIMEOUT(log.events.size() == 2, qPrintable(log.events.join(", ")), 10000);
        QCOMPARE(log.events, (QStringList{"connected 0", "closed 10054"}));
    }

    void silentPeerUntilAbort()
    {
        PeerServer peer(Behaviour::Silent);
        TWSocket s;
        EventLog log;
        s.OnSessionConnected = log.on("connected");
        s.OnDataAvailable = log.on("data");
        s.OnSessionClosed = log.on("closed");
        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(peer.port()));
        s.Connect();
        QTRY_COMPARE(log.events, QStringList{"connected 0"});
        QTest::qWait(200);
        QCOMPARE(log.events, QStringList{"connected 0"});
        s.Abort();
        QCOMPARE(log.events, (QStringList{"connected 0", "closed 0"})); // inside Abort
        s.Abort();
        s.Close();
        QTest::qWait(50);
        QCOMPARE(log.events.size(), 2);
        peer.stop();
    }

    void unreadDataIsDroppedNotSpun()
    {
        // Nobody handles the data: it is read and dropped and the close still arrives.
        PeerServer peer(Behaviour::Answer, std::string(10000, 'u'));
        TWSocket s;
        EventLog log;
        s.OnSessionConnected = [&](QObject*, std::uint16_t e) {
            if (e == 0)
                s.SendStr("q\r\n");
        };
        s.OnSessionClosed = log.on("closed");
        s.SetAddr("127.0.0.1");
        s.SetPort(std::to_string(peer.port()));
        s.Connect();
        QTRY_COMPARE(log.events, QStringList{"closed 0"});
    }

    // ---- the extension

    void preserveSettings_data()
    {
        QTest::addColumn<bool>("preserve");
        QTest::newRow("forgotten") << false;
        QTest::newRow("preserved") << true;
    }
    void preserveSettings()
    {
        QFETCH(bool, preserve);
        PeerServer peer(Behaviour::CloseAtOnce);
        TWSocketExt s;
        QCOMPARE(s.PreserveSettings, false);
        s.PreserveSettings = preserve;
        EventLog log;
        s.OnSessionConnected = log.on("connected");
        s.OnSessionClosed = log.on("closed");
        s.SetAddr("127.0.0.1");
        s.SetPortNumber(peer.port());
        s.Connect();
        QTRY_COMPARE(log.events, (QStringList{"connected 0", "closed 0"}));
        QCOMPARE(s.Proto(), std::string("tcp"));
        QCOMPARE(s.Addr(), std::string("127.0.0.1")); // the texts read as before either way
        QCOMPARE(int(s.PortNumber()), int(peer.port()));
        if (!preserve) {
            try {
                s.Connect();
                QFAIL("connected with forgotten settings");
            } catch (const ESocketException& e) {
                QCOMPARE(std::string(e.what()), std::string("Connect: No Port Specified"));
            }
            return;
        }
        s.Connect();
        QTRY_COMPARE(log.events.size(), 4);
        QCOMPARE(log.events.mid(2), (QStringList{"connected 0", "closed 0"}));
        QCOMPARE(peer.accepted(), 2);
    }

    void preservedProtocolSurvivesAClose()
    {
        UdpPeer peer;
        for (bool preserve : {false, true}) {
            TWSocketExt s;
            s.PreserveSettings = preserve;
            s.SetProto("udp");
            s.SetAddr("127.0.0.1");
            s.SetPortNumber(peer.port);
            s.Connect();
            s.Close();
            QCOMPARE(s.Proto(), std::string(preserve ? "udp" : "tcp"));
        }
    }

    void receiveBufferAfterOwnerReadEverything()
    {
        PeerServer peer(Behaviour::Answer, "all of it\r\n");
        TWSocketExt s;
        QByteArray ownerGot;
        QList<int> counts;
        bool bufferAbsent = false, senderEmpty = false;
        s.OnSessionConnected = [&](QObject*, std::uint16_t) { s.SendStr("q\r\n"); };
        s.OnDataAvailable = [&](QObject*, std::uint16_t) {
            char buf[64];
            int n;
            while ((n = s.Receive(buf, sizeof buf)) > 0)
                ownerGot.append(buf, n);
        };
        s.OnReceiveBuffer = [&](QObject* sender, std::uint8_t* buf, int count, const std::string& from, std::uint16_t port) {
            QCOMPARE(sender, &s);
            counts << count;
            bufferAbsent = buf == nullptr;
            senderEmpty = from.empty() && port == 0;
        };
        EventLog log;
        s.OnSessionClosed = log.on("closed");
        s.SetAddr("127.0.0.1");
        s.SetPortNumber(peer.port());
        s.Connect();
        QTRY_COMPARE(log.events, QStringList{"closed 0"});
        QCOMPARE(ownerGot, QByteArray("all of it\r\n"));
        QVERIFY(!counts.isEmpty());
        QVERIFY(std::all_of(counts.begin(), counts.end(), [](int c) { return c == 0; }));
        QVERIFY(bufferAbsent);
        QVERIFY(senderEmpty);
    }

    void receiveBufferOfDatagrams()
    {
        UdpPeer peer;
        TWSocketExt s;
        struct Got {
            QByteArray bytes;
            std::string from;
            std::uint16_t port;
        };
        QList<Got> got;
        s.OnReceiveBuffer = [&](QObject*, std::uint8_t* buf, int count, const std::string& from, std::uint16_t port) {
            got.append({QByteArray(reinterpret_cast<const char*>(buf), count), from, port});
        };
        s.SetProto("udp");
        s.SetAddr("127.0.0.1");
        s.SetPortNumber(peer.port);
        s.Connect();
        QCOMPARE(s.SendTo("hi", 2, "", 0), 2); // to Addr and PortNumber

        char buf[16];
        sockaddr_in client{};
        socklen_t len = sizeof client;
        QCOMPARE(::recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len), ssize_t(2));
        // Three datagrams wait at once, an empty one between them.
        for (const QByteArray& d : {QByteArray("first"), QByteArray(), QByteArray("second!")})
            ::sendto(peer.fd, d.constData(), size_t(d.size()), 0, reinterpret_cast<sockaddr*>(&client), len);
        QTRY_COMPARE(got.size(), 2);
        QCOMPARE(got[0].bytes, QByteArray("first"));
        QCOMPARE(got[1].bytes, QByteArray("second!"));
        for (const auto& g : got) {
            QCOMPARE(g.from, std::string("127.0.0.1"));
            QCOMPARE(g.port, peer.port);
        }
        QTest::qWait(50);
        QCOMPARE(got.size(), 2);
        s.Close();
    }

    // The same over IPv6: the sender named in its usual form.
    void receiveBufferOfIPv6Datagrams()
    {
        UdpPeer peer(true);
        QVERIFY(peer.fd >= 0 && peer.port != 0);
        TWSocketExt s;
        QList<std::pair<std::string, std::uint16_t>> from;
        QList<QByteArray> bytes;
        s.OnReceiveBuffer = [&](QObject*, std::uint8_t* buf, int count, const std::string& a, std::uint16_t port) {
            bytes << QByteArray(reinterpret_cast<const char*>(buf), count);
            from.append({a, port});
        };
        s.SetProto("udp");
        s.SetAddr("[::1]");
        s.SetPortNumber(peer.port);
        s.Connect();
        QCOMPARE(s.SendTo("hi", 2, "", 0), 2);
        QCOMPARE(s.SendTo("again", 5, "::1", peer.port), 5);
        char buf[16];
        sockaddr_in6 client{};
        socklen_t len = sizeof client;
        QCOMPARE(::recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len), ssize_t(2));
        QCOMPARE(QByteArray(buf, 2), QByteArray("hi"));
        QCOMPARE(::recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&client), &len), ssize_t(5));
        ::sendto(peer.fd, "answer", 6, 0, reinterpret_cast<sockaddr*>(&client), len);
        QTRY_COMPARE(bytes.size(), 1);
        QCOMPARE(bytes[0], QByteArray("answer"));
        QCOMPARE(from[0].first, std::string("::1"));
        QCOMPARE(from[0].second, peer.port);
        s.Close();
    }

    void sendToAGivenDestinationIsKept()
    {
        UdpPeer first, second;
        TWSocketExt s;
        s.SetProto("udp");
        s.SetAddr("127.0.0.1");
        s.SetPortNumber(first.port);
        s.Connect();
        QCOMPARE(s.SendTo("a", 1, "127.0.0.1", second.port), 1);
        QCOMPARE(s.Send("b", 1), 1); // still to the second peer
        char buf[4] = {};
        QCOMPARE(::recv(second.fd, buf, sizeof buf, 0), ssize_t(1));
        QCOMPARE(buf[0], 'a');
        QCOMPARE(::recv(second.fd, buf, sizeof buf, 0), ssize_t(1));
        QCOMPARE(buf[0], 'b');
        QCOMPARE(s.Addr(), std::string("127.0.0.1"));
        QCOMPARE(int(s.PortNumber()), int(first.port));
        s.Close();
    }

    // ---- the time client without a server

    void timeClientDefaults()
    {
        TWSTimeClient t;
        QVERIFY(t.PreserveSettings);
        QVERIFY(!t.ConvertToLocal);
        QVERIFY(!t.OnTime && !t.OnDayTime);
        t.PreserveSettings = false; // as a stored setting might say
        t.Loaded();
        QVERIFY(t.PreserveSettings);
    }

    void requestTimeIgnoresOtherProtocolTexts()
    {
        TWSTimeClient t;
        t.SetProto("TCP"); // a tcp socket, but not the text RequestTime asks for
        t.SetAddr("127.0.0.1");
        t.RequestTime();
        QCOMPARE(t.State(), wsClosed);
        QCOMPARE(t.Port(), std::string());
    }
};

QTEST_GUILESS_MAIN(TestClientUnits)
#include "test_units.moc"
