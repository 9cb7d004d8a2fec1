#include <QtTest>

#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/hires_timer.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using platform::THiResTimer;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {
// Start and end times of each tick, written on the timer's thread.
struct TickLog {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> ticks;
    size_t size()
    {
        std::lock_guard lock(mutex);
        return ticks.size();
    }
    auto copy()
    {
        std::lock_guard lock(mutex);
        return ticks;
    }
};
long long ms(Clock::duration d)
{
    return std::chrono::duration_cast<milliseconds>(d).count();
}
} // namespace

class TestHiResTimer : public QObject {
    Q_OBJECT
private slots:
    void ticksOnItsOwnThreadAfterOneInterval()
    {
        THiResTimer timer;
        QCOMPARE(timer.Interval(), 100);
        QVERIFY(!timer.Enabled());
        std::atomic<bool> onMain{false};
        std::atomic<QObject*> sender{nullptr};
        TickLog log;
        const auto mainId = std::this_thread::get_id();
        timer.OnTimer = [&](QObject* s) {
            onMain = std::this_thread::get_id() == mainId || !timer.InTimerThread();
            sender = s;
            std::lock_guard lock(log.mutex);
            log.ticks.emplace_back(Clock::now(), Clock::now());
        };
        timer.setInterval(150);
        const auto enabledAt = Clock::now();
        timer.setEnabled(true);
        QVERIFY(timer.Enabled());
        QTRY_VERIFY_WITH_TIMEOUT(log.size() >= 3, 5000);
        timer.setEnabled(false);
        QVERIFY(!onMain);
        QCOMPARE(sender.load(), static_cast<QObject*>(&timer));
        auto ticks = log.copy();
        QVERIFY2(ms(ticks[0].first - enabledAt) >= 145,
                 qPrintable(QString("first tick after %1 ms").arg(ms(ticks[0].first - enabledAt))));
        // No tick starts after Enabled went false.
        const auto count = log.size();
        QTest::qWait(400);
        QCOMPARE(log.size(), count);
    }

    void enablingARunningTimerKeepsItsRhythm()
    {
        THiResTimer timer;
        TickLog log;
        timer.OnTimer = [&](QObject*) {
            std::lock_guard lock(log.mutex);
            log.ticks.emplace_back(Clock::now(), Clock::now());
        };
        timer.setInterval(400);
        const auto enabledAt = Clock::now();
        timer.setEnabled(true);
        QTest::qWait(250);
        timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(log.size() >= 1, 5000);
        timer.Shutdown();
        // A restart would have put the first tick 650 ms after enabling.
        const auto first = ms(log.copy()[0].first - enabledAt);
        QVERIFY2(first < 600, qPrintable(QString("first tick after %1 ms").arg(first)));
    }

    void ticksThatFallDueDuringATickMergeIntoOne()
    {
        THiResTimer timer;
        TickLog log;
        std::atomic<int> calls{0};
        timer.OnTimer = [&](QObject*) {
            const auto start = Clock::now();
            // The first tick outlasts five intervals.
            if (calls++ == 0)
                std::this_thread::sleep_for(milliseconds(1100));
            std::lock_guard lock(log.mutex);
            log.ticks.emplace_back(start, Clock::now());
        };
        timer.setInterval(200);
        timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(log.size() >= 3, 10000);
        timer.Shutdown();
        const auto ticks = log.copy();
        // Never two ticks at once.
        for (size_t i = 1; i < ticks.size(); ++i)
            QVERIFY(ticks[i].first >= ticks[i - 1].second);
        const auto longEnd = ticks[0].second;
        QVERIFY2(ms(ticks[1].first - longEnd) < 80,
                 qPrintable(QString("merged tick %1 ms late").arg(ms(ticks[1].first - longEnd))));
        // Queued ticks would follow at once; a merged one is followed by the next interval.
        QVERIFY2(ms(ticks[2].first - longEnd) >= 80,
                 qPrintable(QString("third tick %1 ms after the long one")
                                .arg(ms(ticks[2].first - longEnd))));
    }

    void synchronizeRunsOnTheOwnerThread()
    {
        THiResTimer timer;
        std::atomic<bool> ranOnMain{false};
        std::atomic<bool> returned{false};
        std::atomic<bool> errorSeen{false};
        const auto mainId = std::this_thread::get_id();
        timer.OnTimer = [&](QObject*) {
            timer.setEnabled(false);
            returned = timer.Synchronize([&] { ranOnMain = std::this_thread::get_id() == mainId; });
            try {
                timer.Synchronize([] { throw std::runtime_error("from main"); });
            } catch (const std::runtime_error& e) {
                errorSeen = std::string(e.what()) == "from main";
            }
        };
        timer.setInterval(20);
        timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(errorSeen, 5000);
        QVERIFY(returned);
        QVERIFY(ranOnMain);
        // On the owner's thread it runs at once.
        bool direct = false;
        QVERIFY(timer.Synchronize([&] { direct = true; }));
        QVERIFY(direct);
    }

    // The main thread destroys the timer while a tick waits for the main thread.
    void destroyingWhileATickWaitsForTheMainThread()
    {
        auto timer = std::make_unique<THiResTimer>();
        QSemaphore entered;
        std::atomic<int> result{-1};
        std::atomic<bool> ran{false};
        timer->OnTimer = [&, t = timer.get()](QObject*) {
            entered.release();
            result = t->Synchronize([&] { ran = true; }) ? 1 : 0;
        };
        timer->setInterval(20);
        timer->setEnabled(true);
        QVERIFY(entered.tryAcquire(1, 5000)); // no event processing from here on
        std::this_thread::sleep_for(milliseconds(50));
        const auto before = Clock::now();
        timer.reset();
        QVERIFY(ms(Clock::now() - before) < 2000);
        QCOMPARE(result.load(), 0);
        QCoreApplication::processEvents(); // the dropped call must not run
        QVERIFY(!ran);
    }

    void shutdownWaitsForARunningTick()
    {
        THiResTimer timer;
        QSemaphore entered;
        std::atomic<bool> finished{false};
        timer.OnTimer = [&](QObject*) {
            entered.release();
            std::this_thread::sleep_for(milliseconds(200));
            finished = true;
        };
        timer.setInterval(10);
        timer.setEnabled(true);
        QVERIFY(entered.tryAcquire(1, 5000));
        timer.Shutdown();
        QVERIFY(finished);
        const auto ticks = timer.TickCount();
        timer.setEnabled(true); // a shut-down timer stays off
        QVERIFY(!timer.Enabled());
        QTest::qWait(100);
        QCOMPARE(timer.TickCount(), ticks);
    }

    void anErrorInATickReachesTheErrorBoxOnTheMainThread()
    {
        std::vector<std::string> messages;
        std::atomic<bool> reportedOffMain{false};
        const auto mainId = std::this_thread::get_id();
        auto previous = platform::setErrorReporter([&](const std::string& m) {
            reportedOffMain = reportedOffMain || std::this_thread::get_id() != mainId;
            messages.push_back(m);
        });
        {
            THiResTimer timer;
            timer.OnTimer = [&](QObject*) {
                timer.setEnabled(false);
                throw platform::Exception("tick failed");
            };
            timer.setInterval(10);
            timer.setEnabled(true);
            QTRY_COMPARE_WITH_TIMEOUT(messages.size(), size_t(1), 5000);
        }
        platform::setErrorReporter(previous);
        QCOMPARE(messages.front(), std::string("tick failed"));
        QVERIFY(!reportedOffMain);
    }

    void intervalBelowOneCannotBeEnabled()
    {
        THiResTimer timer;
        timer.setInterval(0);
        bool thrown = false;
        try {
            timer.setEnabled(true);
        } catch (const platform::Exception&) {
            thrown = true;
        }
        QVERIFY(thrown);
        QVERIFY(!timer.Enabled());
        timer.setResolution(60000);
        QCOMPARE(timer.Resolution(), 60000);
        timer.setInterval(5);
        timer.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(timer.TickCount() > 0, 5000);
    }
};

QTEST_GUILESS_MAIN(TestHiResTimer)
#include "test_hires_timer.moc"
