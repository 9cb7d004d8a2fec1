// bench_web: what the web pane costs.
//
//   bench_web [--runs N] [--settle SECONDS]
//
// Runs itself three times, each in a fresh process (memory is never given back, so each figure
// needs its own process):
//   idle      the main window shown, the web page never opened;
//   shown     the web page opened and one local page loaded;
//   navigate  Enter in the URL field to loadFinished, for local pages: the first navigation
//             (which starts the engine) and N more, alternating between two pages.
// Memory is that of the whole process tree (the program and every engine process under it):
// the sum of resident sizes, and the sum of proportional set sizes, which counts shared pages
// once. Pages come from a responder on 127.0.0.1 inside the benchmark; nothing else is loaded.
#include "app/form_pingmain.h"
#include "app/web_browser.h"
#include "app/web_engine_setup.h"
#include "local_pages.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QTabWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numeric>
#include <set>
#include <unistd.h>
#include <vector>

namespace {

struct TreeMemory {
    int processes = 0;
    double rssMb = 0;
    double pssMb = 0;
};

long kbField(const QString& file, const QByteArray& key)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').first().toLong();
    return 0;
}

// This process and all its descendants, from the parent links in /proc.
TreeMemory treeMemory()
{
    std::multimap<int, int> children;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = entry.toInt(&ok);
        if (!ok)
            continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // The name may hold blanks; the fields after its closing parenthesis are fixed.
        const QList<QByteArray> rest = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1)
            children.emplace(rest[1].toInt(), pid);
    }
    TreeMemory m;
    std::vector<int> todo{int(getpid())};
    std::set<int> seen;
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        if (!seen.insert(pid).second)
            continue;
        const QString dir = "/proc/" + QString::number(pid);
        ++m.processes;
        m.rssMb += kbField(dir + "/status", "VmRSS:") / 1024.0;
        m.pssMb += kbField(dir + "/smaps_rollup", "Pss:") / 1024.0;
        auto [a, b] = children.equal_range(pid);
        for (auto it = a; it != b; ++it)
            todo.push_back(it->second);
    }
    return m;
}

const QByteArray pageA = "<html><head><title>Alpha</title></head><body><a href=\"/b.html\">to beta</a>"
                         "<p>A short local page.</p></body></html>";
const QByteArray pageB = "<html><head><title>Beta</title></head><body><p>Another short page.</p></body></html>";

std::unique_ptr<Tform_pingmain> makeWindow()
{
    auto w = std::make_unique<Tform_pingmain>();
    // The start-up lines' lookup is not what is measured; keep it off the resolver.
    w->localHostName = [] { return std::optional<std::string>("bench"); };
    w->localHostAddresses = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    w->resize(1024, 700);
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        std::fprintf(stderr, "bench_web: the window was not shown\n");
    return w;
}

// Enter in the URL field, then wait for the download to complete (the engine's loadFinished,
// as the window handles it). Returns ms, or -1.
double enterAndTime(Tform_pingmain& w, const QString& url)
{
    w.weburl->setText(url);
    bool done = false;
    const auto windowHandler = w.web_browser->OnDownloadComplete;
    w.web_browser->OnDownloadComplete = [&](TWebBrowser* s) {
        windowHandler(s);
        done = true;
    };
    QElapsedTimer t;
    t.start();
    QTest::keyClick(w.weburl, Qt::Key_Return);
    while (!done && t.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    const double ms = t.nsecsElapsed() / 1e6;
    w.web_browser->OnDownloadComplete = windowHandler;
    return done ? ms : -1;
}

void settle(int seconds)
{
    QTest::qWait(seconds * 1000);
}

int runIdle(int settleS)
{
    auto w = makeWindow();
    settle(settleS);
    const TreeMemory m = treeMemory();
    std::printf("idle %d %.1f %.1f %d\n", m.processes, m.rssMb, m.pssMb, w->web_browser->view() ? 1 : 0);
    return 0;
}

int runShown(int settleS)
{
    LocalPages pages;
    pages.addPage("/a.html", pageA);
    auto w = makeWindow();
    w->page_control->setCurrentWidget(w->ts_web);
    if (enterAndTime(*w, pages.url("/a.html").toString()) < 0)
        return 1;
    settle(settleS);
    const TreeMemory m = treeMemory();
    std::printf("shown %d %.1f %.1f %d\n", m.processes, m.rssMb, m.pssMb, w->web_browser->view() ? 1 : 0);
    return 0;
}

int runNavigate(int runs)
{
    LocalPages pages;
    pages.addPage("/a.html", pageA);
    pages.addPage("/b.html", pageB);
    auto w = makeWindow();
    w->page_control->setCurrentWidget(w->ts_web);
    const double first = enterAndTime(*w, pages.url("/a.html").toString());
    std::printf("first %.2f\n", first);
    for (int i = 0; i < runs; ++i) {
        const double ms = enterAndTime(*w, pages.url(i % 2 ? "/a.html" : "/b.html").toString());
        std::printf("next %.2f\n", ms);
        QTest::qWait(50); // let the finished page's late events pass before the next Enter
    }
    return 0;
}

struct Stats {
    double min, median, mean, p90, max, sd;
};

Stats stats(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const double mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    double var = 0;
    for (double x : v)
        var += (x - mean) * (x - mean);
    auto at = [&](double q) { return v[std::min(v.size() - 1, size_t(q * (v.size() - 1) + 0.5))]; };
    return {v.front(), at(0.5), mean, at(0.9), v.back(), std::sqrt(var / std::max<size_t>(1, v.size() - 1))};
}

QStringList child(const QString& mode, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), QStringList{mode} + args);
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        std::fprintf(stderr, "bench_web: the %s run failed\n", qPrintable(mode));
        return {};
    }
    return QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

int runAll(int runs, int settleS)
{
    const QStringList settleArg{"--settle", QString::number(settleS)};
    std::printf("%-30s %7s %10s %11s %11s\n", "process tree", "engine", "processes", "RSS sum MB",
                "PSS sum MB");
    for (const QString& mode : {QStringLiteral("idle"), QStringLiteral("shown")}) {
        const QStringList out = child(mode, settleArg);
        if (out.isEmpty())
            return 1;
        const QStringList f = out.last().split(' ');
        const char* what = mode == "idle" ? "idle, web page never opened" : "one local page shown";
        std::printf("%-30s %7s %10s %11s %11s\n", what, f[4] == "1" ? "started" : "none", qPrintable(f[1]),
                    qPrintable(f[2]), qPrintable(f[3]));
    }
    const QStringList out = child("navigate", {"--runs", QString::number(runs)});
    std::vector<double> next;
    double first = -1;
    for (const QString& line : out) {
        const QStringList f = line.split(' ');
        if (f[0] == "first")
            first = f[1].toDouble();
        else if (f[0] == "next" && f[1].toDouble() >= 0)
            next.push_back(f[1].toDouble());
    }
    if (next.empty())
        return 1;
    const Stats s = stats(next);
    std::printf("\nEnter in the URL field to loadFinished, local page:\n");
    std::printf("  first navigation (starts the engine): %.1f ms\n", first);
    std::printf("  next %zu navigations: min %.1f  median %.1f  mean %.1f  p90 %.1f  max %.1f  sd %.1f ms\n",
                next.size(), s.min, s.median, s.mean, s.p90, s.max, s.sd);
    if (int(next.size()) != runs)
        std::printf("  (%d navigations did not finish within 20 s)\n", runs - int(next.size()));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    prepareWebEngine();
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Ostravell Quillomat! v2.0"));

    QString mode = "all";
    int runs = 30;
    int settleS = 3;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        if (args[i] == "--runs" && i + 1 < args.size())
            runs = std::clamp(args[++i].toInt(), 1, 1000);
        else if (args[i] == "--settle" && i + 1 < args.size())
            settleS = std::clamp(args[++i].toInt(), 0, 60);
        else if (!args[i].startsWith("-"))
            mode = args[i];
    }
    if (mode == "idle")
        return runIdle(settleS);
    if (mode == "shown")
        return runShown(settleS);
    if (mode == "navigate")
        return runNavigate(runs);
    return runAll(runs, settleS);
}
