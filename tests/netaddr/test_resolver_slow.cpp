// The asynchronous resolver against a name server that never answers (run in qm-cslow):
// the owner's thread never waits, cancelled lookups stay silent, the failure maps to the
// temporary-failure number.
#include <QtTest>

#include "netaddr/async_resolver.h"
#include "tests/lab/lab_hosts.h"

#include <arpa/inet.h>

#include <memory>

using namespace netaddr;

namespace {
const std::string Name(lab::TargetName);
constexpr int LookupMs = lab::DeadDnsTimeoutSeconds * 1000;
} // namespace

class TestResolverSlow : public QObject {
    Q_OBJECT
private slots:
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
