// TICMP against the lab's hosts. Registered twice: in qm-c (ICMP datagram sockets) and in
// qm-craw (ping_group_range closed, so raw sockets); the namespace decides the mode.
#include <QtTest>

#include "echo/icmp.h"
#include "tests/echo/echo_lab_support.h"

#include <atomic>
#include <thread>

namespace {

// Everything a TICMP raised, in order.
struct Recorder {
    QStringList events;
    std::vector<QObject*> senders;
    void attach(TICMP& t)
    {
        t.SetOnDisplay([this](QObject* s, const std::string& m) {
            events << "display:" + QString::fromStdString(m);
            senders.push_back(s);
        });
        t.SetOnEchoRequest([this](QObject* s) {
            events << "request";
            senders.push_back(s);
        });
        t.SetOnEchoReply([this](QObject* s, int n) {
            events << "reply:" + QString::number(n);
            senders.push_back(s);
        });
    }
};

} // namespace

class TestIcmpLab : public QObject {
    Q_OBJECT
    bool datagram = false;

    QStringList route() const { return ::route(datagram); }

private slots:
    void initTestCase()
    {
        datagram = datagramAllowedHere();
        qInfo("socket mode expected here: %s", datagram ? "datagram" : "raw");
    }

    void socketModeFollowsTheNamespace()
    {
        TICMP t;
        QCOMPARE(t.SocketMode(), datagram ? echo::SocketMode::Datagram : echo::SocketMode::Raw);
    }

    // Without any ICMP rights the object is still made; each call that needs the socket
    // fails on its own, and a later call tries again.
    void noSocketAtAll()
    {
        QStringList failures;
        bool rawAfterRegain = false;
        int eventsRaised = 0;
        bool pendingAfter = true;
        QVERIFY(withoutIcmpRights([&] {
            TICMP t;
            t.SetAddress("127.0.0.1");
            t.SetOnEchoRequest([&](QObject*) { ++eventsRaised; });
            t.SetOnDisplay([&](QObject*, const std::string&) { ++eventsRaised; });
            const std::vector<std::function<void()>> calls = {
                [&] { t.Ping(); }, [&] { t.PingAsync(); }, [&] { t.Service(); }, [&] { t.SocketMode(); }};
            for (const auto& call : calls) {
                try {
                    call();
                    failures << "no exception";
                } catch (const TICMPException& e) {
                    failures << e.what();
                }
            }
            pendingAfter = t.PingPending();
            setNetRaw(true);
            rawAfterRegain = t.SocketMode() == echo::SocketMode::Raw;
        }));
        QCOMPARE(failures, QStringList(4, "Unable to get ping handle"));
        QCOMPARE(eventsRaised, 0);
        QVERIFY(!pendingAfter);
        QVERIFY(rawAfterRegain);
    }

    void echoReplyRecord_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("0") << 0;
        QTest::newRow("10") << 10;
        QTest::newRow("64") << 64;
        QTest::newRow("1472 (one full Ethernet frame)") << 1472;
        QTest::newRow("65500 (fragmented)") << 65500;
    }
    void echoReplyRecord()
    {
        QFETCH(int, size);
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress(s(lab::TargetIp));
        t.SetSize(size);
        t.SetTimeout(2000);
        QCOMPARE(t.Ping(), 1);
        QCOMPARE(r.events, (QStringList{"request", "reply:1"}));
        QVERIFY(r.senders[0] == &t && r.senders[1] == &t);
        const ICMP_ECHO_REPLY reply = t.Reply();
        QCOMPARE(dotted(reply.Address), q(lab::TargetIp));
        QCOMPARE(reply.Status, 0u);
        QCOMPARE(int(reply.DataSize), size);
        QCOMPARE(int(reply.Options.Ttl), 64 - lab::RouterCount); // the target's 64 less one per router
        QCOMPARE(reply.Data, 0u);
        QVERIFY(reply.RoundTripTime < 1000);
        QCOMPARE(std::int64_t(reply.RoundTripTime), t.RoundTripMicroseconds() / 1000);
        QCOMPARE(t.LastError(), 0);
        QCOMPARE(QString::fromStdString(t.ErrorString()), QStringLiteral("No error"));
        QCOMPARE(QString::fromStdString(t.HostName()), q(lab::TargetIp));
        QCOMPARE(QString::fromStdString(t.HostIP()), q(lab::TargetIp));
    }

    // What leaves the host: the padded text cut to Size, and the low 8 bits of TTL.
    void requestOnTheWire_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("ttl");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("sentTtl");
        const QByteArray text = "Echo data block of the network diagnostic kit";
        QTest::newRow("64: the text and 19 blanks") << 64 << 255 << text + QByteArray(19, ' ') << 255;
        QTest::newRow("10: the text cut") << 10 << 255 << text.left(10) << 255;
        QTest::newRow("45: the text exactly") << 45 << 1 << text << 1;
        QTest::newRow("0: no data") << 0 << 64 << QByteArray() << 64;
        QTest::newRow("TTL 300 sends 44") << 64 << 300 << text + QByteArray(19, ' ') << 44;
        QTest::newRow("size 65536+10 sends 10") << 65546 << 64 << text.left(10) << 64;
    }
    void requestOnTheWire()
    {
        QFETCH(int, size);
        QFETCH(int, ttl);
        QFETCH(QByteArray, data);
        QFETCH(int, sentTtl);
        RequestSniffer sniffer;
        QVERIFY(sniffer.ok());
        TICMP t;
        t.SetAddress("127.0.0.1");
        t.SetSize(size);
        t.SetTTL(ttl);
        t.SetTimeout(1000);
        QCOMPARE(t.Ping(), 1);
        const auto seen = sniffer.next(1000);
        QVERIFY(seen);
        QCOMPARE(seen->first, sentTtl);
        QCOMPARE(seen->second, data);
        QCOMPARE(int(t.Reply().DataSize), data.size());
    }

    void refusedTtlSendsNothing()
    {
        RequestSniffer sniffer;
        QVERIFY(sniffer.ok());
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress("127.0.0.1");
        t.SetTTL(256); // low 8 bits: 0, which the kernel refuses
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(t.Ping(), 0);
        QVERIFY(clock.elapsed() < 1000); // ends at once, no time-out
        QCOMPARE(t.LastError(), 11007);
        QCOMPARE(QString::fromStdString(t.ErrorString()), QStringLiteral("Bad option"));
        QCOMPARE(r.events, (QStringList{"request", "reply:0"}));
        QVERIFY(!sniffer.next(300));
        // The next request with a good TTL goes out normally.
        t.SetTTL(255);
        QCOMPARE(t.Ping(), 1);
    }

    void negativeSizeBeforeAnyEvent()
    {
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress(s(lab::TargetIp));
        t.SetSize(-1);
        QVERIFY_THROWS_EXCEPTION(EOutOfMemory, t.Ping());
        try {
            t.Ping();
        } catch (const platform::Exception& e) {
            QCOMPARE(QString(e.what()), QStringLiteral("Out of memory"));
        }
        QVERIFY(r.events.isEmpty());
    }

    // One hop per TTL: each router answers with its own address and "TTL expired in transit".
    void routersAnswerEachTtl()
    {
        TICMP t;
        t.SetAddress(s(lab::TargetIp));
        t.SetTimeout(2000);
        for (int hop = 1; hop <= lab::TargetHops; ++hop) {
            t.SetTTL(hop);
            QCOMPARE(t.Ping(), 1);
            const auto reply = t.Reply();
            if (hop < lab::TargetHops) {
                QCOMPARE(dotted(reply.Address), route()[hop - 1]);
                QCOMPARE(reply.Status, 11013u);
                QCOMPARE(t.LastError(), 11013);
                QCOMPARE(QString::fromStdString(t.ErrorString()), QStringLiteral("TTL expired in transit"));
            } else {
                QCOMPARE(dotted(reply.Address), q(lab::TargetIp));
                QCOMPARE(reply.Status, 0u);
            }
        }
    }

    // The trace pattern: the next probe is sent from inside the reply handler.
    void nestedPingFromReplyHandler()
    {
        TICMP t;
        t.SetAddress(s(lab::TargetIp));
        t.SetTimeout(2000);
        t.SetTTL(1);
        QStringList hops;
        t.SetOnEchoReply([&](QObject* sender, int n) {
            auto* self = static_cast<TICMP*>(sender);
            const QString from = dotted(self->Reply().Address);
            hops << from;
            if (n == 1 && from != q(lab::TargetIp) && self->TTL() < 30) {
                self->SetTTL(self->TTL() + 1);
                self->Ping();
            }
        });
        QCOMPARE(t.Ping(), 1);
        const QStringList expected = route() << q(lab::TargetIp);
        QCOMPARE(hops, expected);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("replies");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("from");
        QTest::newRow("no answer") << q(lab::DropIp) << 300 << 0 << 11010 << "0.0.0.0";
        QTest::newRow("host unreachable behind a router")
            << q(lab::UnreachableIp) << 6000 << 1 << 11003 << q(lab::RouterIps.back());
        QTest::newRow("zero time-out") << q(lab::TargetIp) << 0 << 0 << 11010 << "0.0.0.0";
        QTest::newRow("negative time-out") << q(lab::TargetIp) << -5 << 0 << 11010 << "0.0.0.0";
    }
    void failures()
    {
        QFETCH(QString, address);
        QFETCH(int, timeout);
        QFETCH(int, replies);
        QFETCH(int, error);
        QFETCH(QString, from);
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress(address.toStdString());
        t.SetTimeout(timeout);
        QCOMPARE(t.Ping(), replies);
        QCOMPARE(r.events, (QStringList{"request", "reply:" + QString::number(replies)}));
        QCOMPARE(t.LastError(), error);
        QCOMPARE(dotted(t.Reply().Address), from);
        QCOMPARE(int(t.Reply().Status), replies ? error : 0);
    }

    // A router's answer that comes after its request has timed out is not taken for the next
    // request's fate (a datagram socket keeps it as a pending error until the next send).
    void lateRouterErrorIsNotTheNextRequests()
    {
        TICMP late, witness;
        late.SetAddress(s(lab::UnreachableIp));
        late.SetTimeout(300);
        QCOMPARE(late.Ping(), 0);
        QCOMPARE(late.LastError(), 11010);
        // Queued behind the first at the same router: its answer comes right after the first's.
        witness.SetAddress(s(lab::UnreachableIp));
        witness.SetTimeout(8000);
        QCOMPARE(witness.Ping(), 1);
        QCOMPARE(witness.LastError(), 11003);
        late.SetAddress(s(lab::TargetIp));
        QCOMPARE(late.Ping(), 1);
        QCOMPARE(late.LastError(), 0);
        QCOMPARE(dotted(late.Reply().Address), q(lab::TargetIp));
    }

    // Never much longer than Timeout, even while other pingers' traffic keeps the socket busy.
    void timeoutHeldUnderForeignTraffic()
    {
        ForeignPinger flood({q(lab::DropIp)});
        ForeignPinger replies({q(lab::TargetIp)});
        QVERIFY(flood.running() && replies.running());
        TICMP t;
        t.SetAddress(s(lab::DropIp));
        for (int timeout : {50, 250}) {
            t.SetTimeout(timeout);
            QElapsedTimer clock;
            clock.start();
            QCOMPARE(t.Ping(), 0);
            const qint64 took = clock.elapsed();
            QCOMPARE(t.LastError(), 11010);
            QVERIFY2(took >= timeout && took < timeout + 50, qPrintable(QString::number(took)));
        }
    }

    // Replies and router errors meant for other pingers (on a raw socket we see them all),
    // ICMP and ICMPv6, are never taken for ours.
    void othersTrafficIsNotOurs_data()
    {
        QTest::addColumn<QStringList>("family"); // ping's option for it
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("router5");
        QTest::newRow("IPv4") << QStringList{} << q(lab::TargetIp) << q(lab::RouterIps[4]);
        QTest::newRow("IPv6") << QStringList{"-6"} << q(lab::V6TargetIp) << q(lab::V6RouterIps[4]);
    }
    void othersTrafficIsNotOurs()
    {
        QFETCH(QStringList, family);
        QFETCH(QString, target);
        QFETCH(QString, router5);
        ForeignPinger sameTarget(family + QStringList{target, "-s", "300"});
        ForeignPinger expiring(family + QStringList{target, "-t", "3"}); // errors from router 3, quoting the target
        QVERIFY(sameTarget.running() && expiring.running());

        std::atomic<int> wrong{0};
        auto pinger = [&](int size, int ttl, const QString& expectFrom, unsigned status) {
            TICMP t;
            t.SetAddress(target.toStdString());
            t.SetSize(size);
            t.SetTTL(ttl);
            t.SetTimeout(2000);
            for (int i = 0; i < 200; ++i) {
                const int n = t.Ping();
                const auto reply = t.Reply();
                if (n != 1 || dotted(t.ReplyFrom()) != expectFrom || reply.Status != status
                    || (status == 0 && reply.DataSize != size)) {
                    ++wrong;
                    qWarning("size %d ttl %d: %d replies from %s status %u size %u error %d", size, ttl, n,
                             qPrintable(dotted(t.ReplyFrom())), reply.Status, reply.DataSize, t.LastError());
                }
            }
        };
        // Two pingers of our own at once, on their own threads, as the scanner does.
        std::thread a(pinger, 100, 64, target, 0u);
        std::thread b(pinger, 200, 5, router5, 11013u);
        pinger(150, 64, target, 0u);
        a.join();
        b.join();
        QVERIFY(sameTarget.running() && expiring.running()); // the traffic really ran meanwhile
        QCOMPARE(wrong.load(), 0);
    }

    // A machine without a route (a network namespace of its own, no interface up): the
    // request ends with a status that says so, in both families, never a crash. Nothing can
    // leave that namespace: no interface of it is up.
    void noRouteIsAStatus()
    {
        QStringList results;
        bool ready = false;
        std::thread t([&] {
            if (::unshare(CLONE_NEWNET) != 0)
                return;
            ready = true;
            for (const char* address : {"::1", "2001:db8:201:20::2", "127.0.0.1"}) {
                TICMP icmp;
                icmp.SetAddress(address);
                icmp.SetTimeout(2000);
                const int replies = icmp.Ping();
                results << QStringLiteral("%1: %2 %3")
                               .arg(address)
                               .arg(replies)
                               .arg(QString::fromStdString(icmp.ErrorString()));
            }
        });
        t.join();
        QVERIFY(ready);
        QCOMPARE(results, (QStringList{"::1: 0 Destination network unreachable",
                                       "2001:db8:201:20::2: 0 Destination network unreachable",
                                       "127.0.0.1: 0 Destination network unreachable"}));
    }

    void unresolvableName()
    {
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress(s(lab::UnknownName));
        for (int i = 0; i < 2; ++i) { // a failed resolution is tried again at every Ping
            r.events.clear();
            QCOMPARE(t.Ping(), 0);
            QCOMPARE(r.events, (QStringList{"display:Unable to resolve " + q(lab::UnknownName), "display:Invalid host address"}));
            QCOMPARE(t.LastError(), 11018);
            QCOMPARE(QString::fromStdString(t.ErrorString()), QStringLiteral("Bad Destination"));
            QVERIFY(!t.AddressResolved());
        }
        QVERIFY(t.HostIP().empty());
    }

    void allOnesIsNoAddress()
    {
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress("255.255.255.255");
        QCOMPARE(t.Ping(), 0);
        QCOMPARE(r.events, QStringList{"display:Invalid host address"});
        QCOMPARE(t.LastError(), 11018);
    }

    void nameResolutionAndCache()
    {
        TICMP t;
        t.SetAddress(s(lab::TargetAlias));
        QCOMPARE(t.Ping(), 1);
        QVERIFY(t.AddressResolved());
        QCOMPARE(QString::fromStdString(t.HostName()), q(lab::TargetName)); // the official name
        QCOMPARE(QString::fromStdString(t.HostIP()), q(lab::TargetIp));
        t.SetAddress(s(lab::TargetAlias)); // the same text keeps the resolution
        QVERIFY(t.AddressResolved());
        t.SetSize(10);
        t.SetTTL(5);
        QVERIFY(t.AddressResolved());
        t.SetAddress(s(lab::DropName)); // another text must be resolved again
        QVERIFY(!t.AddressResolved());
        t.SetAddress(s(lab::TargetAlias));
        QVERIFY(!t.AddressResolved());
        t.ResolveAddress();
        QVERIFY(t.AddressResolved());
        t.SetAddress("127.1"); // dotted text: no lookup, the text is the host name
        t.ResolveAddress();
        QCOMPARE(QString::fromStdString(t.HostName()), QStringLiteral("127.1"));
        QCOMPARE(QString::fromStdString(t.HostIP()), QStringLiteral("127.0.0.1"));
    }

    // PingAsync ends as Ping does, with the same record, status and events, but its reply
    // event comes from the event loop.
    void pingAsyncLikePing_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("ttl");
        QTest::addColumn<int>("timeout");
        QTest::newRow("answered") << q(lab::TargetIp) << 64 << 3000;
        QTest::newRow("loopback, no data") << "127.0.0.1" << 64 << 3000;
        QTest::newRow("silent") << q(lab::DropIp) << 64 << 300;
        QTest::newRow("TTL expired at router 3") << q(lab::TargetIp) << 3 << 3000;
        QTest::newRow("host unreachable") << q(lab::UnreachableIp) << 64 << 6000;
        QTest::newRow("refused TTL") << q(lab::TargetIp) << 256 << 3000;
    }
    void pingAsyncLikePing()
    {
        QFETCH(QString, address);
        QFETCH(int, ttl);
        QFETCH(int, timeout);
        TICMP blocking, async;
        Recorder rb, ra;
        rb.attach(blocking);
        ra.attach(async);
        for (TICMP* t : {&blocking, &async}) {
            t->SetAddress(address.toStdString());
            t->SetTTL(ttl);
            t->SetTimeout(timeout);
            t->SetSize(address == "127.0.0.1" ? 0 : 64);
        }
        const int replies = blocking.Ping();
        QVERIFY(async.PingAsync());
        QCOMPARE(ra.events, QStringList{"request"}); // the reply comes later
        QVERIFY(async.PingPending());
        QTRY_COMPARE_WITH_TIMEOUT(ra.events.size(), 2, timeout + 2000);
        QCOMPARE(ra.events, rb.events);
        QCOMPARE(ra.events.back(), "reply:" + QString::number(replies));
        QVERIFY(ra.senders[1] == &async);
        QVERIFY(!async.PingPending());
        QCOMPARE(async.LastError(), blocking.LastError());
        QCOMPARE(async.ErrorString(), blocking.ErrorString());
        const ICMP_ECHO_REPLY a = async.Reply(), b = blocking.Reply();
        QCOMPARE(dotted(a.Address), dotted(b.Address));
        QCOMPARE(a.Status, b.Status);
        QCOMPARE(a.DataSize, b.DataSize);
        QCOMPARE(a.Options.Ttl, b.Options.Ttl);
        QCOMPARE(std::int64_t(a.RoundTripTime), async.RoundTripMicroseconds() / 1000);
        QVERIFY(async.RoundTripMicroseconds() < std::int64_t(timeout) * 1000);
        QCOMPARE(a.RoundTripTime == 0 && async.RoundTripMicroseconds() == 0, replies == 0);
    }

    // What ends inside the call: no address, no buffer. Nothing is left pending.
    void pingAsyncEndsInsideTheCall()
    {
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress("255.255.255.255");
        QVERIFY(!t.PingAsync());
        QCOMPARE(r.events, QStringList{"display:Invalid host address"});
        QCOMPARE(t.LastError(), 11018);
        // A name is not looked up here...
        r.events.clear();
        t.SetAddress(s(lab::TargetName));
        QVERIFY(!t.PingAsync());
        QCOMPARE(r.events, QStringList{"display:Invalid host address"});
        QVERIFY(!t.AddressResolved());
        // ...but one that Ping resolved is used.
        QCOMPARE(t.Ping(), 1);
        r.events.clear();
        QVERIFY(t.PingAsync());
        QTRY_COMPARE_WITH_TIMEOUT(r.events, (QStringList{"request", "reply:1"}), 5000);
        QCOMPARE(dotted(t.Reply().Address), q(lab::TargetIp));
        r.events.clear();
        t.SetSize(-1);
        QVERIFY_THROWS_EXCEPTION(EOutOfMemory, t.PingAsync());
        QVERIFY(r.events.isEmpty());
        QVERIFY(!t.PingPending());
    }

    // Cancelled, replaced or destroyed while pending: nothing of that request is reported.
    void pingAsyncCancelled()
    {
        TICMP t, sentinel;
        Recorder r, rs;
        r.attach(t);
        rs.attach(sentinel);
        t.SetAddress(s(lab::DropIp));
        t.SetTimeout(300);
        QVERIFY(t.PingAsync());
        t.CancelPing();
        QVERIFY(!t.PingPending());
        t.CancelPing(); // nothing pending: nothing happens
        // A second request replaces a pending one.
        QVERIFY(t.PingAsync());
        t.SetAddress("127.0.0.1");
        QVERIFY(t.PingAsync());
        {
            TICMP doomed;
            Recorder rd;
            rd.attach(doomed);
            doomed.SetAddress(s(lab::DropIp));
            doomed.SetTimeout(200);
            QVERIFY(doomed.PingAsync());
            doomed.SetOnEchoReply([](QObject*, int) { QFAIL("a destroyed TICMP reported"); });
        }
        sentinel.SetAddress(s(lab::DropIp));
        sentinel.SetTimeout(600); // ends after anything of the others could have come
        QVERIFY(sentinel.PingAsync());
        QTRY_COMPARE_WITH_TIMEOUT(rs.events.size(), 2, 5000);
        QCOMPARE(r.events, (QStringList{"request", "request", "request", "reply:1"}));
        QCOMPARE(dotted(t.Reply().Address), QStringLiteral("127.0.0.1"));
    }

    // The trace pattern on the event loop: the next probe starts in the reply handler.
    void pingAsyncFromReplyHandler()
    {
        TICMP t;
        t.SetAddress(s(lab::TargetIp));
        t.SetTimeout(3000);
        t.SetTTL(1);
        QStringList hops;
        t.SetOnEchoReply([&](QObject*, int n) {
            const QString from = dotted(t.Reply().Address);
            hops << from;
            if (n == 1 && from != q(lab::TargetIp) && t.TTL() < 30) {
                t.SetTTL(t.TTL() + 1);
                t.PingAsync();
            }
        });
        QVERIFY(t.PingAsync());
        QTRY_COMPARE_WITH_TIMEOUT(hops.size(), lab::TargetHops, 20000);
        QCOMPARE(hops, route() << q(lab::TargetIp));
    }

    // IPv6 hosts through both forms of the request: the reply's address in ReplyFrom (the
    // record's IPv4 Address stays 0), the hop limit as TTL, ICMPv6 errors as the IPv4 status
    // numbers and texts.
    void ipv6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("ttl");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("replies");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("replyTtl"); // -1: not checked
        QTest::newRow("answering") << q(lab::V6TargetIp) << 64 << 3000 << 1 << 0 << q(lab::V6TargetIp)
                                   << 64 - lab::RouterCount;
        QTest::newRow("loopback") << "::1" << 64 << 3000 << 1 << 0 << "::1" << 64;
        QTest::newRow("loopback in brackets") << "[::1]" << 64 << 3000 << 1 << 0 << "::1" << 64;
        QTest::newRow("dropping host") << q(lab::V6DropIp) << 64 << 300 << 0 << 11010 << "::" << -1;
        QTest::newRow("no host behind the last router")
            << q(lab::V6UnreachableIp) << 64 << 8000 << 1 << 11003 << q(lab::V6RouterIps.back()) << -1;
        QTest::newRow("hop limit 3") << q(lab::V6TargetIp) << 3 << 3000 << 1 << 11013 << "router 3" << -1;
        QTest::newRow("hop limit 0 (TTL 256) is refused") << q(lab::V6TargetIp) << 256 << 3000 << 0 << 11007
                                                          << "::" << -1;
    }
    void ipv6()
    {
        QFETCH(QString, address);
        QFETCH(int, ttl);
        QFETCH(int, timeout);
        QFETCH(int, replies);
        QFETCH(int, error);
        QFETCH(QString, from);
        QFETCH(int, replyTtl);
        if (from == "router 3")
            from = ::route(datagram, true)[2];
        TICMP blocking, async;
        Recorder rb, ra;
        rb.attach(blocking);
        ra.attach(async);
        for (TICMP* t : {&blocking, &async}) {
            t->SetAddress(address.toStdString());
            t->SetTTL(ttl);
            t->SetTimeout(timeout);
            t->SetSize(64);
        }
        QCOMPARE(blocking.Ping(), replies);
        QVERIFY(async.PingAsync());
        QTRY_COMPARE_WITH_TIMEOUT(ra.events.size(), 2, timeout + 2000);
        QCOMPARE(rb.events, (QStringList{"request", "reply:" + QString::number(replies)}));
        QCOMPARE(ra.events, rb.events);
        for (TICMP* t : {&blocking, &async}) {
            QCOMPARE(t->LastError(), error);
            QCOMPARE(dotted(t->ReplyFrom()), from);
            const ICMP_ECHO_REPLY reply = t->Reply();
            QCOMPARE(reply.Address, 0u);
            QCOMPARE(int(reply.Status), replies ? error : 0);
            QCOMPARE(int(reply.DataSize), replies && error == 0 ? 64 : 0);
            if (replyTtl >= 0)
                QCOMPARE(int(reply.Options.Ttl), replyTtl);
            QCOMPARE(QString::fromStdString(t->HostIP()), dotted(*netaddr::ParseAddress(address.toStdString())));
            QCOMPARE(QString::fromStdString(t->HostName()), address);
        }
        QCOMPARE(blocking.SocketMode(netaddr::Family::V6), datagram ? echo::SocketMode::Datagram : echo::SocketMode::Raw);
    }

    // The trace pattern over IPv6: each router answers its hop limit with its own address.
    void ipv6RoutersAnswerEachHopLimit()
    {
        TICMP t;
        t.SetAddress(s(lab::V6TargetIp));
        t.SetTimeout(3000);
        t.SetTTL(1);
        QStringList hops;
        t.SetOnEchoReply([&](QObject*, int n) {
            const QString from = dotted(t.ReplyFrom());
            hops << from;
            if (n == 1 && from != q(lab::V6TargetIp) && t.TTL() < 30) {
                t.SetTTL(t.TTL() + 1);
                t.PingAsync();
            }
        });
        QVERIFY(t.PingAsync());
        QTRY_COMPARE_WITH_TIMEOUT(hops.size(), lab::TargetHops, 20000);
        QCOMPARE(hops, ::route(datagram, true) << q(lab::V6TargetIp));
    }

    // Names of either family; where a name has both, the preference chooses.
    void ipv6Names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("preferIPv6");
        QTest::addColumn<QString>("ip");
        QTest::newRow("AAAA only") << q(lab::V6OnlyName) << false << q(lab::V6OnlyIp);
        QTest::newRow("both, IPv4 first") << q(lab::DualName) << false << q(lab::DualIp4);
        QTest::newRow("both, IPv6 preferred") << q(lab::DualName) << true << q(lab::DualIp6);
        QTest::newRow("A only, IPv6 preferred") << q(lab::TargetName) << true << q(lab::TargetIp);
    }
    void ipv6Names()
    {
        QFETCH(QString, name);
        QFETCH(bool, preferIPv6);
        QFETCH(QString, ip);
        TICMP t;
        t.SetPreferIPv6(preferIPv6);
        t.SetAddress(name.toStdString());
        QCOMPARE(t.Ping(), 1);
        QCOMPARE(QString::fromStdString(t.HostIP()), ip);
        QCOMPARE(dotted(t.ReplyFrom()), ip);
        QCOMPARE(t.LastError(), 0);
        // Changing the preference resolves again.
        t.SetPreferIPv6(!preferIPv6);
        QVERIFY(!t.AddressResolved());
    }

    // Texts meant as IPv6 that are none: the failure of a name that doesn't resolve.
    void ipv6BadTexts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("malformed") << "2001:db8::1::2";
        QTest::newRow("bracket unclosed") << "[::1";
        QTest::newRow("no such zone") << "fe80::1%nope";
    }
    void ipv6BadTexts()
    {
        QFETCH(QString, address);
        TICMP t;
        Recorder r;
        r.attach(t);
        t.SetAddress(address.toStdString());
        QCOMPARE(t.Ping(), 0);
        QCOMPARE(r.events, (QStringList{"display:Unable to resolve " + address, "display:Invalid host address"}));
        QCOMPARE(t.LastError(), 11018);
        r.events.clear();
        QVERIFY(!t.PingAsync());
        QCOMPARE(r.events, QStringList{"display:Invalid host address"});
    }

    // Each family has its own socket, opened when first needed: IPv4 requests never open
    // an ICMPv6 socket.
    void familiesOpenTheirOwnSockets()
    {
        const int before = openIcmp6Sockets();
        TICMP t;
        t.SetAddress("127.0.0.1");
        QCOMPARE(t.Ping(), 1);
        QVERIFY(t.PingAsync());
        QTRY_VERIFY(!t.PingPending());
        QCOMPARE(openIcmp6Sockets(), before);
        t.SetAddress("::1");
        QCOMPARE(t.Ping(), 1);
        QCOMPARE(openIcmp6Sockets(), before + 1);
        QVERIFY(t.PingAsync());
        QTRY_VERIFY(!t.PingPending());
        QCOMPARE(openIcmp6Sockets(), before + 2); // the blocking one and the service's
        QCOMPARE(dotted(t.ReplyFrom()), QStringLiteral("::1"));
    }

    void handlerExceptionLeavesPing()
    {
        TICMP t;
        t.SetAddress("127.0.0.1");
        t.SetOnEchoReply([](QObject*, int) { throw platform::Exception("from the handler"); });
        try {
            t.Ping();
            QFAIL("no exception");
        } catch (const platform::Exception& e) {
            QCOMPARE(QString(e.what()), QStringLiteral("from the handler"));
        }
        QCOMPARE(t.LastError(), 0); // the request itself completed
    }
};

QTEST_GUILESS_MAIN(TestIcmpLab)
#include "test_icmp_lab.moc"
