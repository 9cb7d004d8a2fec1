// The asynchronous resolver against a name server that never answers (run in qm-cslow):
// the owner's thread never waits, cancelled lookups stay silent, the failure maps to the
// temporary-failure number.
#include <QtTest>

#include "netaddr/async_resolver.h"
#include "tests/lab/lab_hosts.h"

#include <QDir>
#include <QProcess>

#include <arpa/inet.h>

#include <map>
#include <memory>
#include <set>

using namespace netaddr;

namespace {
const std::string Name(lab::TargetName);
constexpr int LookupMs = lab::DeadDnsTimeoutSeconds * 1000;

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}
} // namespace

class TestResolverSlow : public QObject {
    Q_OBJECT
    int baseThreads = 0;

private slots:
    void initTestCase() { baseThreads = threadCount(); }
    void timesOutAsTemporaryFailure()
    {
        AsyncResolver resolver;
        QElapsedTimer clock;
        clock.start();
        std::optional<int> error;
        const auto h = resolver.start(Name, [&](auto, const LookupResult& r) { error = r.error; });
        QVERIFY(clock.elapsed() < LookupMs / 4); // start() returns at once, far before the server would time out
        QVERIFY(resolver.pending(h));
        QTRY_VERIFY_WITH_TIMEOUT(error.has_value(), LookupMs * 4);
        QCOMPARE(*error, int(WSATRY_AGAIN));
        QVERIFY(clock.elapsed() >= LookupMs / 2); // it really went to the silent server
    }

    // The event loop keeps running while lookups wait; cancelled and replaced ones never
    // call back, the one left pending does.
    void cancelAndReplaceWhilePending()
    {
        AsyncResolver resolver;
        int cancelled = 0, replaced = 0, kept = 0, ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(20);
        const auto a = resolver.start(Name, [&](auto, const LookupResult&) { ++cancelled; });
        const auto b = resolver.start(Name, [&](auto, const LookupResult&) { ++replaced; });
        QTest::qWait(200);
        QVERIFY(resolver.cancel(a));
        QVERIFY(resolver.cancel(b)); // what a component does when a new lookup replaces one
        const auto c = resolver.start(Name, [&](auto, const LookupResult&) { ++kept; });
        QTRY_COMPARE_WITH_TIMEOUT(kept, 1, LookupMs * 4);
        QVERIFY(!resolver.pending(c));
        QVERIFY(ticks > LookupMs / 20 / 4); // the loop was never blocked for long
        QCOMPARE(cancelled, 0);
        QCOMPARE(replaced, 0);
    }

    // A reverse lookup that waits for the silent name server: temporary failure, and a
    // cancel meanwhile keeps it silent.
    void reverseTimesOutOrIsCancelled()
    {
        AsyncResolver resolver;
        std::optional<ReverseResult> got, cancelled;
        const auto address = inet_addr(lab::TargetIp.data());
        const auto h = resolver.reverse(address, [&](auto, const ReverseResult& r) { got = r; });
        const auto c = resolver.reverse(address, [&](auto, const ReverseResult& r) { cancelled = r; });
        QVERIFY(resolver.pending(h) && resolver.pending(c));
        QVERIFY(resolver.cancel(c));
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), LookupMs * 4);
        QCOMPARE(got->error, int(WSATRY_AGAIN));
        QVERIFY(got->name.empty());
        QTest::qWait(200);
        QVERIFY(!cancelled.has_value());
    }

    // Names that wait for the silent server hold every thread; what comes after them waits
    // in the queue, and a cancel takes it out at once. Once the threads are free the queue is
    // served in order: every lookup left delivered once, no cancelled one ever, and never a
    // thread beyond the pool's.
    void queueBehindBlockedThreads()
    {
        constexpr int Max = AsyncResolver::MaxThreads;
        // Earlier tests' cancelled lookups may still wait for the server on their threads.
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), baseThreads, LookupMs * 2);
        const int base = baseThreads;
        AsyncResolver resolver;
        int most = base;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] { most = std::max(most, threadCount()); });
        sampler.start(5);
        std::map<AsyncResolver::Handle, int> deliveries;
        std::map<AsyncResolver::Handle, int> errors;
        const auto record = [&](AsyncResolver::Handle h, const LookupResult& r) {
            ++deliveries[h];
            errors[h] = r.error;
        };
        QElapsedTimer clock;
        clock.start();
        std::vector<AsyncResolver::Handle> names;
        for (int i = 0; i < Max + 2; ++i)
            names.push_back(resolver.start(Name, record));
        QTRY_COMPARE(resolver.queued(), std::size_t(2)); // the first Max are in getaddrinfo
        std::vector<AsyncResolver::Handle> literals;
        for (int i = 0; i < 200; ++i)
            literals.push_back(resolver.start("127.0.0." + std::to_string(i + 1), record));
        QCOMPARE(resolver.queued(), std::size_t(202)); // nothing moves while the threads wait
        std::set<AsyncResolver::Handle> cancelled;
        for (int i = 0; i < 200; i += 2) {
            QVERIFY(resolver.cancel(literals[i]));
            cancelled.insert(literals[i]);
        }
        QCOMPARE(resolver.queued(), std::size_t(102));
        QVERIFY(resolver.cancel(names[Max])); // a queued name
        cancelled.insert(names[Max]);
        QCOMPARE(resolver.queued(), std::size_t(101));
        QVERIFY(resolver.cancel(names[0])); // a running one: its result is dropped later
        cancelled.insert(names[0]);
        QCOMPARE(resolver.queued(), std::size_t(101));
        QVERIFY2(clock.elapsed() < LookupMs / 2, "the threads were free before the queue was checked");

        // The blocked names end, then the last name and the literals share the threads.
        QTRY_COMPARE_WITH_TIMEOUT(deliveries.size(), std::size_t(Max - 1 + 1 + 100), LookupMs * 4);
        QTest::qWait(200);
        sampler.stop();
        QCOMPARE(deliveries.size(), std::size_t(Max + 100));
        for (const auto& [h, n] : deliveries) {
            QCOMPARE(n, 1);
            QVERIFY(!cancelled.count(h));
        }
        for (int i = 1; i < Max; ++i)
            QCOMPARE(errors[names[i]], int(WSATRY_AGAIN));
        QCOMPARE(errors[names[Max + 1]], int(WSATRY_AGAIN));
        for (int i = 1; i < 200; i += 2)
            QCOMPARE(errors[literals[i]], 0);
        QVERIFY2(most <= base + Max, qPrintable(QString::number(most - base)));
        QCOMPARE(resolver.queued(), std::size_t(0));
        // Idle workers wait a while for more, then end with the resolver still there.
        QCOMPARE(threadCount(), base + Max);
        QElapsedTimer idle;
        idle.start();
        QTRY_COMPARE_WITH_TIMEOUT(threadCount(), base, AsyncResolver::IdleThreadMs + 2000);
        QVERIFY2(idle.elapsed() >= AsyncResolver::IdleThreadMs - 500, qPrintable(QString::number(idle.elapsed())));
    }

    // A process that ends while the resolver's threads wait for the silent server ends at
    // once: after destroying the resolver, or by exit() with the resolver still alive.
    void processExitDoesNotWait_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("resolver destroyed, main returns") << "return";
        QTest::newRow("exit() with the resolver alive") << "exit";
    }
    void processExitDoesNotWait()
    {
        QFETCH(QString, how);
        QProcess helper;
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        QElapsedTimer clock;
        clock.start();
        helper.start(QStringLiteral(QUILLOMAT_RESOLVER_EXIT_HELPER), {QString::fromStdString(Name), how});
        QVERIFY(helper.waitForFinished(LookupMs * 4));
        QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
        QCOMPARE(helper.exitCode(), 0);
        QVERIFY2(clock.elapsed() < 300 + LookupMs / 2, qPrintable(QString::number(clock.elapsed())));
    }

    void destroyDoesNotWait()
    {
        int calls = 0;
        auto resolver = std::make_unique<AsyncResolver>();
        for (int i = 0; i < 3; ++i)
            resolver->start(Name, [&](auto, const LookupResult&) { ++calls; });
        QTest::qWait(100);
        QElapsedTimer clock;
        clock.start();
        resolver.reset();
        QVERIFY2(clock.elapsed() < LookupMs / 4, "the destructor waited for a lookup");
        // The workers end after the destruction and must find nothing to call.
        QTest::qWait(LookupMs + 1000);
        QCOMPARE(calls, 0);
    }
};

QTEST_GUILESS_MAIN(TestResolverSlow)
#include "test_resolver_slow.moc"
