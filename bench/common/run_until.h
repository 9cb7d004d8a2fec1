#pragma once
// The benchmarks' way of letting a window or a run work: the event loop runs until done() or
// timeoutMs, while a timer on the same thread records its worst lateness (the gap between two
// ticks beyond the interval): how long the window's thread was kept from its events.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace bench {

struct Lateness {
    int intervalMs = 10;
    double* worstMs = nullptr; // the worst lateness over the whole wait
    // The worst lateness per phase: worstByPhase[phase()] for each tick, when both are given.
    std::function<int()> phase = {};
    double* worstByPhase = nullptr;
};

inline bool runUntil(const std::function<bool()>& done, int timeoutMs, const Lateness& lateness = {})
{
    QEventLoop loop;
    QElapsedTimer total, gap;
    total.start();
    gap.start();
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(lateness.intervalMs);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double late = double(gap.nsecsElapsed()) / 1e6 - tick.interval();
        worst = std::max(worst, late);
        if (lateness.phase && lateness.worstByPhase) {
            double& slot = lateness.worstByPhase[lateness.phase()];
            slot = std::max(slot, late);
        }
        gap.restart();
        if (done() || total.elapsed() > timeoutMs)
            loop.quit();
    });
    tick.start();
    loop.exec();
    if (lateness.worstMs)
        *lateness.worstMs = worst;
    return done();
}

inline bool runUntil(const std::function<bool()>& done, int timeoutMs, double* worstLateMs)
{
    return runUntil(done, timeoutMs, Lateness{10, worstLateMs});
}

} // namespace bench
