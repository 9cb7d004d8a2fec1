#pragma once
// How late a 10 ms timer of the window's thread runs: the worst delay of a tick past its due
// time. A thread that waits (on a lock, a bus, a nested loop's caller) shows as lateness.
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

class LatenessProbe {
public:
    static constexpr int IntervalMs = 10;
    LatenessProbe()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(IntervalMs);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            worstNs_ = std::max(worstNs_, now - last_ - qint64(IntervalMs) * 1000000);
            last_ = now;
            ++ticks_;
        });
    }
    void start()
    {
        worstNs_ = 0;
        ticks_ = 0;
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double worstMs() const { return double(worstNs_) / 1e6; }
    int ticks() const { return ticks_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worstNs_ = 0;
    int ticks_ = 0;
};
