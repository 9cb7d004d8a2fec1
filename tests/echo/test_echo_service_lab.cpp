// The event-driven echo service against the lab's hosts, many requests outstanding at once.
// Registered twice: in qm-c (ICMP datagram sockets) and in qm-craw (raw sockets).
#include <QtTest>

#include "echo/echo_service.h"
#include "echo/icmp.h"
#include "platform/guard.h"
#include "tests/echo/echo_lab_support.h"

#include <atomic>
#include <map>
#include <memory>

using echo::EchoOutcome;
using echo::EchoService;

namespace {

// Every completion, by request.
struct Completions {
    std::map<EchoService::Request, std::vector<EchoOutcome>> byRequest;
    int total = 0;
    EchoService::Completion record()
    {
        return [this](EchoService::Request r, const EchoOutcome& o) {
            byRequest[r].push_back(o);
            ++total;
        };
    }
};

// What one request is expected to end with.
struct Expect {
    std::string_view to;
    int ttl = 64;
    int timeoutMs = 5000;
    int size = 64;
    int status = 0;
    QString from; // empty: no answer (a time-out)
    int replyTtl = -1; // -1: not checked
};

std::vector<std::byte> payload(int size, char fill = 'x')
{
    return std::vector<std::byte>(std::size_t(size), std::byte(fill));
}

// What the completion says against what was expected; empty when it matches.
QString mismatch(const Expect& e, const std::vector<EchoOutcome>& got)
{
    if (got.size() != 1)
        return QStringLiteral("completed %1 times").arg(got.size());
    const EchoOutcome& o = got[0];
    const QString seen = QStringLiteral("status %1, %2 replies, from %3, %4 bytes, ttl %5, %6 us")
                             .arg(o.status)
                             .arg(o.replies)
                             .arg(o.answer ? dotted(o.answer->from) : "-")
                             .arg(o.answer ? o.answer->dataSize : -1)
                             .arg(o.answer ? o.answer->ttl : -1)
                             .arg(o.roundTripMicroseconds);
    const bool answered = !e.from.isEmpty();
    if (o.status != e.status || o.replies != (answered ? 1 : 0) || bool(o.answer) != answered)
        return seen;
    if (!answered)
        return o.roundTripMicroseconds == 0 ? QString() : seen;
    if (dotted(o.answer->from) != e.from || o.answer->status != e.status
        || o.answer->dataSize != (e.status == 0 ? e.size : 0) || (e.replyTtl >= 0 && o.answer->ttl != e.replyTtl)
        || o.roundTripMicroseconds < 0 || o.roundTripMicroseconds >= std::int64_t(e.timeoutMs) * 1000)
        return seen;
    return {};
}

} // namespace

class TestEchoServiceLab : public QObject {
    Q_OBJECT
    bool datagram = false;

    std::unique_ptr<EchoService> open()
    {
        auto service = EchoService::open();
        if (service && service->mode() != (datagram ? echo::SocketMode::Datagram : echo::SocketMode::Raw))
            qWarning("unexpected socket mode");
        return service;
    }

    // Starts every request at once, waits for all to end and checks each.
    void runAll(EchoService& service, const std::vector<Expect>& expected, int waitMs)
    {
        Completions c;
        std::vector<EchoService::Request> ids;
        for (const Expect& e : expected)
            ids.push_back(service.start(addressOf(e.to), payload(e.size), e.ttl, e.timeoutMs, c.record()));
        QCOMPARE(c.total, 0); // never inside start()
        QCOMPARE(service.outstanding(), expected.size());
        QTRY_COMPARE_WITH_TIMEOUT(service.outstanding(), size_t(0), waitMs);
        QStringList wrong;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const QString m = mismatch(expected[i], c.byRequest[ids[i]]);
            if (!m.isEmpty())
                wrong << QStringLiteral("#%1 to %2 ttl %3: %4").arg(i).arg(q(expected[i].to)).arg(expected[i].ttl).arg(m);
        }
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.mid(0, 10).join('\n')));
        QCOMPARE(c.total, int(expected.size()));
    }

private slots:
    void initTestCase()
    {
        datagram = datagramAllowedHere();
        qInfo("socket mode expected here: %s", datagram ? "datagram" : "raw");
        auto service = open();
        QVERIFY(service);
        QCOMPARE(service->mode(), datagram ? echo::SocketMode::Datagram : echo::SocketMode::Raw);
    }

    // Answering, silent and unreachable hosts and expiring TTLs, all outstanding together.
    void mixedHostsAtOnce()
    {
        auto service = open();
        QVERIFY(service);
        std::vector<Expect> expected;
        const QString target = q(lab::TargetIp);
        const int targetTtl = 64 - lab::RouterCount;
        for (int i = 0; i < 20; ++i)
            expected.push_back({lab::TargetIp, 64, 5000, 7 * i, 0, target, targetTtl});
        for (int i = 0; i < 10; ++i)
            expected.push_back({lab::DropIp, 64, 1500, 64, 11010, {}});
        for (int i = 0; i < 3; ++i)
            expected.push_back({lab::UnreachableIp, 64, 8000, 64, 11003, q(lab::RouterIps.back())});
        for (int hop = 1; hop < lab::TargetHops; ++hop)
            expected.push_back({lab::TargetIp, hop, 5000, 64, 11013, route(datagram)[hop - 1]});
        for (int i = 0; i < 5; ++i)
            expected.push_back({"127.0.0.1", 64, 5000, 100 + i, 0, "127.0.0.1", 64});
        runAll(*service, expected, 15000);
    }

    // Hundreds started at once are all sent and all answered: none is lost to a full buffer.
    void hundredsAtOnce_data()
    {
        QTest::addColumn<int>("rounds");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("the subnet's 254 addresses three times") << 3 << false;
        QTest::newRow("1000 to loopback") << 1000 << true;
    }
    void hundredsAtOnce()
    {
        QFETCH(int, rounds);
        QFETCH(bool, loopback);
        auto service = open();
        QVERIFY(service);
        std::vector<std::string> addresses;
        std::vector<Expect> expected;
        for (int round = 0; round < rounds; ++round) {
            for (int host = 1; host <= (loopback ? 1 : 254); ++host)
                addresses.push_back(loopback ? "127.0.0.1" : std::string(lab::SubnetPrefix) + std::to_string(host));
        }
        for (std::size_t i = 0; i < addresses.size(); ++i)
            expected.push_back({addresses[i], 64, 5000, int(i % 97), 0, QString::fromStdString(addresses[i])});
        runAll(*service, expected, 20000);
    }

    // A refused TTL or a failed send ends the request through the event loop, not in start().
    void failuresEndLater_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("ttl");
        QTest::addColumn<int>("status");
        QTest::newRow("TTL 0") << "127.0.0.1" << 0 << 11007;
        QTest::newRow("TTL 256") << "127.0.0.1" << 256 << 11007;
        QTest::newRow("broadcast address") << "255.255.255.255" << 64 << 11018;
    }
    void failuresEndLater()
    {
        QFETCH(QString, to);
        QFETCH(int, ttl);
        QFETCH(int, status);
        RequestSniffer sniffer;
        QVERIFY(sniffer.ok());
        auto service = open();
        QVERIFY(service);
        // The failing request between two good ones, whose TTL must still be right.
        const QByteArray marker = "failure-marker-" + QByteArray::number(QRandomGenerator::global()->generate());
        const std::span<const std::byte> data(reinterpret_cast<const std::byte*>(marker.data()), std::size_t(marker.size()));
        Completions c;
        const auto before = service->start(addressOf("127.0.0.1"), data, 7, 2000, c.record());
        const auto failing = service->start(inet_addr(to.toLatin1().constData()), data, ttl, 2000, c.record());
        const auto after = service->start(addressOf("127.0.0.1"), data, 9, 2000, c.record());
        QCOMPARE(c.total, 0);
        QTRY_COMPARE_WITH_TIMEOUT(service->outstanding(), size_t(0), 5000);
        QCOMPARE(c.byRequest[failing].size(), size_t(1));
        const EchoOutcome& o = c.byRequest[failing][0];
        QCOMPARE(o.status, status);
        QCOMPARE(o.replies, 0);
        QVERIFY(!o.answer);
        for (auto good : {before, after}) {
            QCOMPARE(c.byRequest[good].size(), size_t(1));
            QCOMPARE(c.byRequest[good][0].status, 0);
        }
        // On the wire: the two good requests with their own TTLs, nothing of the failed one.
        QList<int> ttls;
        while (const auto seen = sniffer.next(300)) {
            if (seen->second == marker)
                ttls << seen->first;
        }
        QCOMPARE(ttls, (QList<int>{7, 9}));
    }

    // A cancelled request is never reported: before it was sent, while it waits for its
    // answer, and when its answer is already in the socket (cancelled from the completion
    // of a request sent with it: loopback answers arrive while the send still runs).
    void cancel_data()
    {
        QTest::addColumn<bool>("all");
        QTest::newRow("one by one") << false;
        QTest::newRow("cancelAll") << true;
    }
    void cancel()
    {
        QFETCH(bool, all);
        auto service = open();
        QVERIFY(service);
        Completions c;
        std::vector<EchoService::Request> loop;
        auto record = c.record();
        for (int i = 0; i < 10; ++i) {
            loop.push_back(service->start(addressOf("127.0.0.1"), payload(64), 64, 2000,
                                          [&, record](EchoService::Request r, const EchoOutcome& o) {
                                              record(r, o);
                                              if (all) {
                                                  service->cancelAll();
                                                  return;
                                              }
                                              for (auto other : loop) {
                                                  if (other != r)
                                                      service->cancel(other);
                                              }
                                          }));
        }
        QTRY_COMPARE_WITH_TIMEOUT(c.total, 1, 5000);
        QCOMPARE(service->outstanding(), size_t(0));

        // Cancelled before its send, and while waiting for an answer that never comes.
        const auto unsent = service->start(addressOf(lab::TargetIp), payload(64), 64, 2000, c.record());
        QVERIFY(service->cancel(unsent));
        QVERIFY(!service->cancel(unsent));
        QVERIFY(!service->cancel(loop.back()));
        const auto silent = service->start(addressOf(lab::DropIp), payload(64), 64, 300, c.record());
        // Requests go out in order: once this one is answered, the silent one was sent.
        const auto marker = service->start(addressOf("127.0.0.1"), payload(64), 64, 2000, c.record());
        QTRY_COMPARE_WITH_TIMEOUT(c.byRequest[marker].size(), size_t(1), 5000);
        QVERIFY(service->cancel(silent));
        // A request started after them ends after anything of theirs could have come.
        const auto sentinel = service->start(addressOf(lab::DropIp), payload(64), 64, 600, c.record());
        QTRY_COMPARE_WITH_TIMEOUT(c.byRequest[sentinel].size(), size_t(1), 5000);
        QCOMPARE(c.total, 3);
        QVERIFY(!c.byRequest.contains(unsent) && !c.byRequest.contains(silent));
    }

    // The trace pattern: each next request is started from the completion of the last.
    void startFromCompletion()
    {
        auto service = open();
        QVERIFY(service);
        QStringList hops;
        std::function<void(int)> probe = [&](int ttl) {
            service->start(addressOf(lab::TargetIp), payload(64), ttl, 3000,
                           [&, ttl](EchoService::Request, const EchoOutcome& o) {
                               hops << (o.answer ? dotted(o.answer->from) : "*");
                               if (o.status == 11013 && ttl < 30)
                                   probe(ttl + 1);
                           });
        };
        probe(1);
        QTRY_COMPARE_WITH_TIMEOUT(hops.size(), lab::TargetHops, 20000);
        QCOMPARE(hops, route(datagram) << q(lab::TargetIp));
        QCOMPARE(service->outstanding(), size_t(0));
    }

    // IPv6 beside IPv4 on one service: answering, silent and unreachable hosts and expiring
    // hop limits of both families, all outstanding together, each matched to its request.
    void bothFamiliesAtOnce()
    {
        auto service = open();
        QVERIFY(service);
        std::vector<Expect> expected;
        const int targetTtl = 64 - lab::RouterCount;
        for (int i = 0; i < 20; ++i) {
            expected.push_back({lab::TargetIp, 64, 5000, 7 * i, 0, q(lab::TargetIp), targetTtl});
            expected.push_back({lab::V6TargetIp, 64, 5000, 7 * i + 1, 0, q(lab::V6TargetIp), targetTtl});
        }
        for (int i = 0; i < 10; ++i)
            expected.push_back({lab::V6DropIp, 64, 1500, 64, 11010, {}});
        for (int i = 0; i < 3; ++i)
            expected.push_back({lab::V6UnreachableIp, 64, 8000, 64, 11003, q(lab::V6RouterIps.back())});
        for (int hop = 1; hop < lab::TargetHops; ++hop) {
            expected.push_back({lab::V6TargetIp, hop, 5000, 64, 11013, route(datagram, true)[hop - 1]});
            expected.push_back({lab::TargetIp, hop, 5000, 64, 11013, route(datagram)[hop - 1]});
        }
        for (int i = 0; i < 5; ++i)
            expected.push_back({"::1", 64, 5000, 100 + i, 0, "::1", 64});
        runAll(*service, expected, 15000);
        QCOMPARE(service->mode(netaddr::Family::V6), datagram ? echo::SocketMode::Datagram : echo::SocketMode::Raw);
    }

    // Hundreds of IPv6 requests at once, none lost.
    void hundredsOfIPv6AtOnce()
    {
        auto service = open();
        QVERIFY(service);
        std::vector<Expect> expected;
        for (int round = 0; round < 60; ++round)
            for (auto ip : lab::V6TargetIps)
                expected.push_back({ip, 64, 5000, round % 97, 0, q(ip)});
        for (int i = 0; i < 500; ++i)
            expected.push_back({"::1", 64, 5000, i % 61, 0, "::1"});
        runAll(*service, expected, 20000);
    }

    // Refused before they leave: completed later, with their status, as for IPv4.
    void ipv6FailuresEndLater_data()
    {
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("ttl");
        QTest::addColumn<int>("status");
        QTest::newRow("hop limit 0") << "::1" << 0 << 11007;
        QTest::newRow("hop limit 256") << "::1" << 256 << 11007;
        QTest::newRow("link-local without its zone") << "fe80::1" << 64 << 11018;
    }
    void ipv6FailuresEndLater()
    {
        QFETCH(QString, to);
        QFETCH(int, ttl);
        QFETCH(int, status);
        auto service = open();
        QVERIFY(service);
        Completions c;
        const auto good = service->start(addressOf("::1"), payload(8), 64, 2000, c.record());
        const auto failing = service->start(addressOf(to.toStdString()), payload(8), ttl, 2000, c.record());
        QCOMPARE(c.total, 0);
        QTRY_COMPARE_WITH_TIMEOUT(service->outstanding(), size_t(0), 5000);
        QCOMPARE(c.byRequest[failing].size(), size_t(1));
        QCOMPARE(c.byRequest[failing][0].status, status);
        QVERIFY(!c.byRequest[failing][0].answer);
        QCOMPARE(c.byRequest[good].size(), size_t(1));
        QCOMPARE(c.byRequest[good][0].status, 0);
    }

    // A completion that throws goes to the error box; the others are still reported.
    void throwingCompletion()
    {
        std::vector<std::string> box;
        const auto previous = platform::setErrorReporter([&](const std::string& m) { box.push_back(m); });
        auto service = open();
        QVERIFY(service);
        Completions c;
        for (int i = 0; i < 3; ++i)
            service->start(addressOf("127.0.0.1"), payload(8), 64, 2000, [&](EchoService::Request r, const EchoOutcome& o) {
                c.record()(r, o);
                throw platform::Exception("completion failed");
            });
        QTRY_COMPARE_WITH_TIMEOUT(c.total, 3, 5000);
        platform::setErrorReporter(previous);
        QCOMPARE(box, std::vector<std::string>(3, "completion failed"));
    }

    // Destroyed with requests outstanding: none of them is reported, nothing breaks.
    void destroyedWithRequestsOutstanding()
    {
        Completions c;
        auto doomed = open();
        QVERIFY(doomed);
        doomed->start(addressOf(lab::DropIp), payload(64), 64, 200, c.record());
        const auto marker = doomed->start(addressOf("127.0.0.1"), payload(64), 64, 2000, c.record());
        QTRY_COMPARE_WITH_TIMEOUT(c.byRequest[marker].size(), size_t(1), 5000); // the first was sent by now
        doomed.reset();
        auto other = open();
        QVERIFY(other);
        const auto sentinel = other->start(addressOf(lab::DropIp), payload(64), 64, 400, c.record());
        QTRY_COMPARE_WITH_TIMEOUT(c.byRequest[sentinel].size(), size_t(1), 5000);
        QCOMPARE(c.total, 2);
    }

    // Other pingers flood the same host meanwhile (and get router errors quoting it): every
    // request still gets its own answer. The sizes tell the answers apart; none is the
    // flood's 56 bytes.
    void othersFloodingTheSameHost()
    {
        ForeignPinger flood(ForeignPinger::flood(lab::TargetIp), true);
        ForeignPinger expiring({"-c", "10000", "-t", "5", q(lab::TargetIp)});
        QVERIFY(flood.running() && expiring.running());

        std::atomic<int> blockingWrong{0};
        std::thread blocking([&] {
            TICMP t;
            t.SetAddress(std::string(lab::TargetIp));
            t.SetSize(300);
            t.SetTimeout(3000);
            for (int i = 0; i < 100; ++i) {
                if (t.Ping() != 1 || t.Reply().DataSize != 300 || dotted(t.Reply().Address) != q(lab::TargetIp))
                    ++blockingWrong;
            }
        });

        auto service = open();
        QVERIFY(service);
        std::vector<Expect> expected;
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 100; ++i)
                expected.push_back({lab::TargetIp, 64, 5000, 57 + i * 2, 0, q(lab::TargetIp), 64 - lab::RouterCount});
            for (int i = 0; i < 20; ++i)
                expected.push_back({lab::TargetIp, 5, 5000, 57 + i, 11013, q(lab::RouterIps[4])});
            runAll(*service, expected, 20000);
            expected.clear();
        }
        blocking.join();
        QVERIFY(flood.running() && expiring.running()); // the traffic really ran meanwhile
        QCOMPARE(blockingWrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestEchoServiceLab)
#include "test_echo_service_lab.moc"
