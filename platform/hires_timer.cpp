#include "hires_timer.h"

#include "errors.h"
#include "guard.h"

#include <QMetaObject>
#include <QThread>

#include <exception>
#include <memory>
#include <string>
#include <system_error>

namespace platform {

THiResTimer::THiResTimer(QObject* parent)
    : QObject(parent)
{
}

THiResTimer::~THiResTimer()
{
    Shutdown();
}

bool THiResTimer::Enabled() const
{
    std::lock_guard lock(mutex_);
    return enabled_;
}

void THiResTimer::setEnabled(bool enabled)
{
    std::unique_lock lock(mutex_);
    if (stopping_)
        return;
    if (!enabled) {
        enabled_ = false;
        wake_.notify_all();
        return;
    }
    handler_ = OnTimer;
    if (enabled_)
        return; // already running: the rhythm goes on
    if (interval_ < 1)
        throw Exception("Unable to start the timer: the interval must be at least 1 ms");
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            throw Exception(std::string("Unable to start the timer: ") + e.what());
        }
        workerId_ = worker_.get_id();
    }
    enabled_ = true;
    start_ = Clock::now();
    ++generation_;
    wake_.notify_all();
}

int THiResTimer::Interval() const
{
    std::lock_guard lock(mutex_);
    return interval_;
}

void THiResTimer::setInterval(int milliseconds)
{
    std::lock_guard lock(mutex_);
    if (milliseconds == interval_)
        return;
    interval_ = milliseconds;
    if (enabled_) {
        if (interval_ < 1) {
            // Nothing sensible to tick at; stop rather than spin.
            enabled_ = false;
        } else {
            start_ = Clock::now();
            ++generation_;
        }
        wake_.notify_all();
    }
}

int THiResTimer::Resolution() const
{
    std::lock_guard lock(mutex_);
    return resolution_;
}

void THiResTimer::setResolution(int milliseconds)
{
    std::lock_guard lock(mutex_);
    resolution_ = milliseconds;
}

std::uint64_t THiResTimer::TickCount() const
{
    std::lock_guard lock(mutex_);
    return ticks_;
}

bool THiResTimer::InTimerThread() const
{
    std::lock_guard lock(mutex_);
    return worker_.joinable() && std::this_thread::get_id() == workerId_;
}

bool THiResTimer::Synchronize(const std::function<void()>& f)
{
    if (QThread::currentThread() == thread()) {
        f();
        return true;
    }
    struct Call {
        bool done = false;
        bool abandoned = false;
        std::exception_ptr error;
    };
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(mutex_);
        if (stopping_)
            return false;
    }
    // Queued on this object: if it is destroyed first, the call goes with it.
    post([this, call, f] {
            {
                std::lock_guard lock(mutex_);
                if (call->abandoned)
                    return;
            }
            std::exception_ptr error;
            try {
                f();
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            call->error = error;
            call->done = true;
            syncDone_.notify_all();
        });

    std::unique_lock lock(mutex_);
    syncDone_.wait(lock, [&] { return call->done || stopping_; });
    if (!call->done) {
        call->abandoned = true;
        return false;
    }
    if (call->error)
        std::rethrow_exception(call->error);
    return true;
}

void THiResTimer::post(std::function<void()> f)
{
    {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(f));
    }
    // Only a bare call crosses Qt's queue; the work itself passes through posted_ under
    // mutex_, a hand-over that thread checkers can follow.
    QMetaObject::invokeMethod(this, "runPosted", Qt::QueuedConnection);
}

void THiResTimer::runPosted()
{
    for (;;) {
        std::function<void()> f;
        {
            std::lock_guard lock(mutex_);
            if (posted_.empty())
                return;
            f = std::move(posted_.front());
            posted_.pop_front();
        }
        f();
    }
}

void THiResTimer::Shutdown()
{
    std::thread worker;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        enabled_ = false;
        wake_.notify_all();
        syncDone_.notify_all();
        if (!worker_.joinable())
            return;
        if (std::this_thread::get_id() == workerId_) {
            // Shut down from inside a tick: the thread ends after it returns.
            worker_.detach();
            return;
        }
        worker = std::move(worker_);
    }
    worker.join();
}

void THiResTimer::run()
{
    std::unique_lock lock(mutex_);
    std::uint64_t generation = 0;
    Clock::time_point next;
    for (;;) {
        if (stopping_)
            return;
        if (!enabled_) {
            wake_.wait(lock);
            continue;
        }
        const auto period = std::chrono::milliseconds(interval_);
        if (generation != generation_) {
            generation = generation_;
            next = start_ + period;
        }
        if (Clock::now() < next) {
            wake_.wait_until(lock, next);
            continue; // re-check: stopped, disabled or restarted meanwhile
        }

        const auto due = next;
        auto handler = handler_;
        ++ticks_;
        lock.unlock();
        if (handler) {
            try {
                handler(this);
            } catch (const std::exception& e) {
                std::string message = e.what();
                post([message] { reportError(message); });
            } catch (...) {
                post([] { reportError("Unknown error"); });
            }
        }
        lock.lock();

        if (generation != generation_)
            continue; // restarted during the tick: the new rhythm decides
        next = due + period;
        const auto now = Clock::now();
        if (next <= now) {
            // Ticks fell due during this one: run once more at once, then keep the grid.
            const auto missed = (now - due) / period;
            next = due + missed * period;
        }
    }
}

} // namespace platform
