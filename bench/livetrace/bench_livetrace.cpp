// Live trace benchmarks (run as root inside the lab's client namespace, qm-c, except memory):
//   bench_livetrace round [rounds]     each round's span (first probe out to last answer in)
//                                      against its slowest hop's round trip, over the chain
//   bench_livetrace lateness [rounds]  a 10 ms timer on the run's event loop: its worst
//                                      lateness over the rounds at 0.1 s (1,000)
//   bench_livetrace cpu [rounds]       CPU time per round of the run against
//                                      `mtr -r -n -c N -i 0.1`, side by side (100)
//   bench_livetrace idle [seconds]     the same timer on an event loop with nothing else (100 s):
//                                      the machine's own lateness, for comparison
//   bench_livetrace memory             resident memory after 100 and after 100,000 rounds of
//                                      ten hops, with a scripted prober that answers at once
#include "bench/common/null_sink.h"
#include "commands/live_trace_run.h"
#include "echo/ping.h"
#include "tests/app_hosts/lateness_probe.h"
#include "tests/lab/lab_hosts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <arpa/inet.h>
#include <vector>

namespace {

double cpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double residentMb()
{
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : -1;
}

using bench::NullSink;

struct Inputs : commands::RunInputs {
    QString target = QString::fromLatin1(lab::TargetIp.data());
    QString interval = QStringLiteral("0.1");
    QString address() const override { return target; }
    QString packetCount() const override { return "1"; }
    QString packetSize() const override { return "56"; }
    QString timeout() const override { return "1000"; }
    QString timeToLive() const override { return "255"; }
    bool resolveNames() const override { return false; }
    bool preferIPv6() const override { return false; }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    QString traceInterval() const override { return interval; }
};

// Times each round: from its first probe's send to its last answer.
class TimedProber : public commands::LiveProber {
public:
    explicit TimedProber(commands::LiveProber& inner) : inner_(inner) { clock_.start(); }
    void open(netaddr::Family f) override { inner_.open(f); }
    void send(const netaddr::IpAddress& d, int ttl, int timeoutMs, Done done) override
    {
        if (ttl == 1) {
            firstSentUs_ = clock_.nsecsElapsed() / 1000;
            slowestUs_ = 0;
            out_ = 0;
        }
        ++out_;
        inner_.send(d, ttl, timeoutMs, [this, done = std::move(done)](const commands::LiveProbeResult& r) {
            slowestUs_ = std::max<qint64>(slowestUs_, r.answered ? r.roundTripUs : 0);
            if (--out_ == 0)
                spans.push_back({clock_.nsecsElapsed() / 1000 - firstSentUs_, slowestUs_});
            done(r);
        });
    }
    void cancelAll() override { inner_.cancelAll(); }
    bool mayProbeFast() const override { return inner_.mayProbeFast(); }
    struct Span {
        qint64 spanUs;
        qint64 slowestUs;
    };
    std::vector<Span> spans;

private:
    commands::LiveProber& inner_;
    QElapsedTimer clock_;
    qint64 firstSentUs_ = 0;
    qint64 slowestUs_ = 0;
    int out_ = 0;
};

// Answers every probe at once from the event loop: hop k from 10.9.k.1, the target at ten.
class InstantProber : public commands::LiveProber {
public:
    void open(netaddr::Family) override {}
    void send(const netaddr::IpAddress& d, int ttl, int, Done done) override
    {
        QTimer::singleShot(0, &context_, [=, this] {
            commands::LiveProbeResult r;
            r.answered = true;
            r.from = ttl >= 10 ? d : netaddr::IpAddress::fromV4(htonl(0x0A090001u | std::uint32_t(ttl) << 8));
            r.roundTripUs = 100 + ttl * 10 + (ttl * 7919 + ++n_) % 50;
            done(r);
        });
    }
    void cancelAll() override {}
    bool mayProbeFast() const override { return true; }

private:
    QObject context_;
    int n_ = 0;
};

// Runs a live trace of rounds to the end on this thread's event loop.
bool runTrace(commands::LiveTraceRun& run, TPing& component, int rounds, std::function<void()> onPoll = {})
{
    component.SetOnDnsLookupDone([&](QObject*, std::uint16_t e) { run.lookupDone(e); });
    run.setRounds(rounds);
    run.start();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (onPoll)
            onPoll();
        if (!run.underWay())
            QCoreApplication::quit();
    });
    poll.start(5);
    QCoreApplication::exec();
    return run.round() == rounds;
}

int roundBench(int rounds)
{
    NullSink sink;
    Inputs in;
    TPing component;
    commands::EchoLiveProber echo(component);
    TimedProber timed(echo);
    commands::LiveTraceRun run(sink, in, component, timed);
    if (!runTrace(run, component, rounds))
        return 1;
    std::vector<qint64> over; // span beyond the slowest hop's round trip, in µs
    int full = 0;
    for (const auto& s : timed.spans)
        if (s.slowestUs > 0) {
            over.push_back(s.spanUs - s.slowestUs);
            ++full;
        }
    std::sort(over.begin(), over.end());
    if (over.empty())
        return 1;
    const auto at = [&](double q) { return double(over[std::size_t(q * double(over.size() - 1))]) / 1000.0; };
    int within = 0;
    for (const qint64 o : over)
        within += o <= 2000;
    std::printf("rounds %d (hops %zu): span beyond the slowest hop's round trip: median %.3f ms, 90%% %.3f ms, "
                "max %.3f ms; within 2 ms: %d of %d\n",
                rounds, run.hops().size(), at(0.5), at(0.9), at(1.0), within, full);
    return 0;
}

int latenessBench(int rounds)
{
    NullSink sink;
    Inputs in;
    TPing component;
    commands::EchoLiveProber echo(component);
    commands::LiveTraceRun run(sink, in, component, echo);
    LatenessProbe late;
    late.start();
    if (!runTrace(run, component, rounds))
        return 1;
    std::printf("rounds %d at 0.1 s: worst lateness of a 10 ms timer %.3f ms\n", rounds, late.worstMs());
    return 0;
}

int idleBench(int seconds)
{
    LatenessProbe late;
    late.start();
    QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    std::printf("%d s of an idle event loop: worst lateness of a 10 ms timer %.3f ms\n", seconds, late.worstMs());
    return 0;
}

int cpuBench(int rounds)
{
    NullSink sink;
    Inputs in;
    TPing component;
    commands::EchoLiveProber echo(component);
    commands::LiveTraceRun run(sink, in, component, echo);
    const double before = cpuMs(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    if (!runTrace(run, component, rounds))
        return 1;
    const double ours = cpuMs(RUSAGE_SELF) - before;
    const qint64 oursWall = wall.elapsed();

    const double childBefore = cpuMs(RUSAGE_CHILDREN);
    wall.restart();
    QProcess mtr;
    mtr.start("mtr", {"-r", "-n", "-c", QString::number(rounds), "-i", "0.1", in.target});
    if (!mtr.waitForFinished(600000) || mtr.exitCode() != 0)
        return 1;
    const double theirs = cpuMs(RUSAGE_CHILDREN) - childBefore;
    std::printf("rounds %d at 0.1 s over %zu hops: live trace %.3f ms CPU per round (%lld ms wall), "
                "mtr %.3f ms CPU per round (%lld ms wall): ratio %.2f\n",
                rounds, run.hops().size(), ours / rounds, static_cast<long long>(oursWall), theirs / rounds,
                static_cast<long long>(wall.elapsed()), theirs > 0 ? ours / theirs : 0.0);
    return 0;
}

int memoryBench()
{
    NullSink sink;
    Inputs in;
    TPing component;
    InstantProber instant;
    commands::LiveTraceRun run(sink, in, component, instant);
    run.setPace(0);
    double after100 = -1;
    QElapsedTimer wall;
    wall.start();
    // Read once the run has passed its 100th round (the poll comes every 5 ms).
    if (!runTrace(run, component, 100'000, [&] {
            if (after100 < 0 && run.round() >= 100)
                after100 = residentMb();
        }))
        return 1;
    const double after100k = residentMb();
    std::printf("resident memory: %.2f MB after 100 rounds, %.2f MB after 100,000 rounds of %zu hops "
                "(%.1f s): %+.2f MB\n",
                after100, after100k, run.hops().size(), double(wall.elapsed()) / 1000.0, after100k - after100);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const int n = args.size() > 2 ? args[2].toInt() : 0;
    if (mode == "round")
        return roundBench(n > 0 ? n : 100);
    if (mode == "lateness")
        return latenessBench(n > 0 ? n : 1000);
    if (mode == "cpu")
        return cpuBench(n > 0 ? n : 100);
    if (mode == "idle")
        return idleBench(n > 0 ? n : 100);
    if (mode == "memory")
        return memoryBench();
    std::fprintf(stderr, "usage: bench_livetrace round|lateness|cpu [rounds] | idle [seconds] | memory\n");
    return 2;
}
