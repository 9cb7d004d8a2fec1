// Port scan benchmark in the real main window (Tools > Port Scan), run by run_ports.sh:
//  - a scan of many ports on a host (default 1-65535 on 127.0.0.1 in the lab's target
//    namespace, a few listening) against `nmap -sT -Pn -n -T4` of the same host and ports,
//    alternating, several rounds: the wall time from the menu click to the summary line;
//  - meanwhile the window's responsiveness: the worst lateness of a 10 ms timer on its thread;
//  - with --bound: a host that drops everything, checked against the time-out x
//    ceil(ports / attempts at once) + 1 s bound.
//
//   bench_ports [--host H] [--ports LIST] [--timeout MS] [--rounds N] [--no-nmap] [--bound]
#include "bench/common/run_until.h"
#include "app/form_pingmain.h"
#include "app/window_runs.h"
#include "commands/port_list.h"
#include "platform/guard.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using bench::runUntil;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// nmap's wall time in ms (process start to exit), -1 when it failed; its open ports.
double nmapMs(const QString& host, const QString& ports, int& open)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    QStringList args{"-sT", "-Pn", "-n", "-T4", "-p", ports, "-oG", "-", host};
    if (host.contains(':'))
        args.prepend("-6");
    p.start("nmap", args);
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    const double ms = double(t.nsecsElapsed()) / 1e6;
    open = int(QString::fromUtf8(p.readAllStandardOutput()).count("/open/"));
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QString host = "127.0.0.1", ports = "1-65535", timeout = "1000";
    int rounds = 3;
    bool nmap = true, bound = false;
    const QStringList args = QCoreApplication::arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == "--host" && hasValue)
            host = args[++i];
        else if (args[i] == "--ports" && hasValue)
            ports = args[++i];
        else if (args[i] == "--timeout" && hasValue)
            timeout = args[++i];
        else if (args[i] == "--rounds" && hasValue)
            rounds = std::clamp(args[++i].toInt(), 1, 50);
        else if (args[i] == "--no-nmap")
            nmap = false;
        else if (args[i] == "--bound")
            bound = true;
        else {
            std::fprintf(stderr, "unknown argument: %s\n", qPrintable(args[i]));
            return 2;
        }
    }
    bool failed = false;
    platform::setErrorReporter([&failed](const std::string& m) {
        std::fprintf(stderr, "error box: %s\n", m.c_str());
        failed = true;
    });
    Tform_pingmain form;
    form.localHostName = [] { return std::optional<std::string>("benchhost"); };
    form.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    form.show();
    runUntil([&] { return form.windowHandle() && form.windowHandle()->isExposed(); }, 10000);

    const std::size_t portCount = commands::parsePortList(ports).size();
    std::vector<double> ours, theirs, late;
    int window = 0;
    for (int round = 0; round < rounds && !failed; ++round) {
        form.host->setText(host);
        form.ports->setText(ports);
        form.timeout->setText(timeout);
        QElapsedTimer t;
        t.start();
        form.mm_portscan->trigger(); // the list of the round before is cleared in here
        const double startMs = double(t.nsecsElapsed()) / 1e6;
        double worst = 0;
        // Where the worst gaps fall: while the attempts are out, or while the rows are written.
        double byPhase[2] = {0, 0};
        const auto phase = [&] { return form.runs().ports.results().size() < portCount ? 0 : 1; };
        if (!runUntil([&] { return !form.runs().ports.underWay(); }, 600000, bench::Lateness{10, &worst, phase, byPhase})) {
            std::fprintf(stderr, "the scan did not end\n");
            return 1;
        }
        ours.push_back(double(t.nsecsElapsed()) / 1e6);
        late.push_back(worst);
        window = form.runs().ports.window();
        int open = 0;
        for (const auto& r : form.runs().ports.results())
            open += r.state == commands::PortState::Open;
        // The scan alone, as its summary line gives it: the rest of the wall time is the rows.
        const QString summary = form.runs().ports.lastSummary();
        std::printf("round %d: quillomat %.0f ms (%s; %d open of %zu, worst lateness of a 10 ms timer %.1f ms, "
                    "scanning %.1f, rows %.1f; the click itself %.1f ms)",
                    round + 1, ours.back(), qPrintable(summary), open, portCount, worst, byPhase[0], byPhase[1], startMs);
        if (nmap) {
            int nmapOpen = 0;
            const double ms = nmapMs(host, ports, nmapOpen);
            if (ms < 0) {
                std::fprintf(stderr, "\nnmap failed\n");
                return 1;
            }
            theirs.push_back(ms);
            std::printf(", nmap %.0f ms (%d open)", ms, nmapOpen);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    if (failed)
        return 1;
    std::printf("median: quillomat %.0f ms", median(ours));
    if (nmap)
        std::printf(", nmap -T4 %.0f ms, ratio %.2f", median(theirs), median(ours) / median(theirs));
    std::printf("; worst lateness %.1f ms over all rounds\n", *std::max_element(late.begin(), late.end()));
    if (bound) {
        const double limitMs = timeout.toDouble() * std::ceil(double(portCount) / window) + 1000;
        const double worstRun = *std::max_element(ours.begin(), ours.end());
        std::printf("bound: %s x ceil(%zu / %d) + 1 s = %.0f ms; slowest round %.0f ms: %s\n", qPrintable(timeout),
                    portCount, window, limitMs, worstRun, worstRun <= limitMs ? "within" : "OVER");
        return worstRun <= limitMs ? 0 : 1;
    }
    return 0;
}
