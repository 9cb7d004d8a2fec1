// A scan of 1,000 names in the lab's client namespace, through the scanner's run alone (no
// window): half names of the lab's name server, half names it doesn't know (an immediate
// NXDOMAIN). Each round measures
//  - the most threads the process had beyond those it had before the scan started;
//  - the time from the scan's start to the start of its first pass (the run is ticked every
//    millisecond, so the pass starts at most 1 ms after the last name has come back);
// and, before the rounds, every one of the names is looked up alone, one after another, to give
// the slowest single lookup.
//
//   tests/lab/lab-exec qm-c build/<dir>/bench/resolver/bench_scan_names [rounds]
#include "bench/common/null_sink.h"
#include "commands/run_io.h"
#include "commands/scanner_run.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"
#include "tests/lab/lab_hosts.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct CountingSink : bench::NullSink {
    int unknownHosts = 0;
    void logLine(const QString& text) override
    {
        if (text.startsWith(QLatin1String("SCANNER; Unknown Host: ")))
            ++unknownHosts;
    }
};

struct Inputs : commands::RunInputs {
    QString address() const override { return {}; }
    QString packetCount() const override { return QStringLiteral("1"); }
    QString packetSize() const override { return QStringLiteral("64"); }
    QString timeout() const override { return QStringLiteral("1000"); }
    QString timeToLive() const override { return QStringLiteral("255"); }
    bool resolveNames() const override { return false; }
    bool preferIPv6() const override { return false; }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

struct Round {
    int extraThreads = 0;
    double firstPassMs = 0;
    int unknownHosts = 0;
    bool passed = false;
};

Round scan(const std::vector<commands::ScanHost>& hosts)
{
    CountingSink sink;
    Inputs in;
    TPing component;
    component.SetSize(64);
    component.SetTimeout(1000);
    commands::ScannerRun run(sink, in, component);
    component.SetOnEchoReply([&run](QObject*, int e) { run.echoReply(e); });
    Round r;
    // The previous round's workers end with its resolver; let them be gone before counting.
    QEventLoop settle;
    QTimer::singleShot(100, &settle, &QEventLoop::quit);
    settle.exec();
    const int base = threadCount();
    int most = base;
    QEventLoop loop;
    QElapsedTimer clock;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        most = std::max(most, threadCount());
        if (run.pass() == 0) {
            run.tick();
            if (run.pass() == 1)
                r.firstPassMs = double(clock.nsecsElapsed()) / 1e6;
        } else if (!run.passRunning() || clock.elapsed() > 60000) {
            loop.quit();
        }
    });
    clock.start();
    run.start(hosts);
    tick.start();
    loop.exec();
    r.passed = run.pass() == 1 && !run.passRunning();
    run.stop();
    r.extraThreads = most - base;
    r.unknownHosts = sink.unknownHosts;
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    constexpr int Count = 1000;

    const std::vector<std::string> known = {
        std::string(lab::TargetName), std::string(lab::TargetAlias), std::string(lab::NoPtrName),
        std::string(lab::MultiName),  std::string(lab::DualName),    std::string(lab::IdnName),
        "router1.qm.test",            "router5.qm.test",             "router9.qm.test",
    };
    std::vector<commands::ScanHost> hosts;
    for (int i = 0; i < Count; ++i) {
        const std::string name = i % 2 ? known[std::size_t(i / 2) % known.size()] : "h" + std::to_string(i) + ".qm.test";
        hosts.push_back({QStringLiteral("host %1").arg(i), QString::fromStdString(name)});
    }

    // Every name alone, one after another: the slowest single lookup.
    std::vector<double> alone;
    int unknown = 0;
    for (const auto& h : hosts) {
        QElapsedTimer t;
        t.start();
        const auto result = netaddr::lookup(h.address.toStdString());
        alone.push_back(double(t.nsecsElapsed()) / 1e6);
        unknown += result.error != 0;
    }
    const double slowest = *std::max_element(alone.begin(), alone.end());
    double sum = 0;
    for (double a : alone)
        sum += a;
    std::printf("%d names (%d unknown to the name server), each looked up alone: median %.2f ms, slowest %.2f ms, "
                "all one after another %.1f ms\n",
                Count, unknown, median(alone), slowest, sum);

    std::vector<double> firstPass;
    int worstThreads = 0;
    for (int i = 0; i < rounds; ++i) {
        const Round r = scan(hosts);
        firstPass.push_back(r.firstPassMs);
        worstThreads = std::max(worstThreads, r.extraThreads);
        std::printf("round %d: start to first pass %.1f ms, threads beyond those before the scan %d, "
                    "unknown-host lines %d%s\n",
                    i + 1, r.firstPassMs, r.extraThreads, r.unknownHosts, r.passed ? "" : " (the pass did not end)");
    }
    const double worst = *std::max_element(firstPass.begin(), firstPass.end());
    std::printf("start to first pass: median %.1f ms, max %.1f ms; target at most slowest lookup + 1 s = %.1f ms: %s\n",
                median(firstPass), worst, slowest + 1000, worst <= slowest + 1000 ? "met" : "NOT met");
    std::printf("threads beyond those before the scan, most in any round: %d\n", worstThreads);
    return 0;
}
