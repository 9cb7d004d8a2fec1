#pragma once
// A periodic timer whose ticks run on a worker thread of its own.
//
// OnTimer is raised once per Interval while Enabled, on the timer's thread. A tick that
// falls due while the handler is still running is not queued: however many fell due, the
// handler runs once more right after it returns, and the timer then keeps its original
// rhythm. The first tick comes one Interval after Enabled turns true; enabling a timer that
// is already running changes nothing.
//
// A handler that needs the main thread uses Synchronize(). Shutdown (and the destructor)
// stop the thread and wait for a running tick, and release a tick that is waiting in
// Synchronize, so closing never deadlocks on that hand-over.
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class THiResTimer : public QObject {
    Q_OBJECT
public:
    using TNotifyEvent = std::function<void(QObject* Sender)>;

    explicit THiResTimer(QObject* parent = nullptr);
    ~THiResTimer() override;
    THiResTimer(const THiResTimer&) = delete;
    THiResTimer& operator=(const THiResTimer&) = delete;

    // Raised on the timer's thread with the timer as sender. Assign it before enabling the
    // timer: the handler is taken over each time Enabled is set to true.
    TNotifyEvent OnTimer;

    bool Enabled() const;
    // Raises platform::Exception (the timer stays off) when the interval is below 1 ms or
    // the thread can't be started.
    void setEnabled(bool enabled);

    // Period in milliseconds; 100 unless set. A change while running restarts the rhythm.
    int Interval() const;
    void setInterval(int milliseconds);

    // The accuracy the owner allows, in milliseconds. Kept for the owner's settings; the
    // timer ticks as precisely as the system allows whatever its value.
    int Resolution() const;
    void setResolution(int milliseconds);

    // Runs f on the thread that owns this object and waits for it; an exception from f is
    // rethrown here. Called on the owner's thread, f runs at once. Returns false without
    // running f when the timer is being shut down.
    bool Synchronize(const std::function<void()>& f);

    // True on the timer's own thread (inside a tick).
    bool InTimerThread() const;

    // Stops the timer for good: no further tick starts, a waiting Synchronize returns
    // false, and the call returns once a running tick has finished. Idempotent.
    void Shutdown();

    // Ticks raised so far (for checks and benchmarks).
    std::uint64_t TickCount() const;

private:
    using Clock = std::chrono::steady_clock;

    void run();
    // Runs f later on the owner's thread; dropped if this object goes first.
    void post(std::function<void()> f);
    Q_INVOKABLE void runPosted();

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // the worker's wait for its next tick or a change
    std::condition_variable syncDone_; // a Synchronize waiting for the owner's thread
    std::thread worker_;
    std::thread::id workerId_;
    TNotifyEvent handler_;
    bool enabled_ = false;
    bool stopping_ = false;
    int interval_ = 100;
    int resolution_ = 10;
    std::uint64_t generation_ = 0; // bumped when the rhythm restarts
    Clock::time_point start_;
    std::uint64_t ticks_ = 0;
    std::deque<std::function<void()>> posted_; // calls waiting for the owner's thread
};

} // namespace platform
