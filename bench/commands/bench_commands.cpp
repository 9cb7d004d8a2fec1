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
//       [--packets N] [--shots DIR] [--trace-only] [--profile]
// --profile shows where the window's thread spends the traces: the events it dispatched (each
// round from the click until the run's last paint), and a timeline of the last round.
#include "bench/common/run_until.h"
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
#include <QImage>
#include <QTimer>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPaintEvent>
#include <QProcess>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QWindow>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using bench::runUntil;

// With --profile: where the window's thread spends a trace, event by event. Every dispatch
// from the event loop is timed (inclusive of what it sends on); the paints sent from inside a
// dispatch are shown apart as well.
class Profiler {
public:
    struct Entry {
        double ms = 0;
        int count = 0;
    };
    bool on = false;
    bool timeline = false;
    std::map<std::string, Entry> byKey;
    std::vector<std::string> lines;
    QElapsedTimer clock;

    void begin(bool withTimeline)
    {
        on = true;
        timeline = withTimeline;
        clock.start();
        lines.clear();
    }
    void end() { on = false; }
    double now() const { return double(clock.nsecsElapsed()) / 1e6; }
    void note(const std::string& what)
    {
        if (on && timeline)
            lines.push_back(QStringLiteral("%1  %2").arg(now(), 8, 'f', 3).arg(QString::fromStdString(what)).toStdString());
    }
    static std::string key(QObject* o, QEvent* e)
    {
        static const QMetaEnum types = QMetaEnum::fromType<QEvent::Type>();
        const char* type = types.valueToKey(e->type());
        std::string k = type ? type : std::to_string(int(e->type()));
        k += " -> ";
        k += o->metaObject()->className();
        if (!o->objectName().isEmpty())
            k += "(" + o->objectName().toStdString() + ")";
        if (o->parent())
            k += std::string(" in ") + o->parent()->metaObject()->className() +
                 (o->parent()->objectName().isEmpty() ? "" : "(" + o->parent()->objectName().toStdString() + ")");
        return k;
    }
    void dispatched(const std::string& k, double startMs, double ms, const std::string& detail = {})
    {
        Entry& e = byKey[k];
        e.ms += ms;
        ++e.count;
        if (timeline)
            lines.push_back(QStringLiteral("%1 %2 ms  %3").arg(startMs, 8, 'f', 3).arg(ms, 6, 'f', 3)
                                .arg(QString::fromStdString(k + detail)).toStdString());
    }
    void report(int runs) const
    {
        std::vector<std::pair<double, std::string>> sorted;
        for (const auto& [k, e] : byKey)
            sorted.emplace_back(e.ms, k);
        std::sort(sorted.rbegin(), sorted.rend());
        std::printf("profile over %d traces, per trace (from the click to 100 ms after the end):\n", runs);
        for (const auto& [ms, k] : sorted)
            std::printf("  %8.3f ms %6.1f x  %s\n", ms / runs, double(byKey.at(k).count) / runs, k.c_str());
    }
};

class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;

    Profiler* profiler = nullptr; // set while traces are profiled

    // The end of the last update request of the window that painted one of these widgets,
    // in ms of paintClock: by then that paint has been sent to the X server.
    const QElapsedTimer* paintClock = nullptr;
    double lastPaintMs = -1;
    void watchPaints(std::vector<QObject*> widgets)
    {
        watched_ = std::move(widgets);
        lastPaintMs = -1;
    }

    bool notify(QObject* o, QEvent* e) override
    {
        if (paintClock && !watched_.empty()) {
            if (e->type() == QEvent::Paint && std::find(watched_.begin(), watched_.end(), o) != watched_.end())
                paintSeen_ = true;
            if (e->type() == QEvent::UpdateRequest) {
                paintSeen_ = false;
                const bool r = profiled(o, e);
                if (paintSeen_)
                    lastPaintMs = double(paintClock->nsecsElapsed()) / 1e6;
                return r;
            }
        }
        return profiled(o, e);
    }

private:
    std::vector<QObject*> watched_;
    bool paintSeen_ = false;
    int depth_ = 0;

    bool profiled(QObject* o, QEvent* e)
    {
        if (!profiler || !profiler->on)
            return QApplication::notify(o, e);
        if (depth_ > 0) {
            // Paints are sent from inside the window's update request: shown apart.
            if (e->type() != QEvent::Paint)
                return QApplication::notify(o, e);
            const double t0 = profiler->now();
            const bool r = QApplication::notify(o, e);
            QString areas;
            for (const QRect& area : static_cast<QPaintEvent*>(e)->region())
                areas += QStringLiteral(" [%1x%2 at %3,%4]").arg(area.width()).arg(area.height()).arg(area.x()).arg(area.y());
            profiler->dispatched("  (within) " + Profiler::key(o, e), t0, profiler->now() - t0, areas.toStdString());
            return r;
        }
        const double t0 = profiler->now();
        ++depth_;
        const bool r = QApplication::notify(o, e);
        --depth_;
        profiler->dispatched(Profiler::key(o, e), t0, profiler->now() - t0);
        return r;
    }
};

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

// The trace's end, seen as an event: its closing row ("---") goes into the list right after
// its last line ("TRACE; Total hop count: 10"). Timed from just before the click.
// After the end the loop runs on, untimed, until the window has painted the run's last state,
// so that no paint of ours is left over for traceroute's turn or the next round; how long
// after the click the last paint of the log and of the list was on the X server is shown
// as "painted".
bool benchTrace(BenchApplication& app, Tform_pingmain& form, int rounds, bool profile)
{
    const QString expected = QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops);
    std::vector<double> ours, painted, theirs;
    QElapsedTimer t;
    double endMs = -1;
    QEventLoop loop;
    QTimer settle;
    settle.setSingleShot(true);
    settle.setInterval(100); // well beyond a frame, the pace of the log's and the list's paints
    QObject::connect(&settle, &QTimer::timeout, &loop, &QEventLoop::quit);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, &loop, &QEventLoop::quit);
    const auto watch = QObject::connect(
        form.stats->model(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex& parent, int first, int) {
            const double at = double(t.nsecsElapsed()) / 1e6;
            if (app.profiler)
                app.profiler->note("row " + std::to_string(first) + " inserted");
            if (endMs < 0 && !parent.isValid() && form.stats->topLevelItem(first)->text(1) == QLatin1String("---") &&
                lastLine(form) == expected) {
                endMs = at;
                settle.start();
            }
        });
    app.watchPaints({form.info->viewport(), form.stats->viewport()});
    Profiler prof;
    if (profile)
        app.profiler = &prof;
    for (int r = 0; r < rounds; ++r) {
        endMs = -1;
        if (profile)
            prof.begin(r == rounds - 1);
        t.start();
        app.paintClock = &t;
        start(form, form.b_trace, Target);
        giveUp.start(60000);
        loop.exec();
        prof.end();
        if (profile)
            prof.note("end seen at " + std::to_string(endMs) + " ms");
        if (endMs < 0) {
            std::fprintf(stderr, "trace did not end as expected: %s\n", qPrintable(lastLine(form)));
            return false;
        }
        ours.push_back(endMs);
        painted.push_back(app.lastPaintMs);
        int hops = 0;
        const double ms = systemTraceroute(hops);
        if (ms < 0 || hops != lab::TargetHops) {
            std::fprintf(stderr, "traceroute failed or found %d hops\n", hops);
            return false;
        }
        theirs.push_back(ms);
        std::printf("trace round %d: ours %.2f ms (painted %.2f ms), traceroute %.2f ms\n", r + 1, ours.back(),
                    painted.back(), ms);
    }
    QObject::disconnect(watch);
    // After the last round's settling: the window as the X server shows it against a fresh
    // paint of it, so a paint left undone would show as differing pixels.
    const QImage shown = form.screen()->grabWindow(form.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage fresh = form.grab().toImage().convertToFormat(QImage::Format_RGB32);
    qsizetype differing = shown.size() == fresh.size() ? 0 : -1;
    for (int y = 0; differing >= 0 && y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differing += shown.pixel(x, y) != fresh.pixel(x, y);
    std::printf("after the last trace, the window on the X server against a fresh paint: %s\n",
                differing < 0 ? "sizes differ" : differing == 0 ? "the same" :
                qPrintable(QStringLiteral("%1 pixels differ").arg(differing)));
    app.watchPaints({});
    app.paintClock = nullptr;
    app.profiler = nullptr;
    std::printf("trace over %d hops, %d rounds: ours median %.2f ms (min %.2f; painted: median %.2f ms), "
                "traceroute median %.2f ms (min %.2f); ratio of medians %.2f\n",
                lab::TargetHops, rounds, median(ours), *std::min_element(ours.begin(), ours.end()), median(painted),
                median(theirs), *std::min_element(theirs.begin(), theirs.end()), median(ours) / median(theirs));
    if (profile) {
        prof.report(rounds);
        std::printf("timeline of the last round (ms from the click; start, duration, event):\n");
        for (const std::string& l : prof.lines)
            std::printf("  %s\n", l.c_str());
    }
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
        runUntil([&] { return !form.b_stoptcp->isEnabled(); }, 600000, bench::Lateness{1});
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
    runUntil([&] { return !form.b_stoptcp->isEnabled(); }, 30000, bench::Lateness{1});
    bool ok = form.grab().save(dir + QStringLiteral("/after_ping.png"));
    start(form, form.b_trace, Target);
    runUntil([&] { return !form.b_stoptcp->isEnabled(); }, 30000, bench::Lateness{1});
    ok = form.grab().save(dir + QStringLiteral("/after_trace.png")) && ok;
    std::printf("pictures in %s: %s\n", qPrintable(dir), ok ? "saved" : "NOT saved");
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    BenchApplication app(argc, argv);
    int rounds = 7;
    int packets = 1000;
    QString shotDir;
    bool profile = false;
    bool traceOnly = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--profile")
            profile = true;
        else if (args[i] == "--trace-only")
            traceOnly = true;
        else if (args[i] == "--rounds" && hasValue)
            rounds = std::clamp(args[++i].toInt(), 1, 100);
        else if (args[i] == "--packets" && hasValue)
            packets = std::clamp(args[++i].toInt(), 1, 100000);
        else if (args[i] == "--shots" && hasValue)
            shotDir = args[++i];
        else {
            std::fprintf(stderr, "unknown argument: %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    platform::setErrorReporter([](const std::string& m) { std::fprintf(stderr, "error box: %s\n", m.c_str()); });

    Tform_pingmain form;
    form.localHostName = [] { return std::optional<std::string>("benchhost"); };
    form.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    form.show();
    // The first trace starts on a window that is on the screen and painted.
    if (!runUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 10000, bench::Lateness{1}))
        std::fprintf(stderr, "the window was not exposed within 10 s\n");
    QElapsedTimer shown;
    shown.start();
    runUntil([&] { return shown.elapsed() >= 300; }, 1000, bench::Lateness{1});

    bool ok = benchTrace(app, form, rounds, profile);
    ok = ok && (traceOnly || benchPing(form, packets, std::max(1, rounds / 2)));
    ok = ok && (traceOnly || benchResponsiveness(form));
    if (ok && !traceOnly && !shotDir.isEmpty())
        ok = shots(form, shotDir);
    platform::setErrorReporter({});
    return ok ? 0 : 1;
}
