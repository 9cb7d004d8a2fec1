// The worker behind the host book: jobs off the asking thread in the order asked, answers
// back on it as events, dropped for an asker that is gone; held until released; and a
// shutdown that neither deadlocks nor leaves a setting unwritten.
#include "platform/guard.h"
#include "platform/serial_worker.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>
#include <thread>

using platform::TSerialWorker;

class TestSerialWorker : public QObject {
    Q_OBJECT

private slots:
    void answersComeInOrderOnTheAskersThread()
    {
        TSerialWorker worker;
        QObject asker;
        const auto main = std::this_thread::get_id();
        std::vector<int> answered;
        std::atomic<bool> offThread = true;
        for (int i = 0; i < 20; ++i)
            worker.post(&asker, [i, main, &offThread, &answered]() -> TSerialWorker::Answer {
                if (std::this_thread::get_id() == main)
                    offThread = false;
                return [i, &answered] { answered.push_back(i); };
            });
        QCOMPARE(worker.pending(), 20);
        QVERIFY(answered.empty()); // never within post
        QSignalSpy idle(&worker, &TSerialWorker::idle);
        QVERIFY(idle.wait(5000));
        QCOMPARE(worker.pending(), 0);
        QVERIFY(offThread);
        std::vector<int> expected(20);
        std::iota(expected.begin(), expected.end(), 0);
        QCOMPARE(answered, expected);
    }

    // An asker gone before its answer: the answer (which would touch it) never runs; the
    // asker's later jobs and the others' still do.
    void anAnswerForAnAskerThatIsGoneIsDropped()
    {
        TSerialWorker worker;
        QObject stays;
        auto goes = std::make_unique<QObject>();
        std::vector<QString> answered;
        std::mutex gate;
        std::unique_lock held(gate); // keeps the first job running until the asker is gone
        worker.post(goes.get(), [&gate]() -> TSerialWorker::Answer {
            const std::lock_guard wait(gate);
            return {};
        });
        worker.post(goes.get(), [&answered]() -> TSerialWorker::Answer {
            return [&answered] { answered.push_back("gone"); };
        });
        worker.post(&stays, [&answered]() -> TSerialWorker::Answer {
            return [&answered] { answered.push_back("stays"); };
        });
        goes.reset();
        held.unlock();
        QTRY_COMPARE(worker.pending(), 0);
        QCOMPARE(answered, std::vector<QString>{"stays"});
    }

    void aJobsExceptionIsShownInTheErrorBoxOnTheAskersThread()
    {
        std::vector<std::pair<std::string, bool>> shown;
        const auto main = std::this_thread::get_id();
        const auto previous = platform::setErrorReporter([&](const std::string& m) {
            shown.emplace_back(m, std::this_thread::get_id() == main);
        });
        {
            TSerialWorker worker;
            QObject asker;
            worker.post(&asker, []() -> TSerialWorker::Answer { throw std::runtime_error("store gone"); });
            QTRY_COMPARE(worker.pending(), 0);
        }
        platform::setErrorReporter(previous);
        QCOMPARE(shown, (std::vector<std::pair<std::string, bool>>{{"store gone", true}}));
    }

    // Held (the window until its first paint): jobs asked meanwhile are counted but none
    // starts; released, they run in the order asked. Destroyed while held, a job no one waits
    // for (a setting written) is still done.
    void aHeldWorkerStartsNothingUntilReleased()
    {
        std::atomic<int> ran = 0;
        QObject asker;
        std::vector<int> answered;
        {
            TSerialWorker worker;
            worker.hold();
            for (int i = 0; i < 3; ++i)
                worker.post(&asker, [i, &ran, &answered]() -> TSerialWorker::Answer {
                    ++ran;
                    return [i, &answered] { answered.push_back(i); };
                });
            QTest::qWait(200); // time enough for a worker that doesn't hold to run them
            QCOMPARE(ran.load(), 0);
            QCOMPARE(worker.pending(), 3);
            QSignalSpy idle(&worker, &TSerialWorker::idle);
            worker.release();
            QVERIFY(idle.wait(5000));
            QCOMPARE(ran.load(), 3);
            QCOMPARE(answered, (std::vector<int>{0, 1, 2}));
        }
        std::atomic<bool> setting = false;
        {
            TSerialWorker worker;
            worker.hold();
            worker.post(&asker, [&ran]() -> TSerialWorker::Answer {
                ++ran;
                return {};
            });
            worker.post(nullptr, [&setting]() -> TSerialWorker::Answer {
                setting = true;
                return {};
            });
        }
        QVERIFY(setting);
        QCOMPARE(ran.load(), 3); // the asker's job, not started, was abandoned
    }

    // Destroyed with work outstanding: the job running finishes, a job no one waits for (a
    // setting written) is done too, the askers' jobs not yet started are abandoned, and no
    // answer runs.
    void shutdownFinishesWhatRunsAndWhatNoOneWaitsFor()
    {
        std::atomic<bool> started = false, go = false;
        std::atomic<bool> first = false, setting = false, asked = false, answered = false;
        QObject asker;
        std::thread release;
        {
            TSerialWorker worker;
            worker.post(&asker, [&]() -> TSerialWorker::Answer {
                started = true;
                for (int i = 0; i < 10000 && !go; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                first = bool(go);
                return [&] { answered = true; };
            });
            worker.post(&asker, [&]() -> TSerialWorker::Answer {
                asked = true;
                return [&] { answered = true; };
            });
            worker.post(nullptr, [&]() -> TSerialWorker::Answer {
                setting = true;
                return [&] { answered = true; };
            });
            QTRY_VERIFY(started);
            // The running job goes on only once the destructor is under way.
            release = std::thread([&go] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                go = true;
            });
        }
        release.join();
        QVERIFY(first);
        QVERIFY(setting);
        QVERIFY(!asked);
        QVERIFY(!answered);
    }
};

QTEST_GUILESS_MAIN(TestSerialWorker)
#include "test_serial_worker.moc"
