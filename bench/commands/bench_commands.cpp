// Ping and trace route benchmark in the real main window, inside the lab's client namespace:
//  - a trace over the router chain to the lab's target against the system's traceroute
//    (one ICMP probe at a time, no names) on the same chain, alternating, several rounds;
//  - a ping run of many packets to the target: its wall time over the sum of the round trips
//    it reports, which leaves the cost of the log, the rows and the event processing;
//  - the window's responsiveness: the worst lateness of a 10 ms timer on the window's thread
//    while a ping of a silent host and a trace through a silent hop run.
// Run it on a real X server (xvfb-run) to have the window drawn as a user would see it.
// With --shots DIR it also saves pictures of the window after a ping and after a trace.
//
//   tests/lab/lab-exec qm-c build/<dir>/bench/commands/bench_commands [--rounds N]
//       [--packets N] [--shots DIR]
#include "app/form_pingmain.h"
#include "echo/ping.h"
#include "platform/guard.h"
#include "platform/widgets/log_view.h"
#include "tests/lab/lab_hosts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QLineEdit>
#include <QProcess>
#include <QToolButton>
#include <QTreeWidget>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

const QString Target = QString::fromUtf8(lab::TargetIp.data(), qsizetype(lab::TargetIp.size()));

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QString lastLine(const Tform_pingmain& form)
{
    return form.info->lineAt(form.info->lineCount() - 1);
}

void start(Tform_pingmain& form, QToolButton* tool, const QString& address)
{
    form.host->setText(address);
    tool->click();
}

// Runs the event loop until done() or timeoutMs; a 10 ms timer meanwhile records its worst
// lateness (the gap between two ticks beyond 10 ms).
bool runUntil(const std::function<bool()>& done, int timeoutMs, double* worstLateMs = nullptr)
{
    QEventLoop loop;
    QElapsedTimer total, gap;
    total.start();
    gap.start();
    double worst = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(worstLateMs ? 10 : 1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        worst = std::max(worst, double(gap.nsecsElapsed()) / 1e6 - tick.interval());
        gap.restart();
        if (done() || total.elapsed() > timeoutMs)
            loop.quit();
    });
    tick.start();
    loop.exec();
    if (worstLateMs)
        *worstLateMs = worst;
    return done();
}

// Runs the system's traceroute on the chain; the wall time in ms, or -1 when it failed.
double systemTraceroute(int& hops)
{
    QElapsedTimer t;
    QProcess p;
    t.start();
    p.start(QStringLiteral("traceroute"), {"-I", "-n", "-q", "1", "-N", "1", Target});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    hops = 0;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (line.trimmed().size() > 0 && line.trimmed().at(0) >= '1' && line.trimmed().at(0) <= '9')
            ++hops;
    return ms;
}

bool benchTrace(Tform_pingmain& form, int rounds)
{
    std::vector<double> ours, theirs;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const QString expected = QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops);
        start(form, form.b_trace, Target);
        // The trace's end is its last line; the loop looks at it every millisecond.
        runUntil([&] { return lastLine(form) == expected; }, 60000);
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        if (lastLine(form) != expected) {
            std::fprintf(stderr, "trace did not end as expected: %s\n", qPrintable(lastLine(form)));
            return false;
        }
        int hops = 0;
        const double ms = systemTraceroute(hops);
        if (ms < 0 || hops != lab::TargetHops) {
            std::fprintf(stderr, "traceroute failed or found %d hops\n", hops);
            return false;
        }
        theirs.push_back(ms);
        std::printf("trace round %d: ours %.2f ms, traceroute %.2f ms\n", r + 1, ours.back(), ms);
    }
    std::printf("trace over %d hops, %d rounds: ours median %.2f ms (min %.2f), traceroute median %.2f ms "
                "(min %.2f); ratio of medians %.2f\n",
                lab::TargetHops, rounds, median(ours), *std::min_element(ours.begin(), ours.end()), median(theirs),
                *std::min_element(theirs.begin(), theirs.end()), median(ours) / median(theirs));
    return true;
}

bool benchPing(Tform_pingmain& form, int packets, int rounds)
{
    double rttMicros = 0;
    qint64 rttMs = 0;
    const TICMPReply handler = form.ping->OnEchoReply();
    form.ping->SetOnEchoReply([&](QObject* s, int replies) {
        rttMicros += double(form.ping->Icmp().RoundTripMicroseconds());
        rttMs += form.ping->Reply().RoundTripTime;
        handler(s, replies);
    });
    form.packets->setText(QString::number(packets));
    std::vector<double> overheads;
    for (int r = 0; r < rounds; ++r) {
        rttMicros = 0;
        rttMs = 0;
        QElapsedTimer t;
        const double cpu0 = threadCpuMs();
        t.start();
        start(form, form.b_ping, Target);
        runUntil([&] { return !form.b_stoptcp->isEnabled(); }, 600000);
        const double wallMs = double(t.nsecsElapsed()) / 1e6;
        const double cpuMs = threadCpuMs() - cpu0;
        if (form.stats->topLevelItemCount() != packets || form.PingReceived() != packets) {
            std::fprintf(stderr, "ping run: %d rows, %d answered\n", form.stats->topLevelItemCount(),
                         form.PingReceived());
            return false;
        }
        const double overheadMs = (wallMs - rttMicros / 1e3) / packets;
        overheads.push_back(overheadMs);
        std::printf("ping round %d, %d packets: wall %.1f ms, round trips %.1f ms (%lld ms as reported in whole "
                    "ms), overhead %.3f ms per packet; main thread CPU %.1f ms (%.3f ms per packet)\n",
                    r + 1, packets, wallMs, rttMicros / 1e3, static_cast<long long>(rttMs), overheadMs, cpuMs,
                    cpuMs / packets);
    }
    form.ping->SetOnEchoReply(handler);
    std::printf("ping overhead per packet with %d rows: median %.3f ms\n", packets, median(overheads));
    return true;
}

// The window's thread while runs wait on silent hosts: how late a 10 ms timer gets.
bool benchResponsiveness(Tform_pingmain& form)
{
    const QString drop = QString::fromUtf8(lab::DropIp.data(), qsizetype(lab::DropIp.size()));
    form.packets->setText(QStringLiteral("3"));
    double pingLate = 0, traceLate = 0;
    QElapsedTimer t;
    t.start();
    start(form, form.b_ping, drop);
    const bool pingDone = runUntil([&] { return !form.b_stoptcp->isEnabled(); }, 30000, &pingLate);
    const double pingMs = double(t.nsecsElapsed()) / 1e6;
    // Hop 1 answers, then hop 2 (the silent host) goes unanswered three times.
    t.restart();
    start(form, form.b_trace, drop);
    const bool traceDone = runUntil([&] { return form.TraceTries() == 4; }, 30000, &traceLate);
    const double traceMs = double(t.nsecsElapsed()) / 1e6;
    std::printf("ping of a silent host, 3 packets (%.0f ms): worst lateness of a 10 ms timer %.1f ms\n", pingMs,
                pingLate);
    std::printf("trace through a silent hop, 3 time-outs (%.0f ms): worst lateness of a 10 ms timer %.1f ms\n",
                traceMs, traceLate);
    if (!pingDone || !traceDone)
        std::fprintf(stderr, "a run did not end: ping %d, trace %d\n", pingDone, traceDone);
    return pingDone && traceDone;
}

bool shots(Tform_pingmain& form, const QString& dir)
{
    QDir().mkpath(dir);
    form.resize(1000, 640);
    form.cb_resolve->setChecked(true);
    form.packets->setText(QStringLiteral("5"));
    start(form, form.b_ping, QString::fromUtf8(lab::TargetName.data(), qsizetype(lab::TargetName.size())));
    runUntil([&] { return !form.b_stoptcp->isEnabled(); }, 30000);
    bool ok = form.grab().save(dir + QStringLiteral("/after_ping.png"));
    start(form, form.b_trace, Target);
    runUntil([&] { return !form.b_stoptcp->isEnabled(); }, 30000);
    ok = form.grab().save(dir + QStringLiteral("/after_trace.png")) && ok;
    std::printf("pictures in %s: %s\n", qPrintable(dir), ok ? "saved" : "NOT saved");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    int rounds = 7;
    int packets = 1000;
    QString shotDir;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--rounds")
            rounds = std::clamp(args[i + 1].toInt(), 1, 100);
        else if (args[i] == "--packets")
            packets = std::clamp(args[i + 1].toInt(), 1, 100000);
        else if (args[i] == "--shots")
            shotDir = args[i + 1];
    }
    platform::setErrorReporter([](const std::string& m) { std::fprintf(stderr, "error box: %s\n", m.c_str()); });

    Tform_pingmain form;
    form.localHostName = [] { return std::optional<std::string>("benchhost"); };
    form.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    form.show();
    QCoreApplication::processEvents();

    bool ok = benchTrace(form, rounds);
    ok = ok && benchPing(form, packets, std::max(1, rounds / 2));
    ok = ok && benchResponsiveness(form);
    if (ok && !shotDir.isEmpty())
        ok = shots(form, shotDir);
    platform::setErrorReporter({});
    return ok ? 0 : 1;
}
