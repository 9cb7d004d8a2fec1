// TPing in qm-cslow, whose name server never answers: the event loop runs on while a
// lookup waits, and cancelling, replacing and destroying never wait for it.
#include <QtTest>

#include "echo/ping.h"
#include "tests/lab/lab_hosts.h"

#include <memory>

namespace {
const std::string Name(lab::TargetName);
constexpr int LookupMs = lab::DeadDnsTimeoutSeconds * 1000;
} // namespace

class TestPingSlow : public QObject {
    Q_OBJECT
private slots:
    void slowLookupFailsWithoutBlocking()
    {
        TPing ping;
        std::vector<int> done;
        ping.SetOnDnsLookupDone([&](QObject*, std::uint16_t e) { done.push_back(e); });
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        QElapsedTimer clock;
        clock.start();
        ping.DnsLookup(Name);
        QVERIFY(clock.elapsed() < LookupMs / 4); // returns at once, far before the server would time out
        QTRY_COMPARE_WITH_TIMEOUT(done.size(), size_t(1), LookupMs * 4);
        QCOMPARE(done[0], 11002); // temporary failure: the server never answered
        QVERIFY(ping.DnsResult().empty());
        QVERIFY(ticks > LookupMs / 20 / 4);
    }

    void cancelAndReplaceWhilePending()
    {
        TPing ping;
        std::vector<int> done;
        ping.SetOnDnsLookupDone([&](QObject*, std::uint16_t e) { done.push_back(e); });
        ping.DnsLookup(Name);
        QTest::qWait(200);
        ping.DnsLookup(Name); // replaces the first: no event for it
        QVERIFY(done.empty());
        QTest::qWait(200);
        ping.CancelDnsLookup();
        QCOMPARE(done, std::vector<int>{10004});
        ping.DnsLookup("10.201.20.2"); // dotted text needs no server
        QTRY_COMPARE(done, (std::vector<int>{10004, 0}));
        QTest::qWait(LookupMs + 1000); // both workers have given up by now
        QCOMPARE(done, (std::vector<int>{10004, 0}));
        QCOMPARE(QString::fromStdString(ping.DnsResult()), QStringLiteral("10.201.20.2"));
    }

    void destroyWhilePendingDoesNotWait()
    {
        std::vector<int> done;
        auto ping = std::make_unique<TPing>();
        ping->SetOnDnsLookupDone([&](QObject*, std::uint16_t e) { done.push_back(e); });
        ping->DnsLookup(Name);
        QTest::qWait(100);
        QElapsedTimer clock;
        clock.start();
        ping.reset();
        QVERIFY2(clock.elapsed() < LookupMs / 4, "the destructor waited for the lookup");
        QCOMPARE(done, std::vector<int>{10004});
        QTest::qWait(LookupMs + 1000);
        QCOMPARE(done, std::vector<int>{10004});
    }
};

QTEST_GUILESS_MAIN(TestPingSlow)
#include "test_ping_slow.moc"
