// Range scans in the real main window, inside the lab's client namespace (offscreen):
//  - the /16 of answering hosts from Scan Range's parser, a pass against
//    `fping -c 1 -q -i 1` over the same addresses;
//  - the /16 whose upper half is silent: a pass against the time-out;
//  - 10,000 answering hosts for many passes: each pass's time, the worst lateness of a 10 ms
//    timer on the window's thread during it, and the resident memory after it;
//  - soak: the same 10,000 hosts left scanning for a number of seconds at the scanner's own pace
//    (a pass every 2 s), with the history written as in use: a line a minute (passes, worst
//    lateness, resident memory), then the history's samples and bytes on disk.
// A pass runs from its first request to the last answer or time-out of that pass.
//
//   tests/lab/lab-exec qm-c env QT_QPA_PLATFORM=offscreen build/<dir>/bench/monitor/bench_range_scan MODE [passes|seconds]
//   MODE: huge | half | 10k | soak
#include "app/form_pingmain.h"
#include "commands/scanner_run.h"
#include "history/scan_history.h"
#include "echo/ping.h"
#include "hostbook/host_book.h"
#include "netaddr/scan_range.h"
#include "platform/guard.h"
#include "tests/lab/lab_hosts.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <malloc.h>
#include <vector>

namespace {
double residentMiB()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * 4096.0 / (1 << 20);
}

// Where resident memory is: the heap's blocks in use (all threads' arenas), and the resident
// anonymous and file-backed pages.
QString memoryParts()
{
    const struct mallinfo2 m = mallinfo2();
    QString parts = QStringLiteral("heap in use %1 MiB").arg(double(m.uordblks + m.hblkhd) / (1 << 20), 0, 'f', 1);
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("RssAnon") || line.startsWith("RssFile"))
                parts += QStringLiteral(", ") + QString::fromLatin1(line.simplified());
    return parts;
}

struct Pass {
    double ms = 0;
    double worstLateMs = 0;
    int answered = 0;
    double rssMiB = 0;
};

// What a soak leaves: the history's file and the worst lateness between passes too.
struct Soak {
    int seconds = 0; // 0: no soak, the scan ends after its passes
    QString historyPath;
    double worstLateMs = 0; // of any tick of the whole run after the start
};

std::vector<Pass> scan(const std::vector<std::string>& hosts, int passes, int timeoutMs, Soak* soak = nullptr)
{
    QTemporaryDir dir;
    if (soak)
        dir.setAutoRemove(false); // the history is read after the window has gone
    qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(dir.filePath(QStringLiteral("registry.sqlite"))));
    Tform_pingmain form;
    form.localHostName = [] { return std::optional<std::string>("benchhost"); };
    form.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    form.show();
    form.scanner->SetTimeout(timeoutMs);
    std::vector<commands::ScanHost> list;
    for (const std::string& h : hosts)
        list.push_back({QString::fromStdString(h), QString::fromStdString(h)});

    const int n = int(hosts.size());
    std::vector<Pass> out;
    int requests = 0, replies = 0, answered = 0;
    double worst = 0;
    double startWorst = -1; // the scan's start (its rows listed) up to its first request
    QElapsedTimer pass, gap;
    form.scanner->SetOnEchoRequest([&](QObject*) {
        if (requests++ % n == 0) {
            if (startWorst < 0)
                startWorst = std::max(worst, double(gap.nsecsElapsed()) / 1e6 - 10);
            pass.start();
            worst = 0;
        }
    });
    const TICMPReply handler = form.scanner->OnEchoReply();
    form.scanner->SetOnEchoReply([&](QObject* s, int error) {
        handler(s, error);
        answered += error != 0;
        if (++replies % n == 0) {
            out.push_back({double(pass.nsecsElapsed()) / 1e6, 0, answered, 0});
            answered = 0;
        }
    });
    QEventLoop loop;
    QElapsedTimer soakClock, minuteClock;
    double minuteWorst = 0;
    int minute = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(10);
    std::size_t noted = 0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double late = double(gap.nsecsElapsed()) / 1e6 - 10;
        worst = std::max(worst, late);
        gap.restart();
        if (out.size() > noted) {
            // The pass just ended: its lateness so far (the tick after it included), its memory.
            out.back().worstLateMs = worst;
            out.back().rssMiB = residentMiB();
            noted = out.size();
            if (soak && noted == 1) {
                soakClock.start();
                minuteClock.start();
            }
            if (!soak || noted <= 3)
                std::fprintf(stderr, "pass %zu: %.1f ms, %d answered, worst lateness %.1f ms, RSS %.1f MiB (%s)\n",
                             out.size(), out.back().ms, out.back().answered, out.back().worstLateMs,
                             out.back().rssMiB, qPrintable(memoryParts()));
        }
        if (soak && !out.empty()) { // from the first pass's end on: the start is the 10k mode's
            minuteWorst = std::max(minuteWorst, late);
            soak->worstLateMs = std::max(soak->worstLateMs, late);
            if (minuteClock.elapsed() >= 60000) {
                std::fprintf(stderr, "minute %d: %zu passes, worst lateness %.1f ms, RSS %.1f MiB (%s)\n", ++minute,
                             out.size(), minuteWorst, residentMiB(), qPrintable(memoryParts()));
                minuteWorst = 0;
                minuteClock.restart();
            }
            if (soakClock.elapsed() >= qint64(soak->seconds) * 1000)
                loop.quit();
            return;
        }
        if (int(out.size()) >= passes)
            loop.quit();
    });
    // Started from the event loop, so that the ticks see what the start holds the window for.
    QTimer::singleShot(20, &loop, [&] { form.startScan(list); });
    gap.start();
    tick.start();
    if (!soak)
        QTimer::singleShot(passes * (timeoutMs + 4000) + 20000, &loop, &QEventLoop::quit);
    loop.exec();
    form.b_stoptcpClick();
    if (soak)
        soak->historyPath = form.scan_history->path();
    std::fprintf(stderr, "start (rows listed, up to the first request): worst lateness %.1f ms\n", startWorst);
    return out;
}

double fping(const std::vector<std::string>& hosts)
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("fping"));
    if (program.isEmpty())
        return -1;
    QTemporaryDir dir;
    QFile list(dir.filePath(QStringLiteral("hosts")));
    if (!list.open(QIODevice::WriteOnly))
        return -1;
    for (const std::string& h : hosts)
        list.write(QByteArray::fromStdString(h) + '\n');
    list.close();
    QElapsedTimer t;
    t.start();
    QProcess proc;
    proc.start(program, {"-c", "1", "-q", "-i", "1", "-f", list.fileName()});
    if (!proc.waitForFinished(300000))
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    platform::setErrorReporter([](const std::string& m) { std::fprintf(stderr, "error box: %s\n", m.c_str()); });
    const std::string mode = argc > 1 ? argv[1] : "huge";
    const int passes = argc > 2 ? std::clamp(atoi(argv[2]), 1, 100000) : 3;
    if (mode == "huge") {
        const auto range = netaddr::ParseScanRange(std::string(lab::HugeSubnet));
        const std::vector<Pass> ours = scan(range.hosts, passes, 5000);
        std::vector<double> ms, late, theirs;
        for (const Pass& p : ours) {
            ms.push_back(p.ms);
            late.push_back(p.worstLateMs);
        }
        // fping takes minutes over a /16: QUILLOMAT_BENCH_NO_FPING=1 leaves it out.
        for (int i = 0; i < passes && qgetenv("QUILLOMAT_BENCH_NO_FPING") != "1"; ++i)
            theirs.push_back(fping(range.hosts));
        std::printf("%zu answering hosts: pass median %.0f ms (max %.0f), worst lateness median %.0f ms (max %.0f); "
                    "fping -c 1 -q -i 1 median %.0f ms; scanner / fping = %.3f\n",
                    range.hosts.size(), median(ms), ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()),
                    median(late), late.empty() ? 0 : *std::max_element(late.begin(), late.end()), median(theirs),
                    median(ms) / median(theirs));
        return ours.size() == std::size_t(passes) ? 0 : 1;
    }
    if (mode == "half") {
        const auto range = netaddr::ParseScanRange(std::string(lab::HugeHalfSubnet));
        const std::vector<Pass> ours = scan(range.hosts, passes, 5000);
        for (const Pass& p : ours)
            std::printf("%zu hosts, half silent: pass %.0f ms (time-out 5000 ms + 1 s = 6000), %d answered, worst "
                        "lateness %.0f ms\n",
                        range.hosts.size(), p.ms, p.answered, p.worstLateMs);
        return ours.size() == std::size_t(passes) ? 0 : 1;
    }
    const auto range = netaddr::ParseScanRange(std::string(lab::HugeSubnet));
    const std::vector<std::string> tenThousand(range.hosts.begin(), range.hosts.begin() + 10000);
    if (mode == "soak") {
        Soak soak;
        soak.seconds = argc > 2 ? std::clamp(atoi(argv[2]), 60, 24 * 3600) : 3600;
        const std::vector<Pass> ours = scan(tenThousand, 1 << 30, 5000, &soak);
        if (ours.empty())
            return 1;
        double passWorst = 0;
        for (const Pass& p : ours)
            passWorst = std::max(passWorst, p.worstLateMs);
        // The history once its writer has finished (the window has gone).
        history::HistoryDb db(soak.historyPath);
        const std::int64_t samples = db.sampleCount();
        qint64 bytes = 0;
        for (const QFileInfo& f : QFileInfo(soak.historyPath).dir().entryInfoList({QStringLiteral("scan-history*")}, QDir::Files))
            bytes += f.size();
        std::printf("soak of 10000 hosts, %d s: %zu passes, pass %.0f to %.0f ms; worst lateness during a pass %.1f ms, "
                    "of the whole run %.1f ms; RSS after pass 1 %.1f MiB, at the end %.1f MiB (grew %.1f MiB); history "
                    "%lld samples, %lld bytes, %.1f bytes a sample\n",
                    soak.seconds, ours.size(),
                    std::min_element(ours.begin(), ours.end(), [](auto& a, auto& b) { return a.ms < b.ms; })->ms,
                    std::max_element(ours.begin(), ours.end(), [](auto& a, auto& b) { return a.ms < b.ms; })->ms,
                    passWorst, soak.worstLateMs, ours.front().rssMiB, ours.back().rssMiB,
                    ours.back().rssMiB - ours.front().rssMiB, (long long)samples, (long long)bytes,
                    samples ? double(bytes) / double(samples) : 0.0);
        QDir(QFileInfo(soak.historyPath).dir()).removeRecursively();
        return 0;
    }
    const std::vector<Pass> ours = scan(tenThousand, passes, 5000);
    double worst = 0;
    for (const Pass& p : ours)
        worst = std::max(worst, p.worstLateMs);
    if (!ours.empty())
        std::printf("10000 hosts, %zu passes: first pass %.0f ms, last %.0f ms; worst lateness of any pass %.0f ms; "
                    "RSS after pass 1 %.1f MiB, after the last %.1f MiB\n",
                    ours.size(), ours.front().ms, ours.back().ms, worst, ours.front().rssMiB, ours.back().rssMiB);
    return ours.size() == std::size_t(passes) ? 0 : 1;
}
