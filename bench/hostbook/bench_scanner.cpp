// Scanner passes in the real main window, inside the lab's client namespace:
//  - 254 answering hosts (the lab's subnet) against `fping -c 1 -q -i 1` over the same
//    addresses, alternating in one run;
//  - 254 hosts of which half are silent: the pass time against the time-out, and the worst
//    lateness of a 10 ms timer on the window's thread while the scan runs;
//  - 1,016 answering hosts: the pass time and its growth over 254.
// A pass runs from its first request to the last answer or time-out of that pass.
//
//   tests/lab/lab-exec qm-c build/<dir>/bench/hostbook/bench_scanner [passes]
#include "bench/common/run_until.h"
#include "app/form_pingmain.h"
#include "hostbook/host_book.h"
#include "echo/ping.h"
#include "hostbook/host_entry.h"
#include "platform/guard.h"
#include "platform/registry_store.h"
#include "tests/lab/lab_hosts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

using bench::runUntil;

QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

double median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Scan {
    std::vector<double> passMs;
    double worstLateMs = 0;
    int answered = 0; // in the last pass
};

// A window over a book of these addresses, all selected, scanning until `passes` passes have
// ended.
Scan scan(const QStringList& addresses, int passes)
{
    Scan result;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("registry.sqlite"));
    {
        platform::RegistryStore store(path);
        for (const QString& a : addresses) {
            store.createKey(hostbook::HostPath(a));
            store.setValue(hostbook::HostPath(a), "type", platform::RegType::Sz, "1");
            store.setValue(hostbook::HostPath(a), "address", platform::RegType::Sz, a.toUtf8());
        }
    }
    qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(path));
    Tform_pingmain form;
    form.localHostName = [] { return std::optional<std::string>("benchhost"); };
    form.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    form.show();
    form.LoadHosts();
    // The pane fills when the host book answers.
    {
        QEventLoop loop;
        QObject::connect(&form.host_book->worker(), &platform::TSerialWorker::idle, &loop, &QEventLoop::quit);
        if (form.host_book->pending() > 0)
            loop.exec();
    }
    form.hosts->selectAll();

    const int n = int(addresses.size());
    int requests = 0, replies = 0, answered = 0;
    QElapsedTimer pass;
    form.scanner->SetOnEchoRequest([&](QObject*) {
        if (requests++ % n == 0)
            pass.start();
    });
    const TICMPReply handler = form.scanner->OnEchoReply();
    form.scanner->SetOnEchoReply([&](QObject* s, int error) {
        handler(s, error);
        answered += error != 0;
        if (++replies % n == 0) {
            result.passMs.push_back(double(pass.nsecsElapsed()) / 1e6);
            result.answered = answered;
            answered = 0;
        }
    });
    form.pm_pingscannerClick();
    runUntil([&] { return int(result.passMs.size()) >= passes; }, passes * 12000 + 5000, &result.worstLateMs);
    form.b_stoptcpClick();
    return result;
}

double fpingRun(const QString& fping, const QStringList& addresses)
{
    QElapsedTimer t;
    t.start();
    QProcess proc;
    proc.start(fping, QStringList{"-c", "1", "-q", "-i", "1"} + addresses);
    if (!proc.waitForFinished(60000))
        return -1;
    return double(t.nsecsElapsed()) / 1e6;
}

QStringList subnet(std::string_view prefix)
{
    QStringList out;
    for (int i = 1; i <= 254; ++i)
        out << q(prefix) + QString::number(i);
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int passes = argc > 1 ? std::clamp(atoi(argv[1]), 1, 50) : 5;
    platform::setErrorReporter([](const std::string& m) { std::fprintf(stderr, "error box: %s\n", m.c_str()); });
    bool ok = true;

    // 254 answering hosts, side by side with fping: one scan of `passes` passes, then as many
    // fping runs, twice over.
    const QStringList answering = subnet(lab::SubnetPrefix);
    const QString fping = QStandardPaths::findExecutable(QStringLiteral("fping"));
    std::vector<double> ours, theirs;
    for (int round = 0; round < 2; ++round) {
        const Scan s = scan(answering, passes);
        ours.insert(ours.end(), s.passMs.begin(), s.passMs.end());
        for (int p = 0; p < passes && !fping.isEmpty(); ++p)
            theirs.push_back(fpingRun(fping, answering));
        if (s.answered != 254) {
            std::fprintf(stderr, "answering subnet: %d of 254 answered in the last pass\n", s.answered);
            ok = false;
        }
    }
    std::printf("254 answering hosts: scanner pass median %.1f ms (min %.1f, max %.1f, %zu passes)\n", median(ours),
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()), ours.size());
    if (!theirs.empty())
        std::printf("  fping -c 1 -q -i 1 over the same hosts: median %.1f ms (%zu runs); scanner / fping = %.3f\n",
                    median(theirs), theirs.size(), median(ours) / median(theirs));

    // Half silent: the pass lasts one time-out, not one per silent host.
    const Scan half = scan(subnet(lab::HalfSubnetPrefix), std::min(passes, 3));
    std::printf("254 hosts, %d silent: scanner pass median %.1f ms (max %.1f; time-out 5000 ms + 500 = 5500), "
                "%d answered; worst lateness of a 10 ms timer on the window's thread %.1f ms\n",
                254 - lab::HalfSubnetAnswering, median(half.passMs),
                half.passMs.empty() ? 0 : *std::max_element(half.passMs.begin(), half.passMs.end()), half.answered,
                half.worstLateMs);
    ok = ok && !half.passMs.empty() && half.answered == lab::HalfSubnetAnswering;

    // 1,016 answering hosts.
    QStringList wide;
    for (int net = 52; net <= 55; ++net)
        for (int i = 1; i <= 254; ++i)
            wide << QStringLiteral("10.201.%1.%2").arg(net).arg(i);
    const Scan big = scan(wide, passes);
    std::printf("1016 answering hosts: scanner pass median %.1f ms (min %.1f, max %.1f), %.2fx the pass over 254; "
                "%d answered; worst lateness %.1f ms\n",
                median(big.passMs), big.passMs.empty() ? 0 : *std::min_element(big.passMs.begin(), big.passMs.end()),
                big.passMs.empty() ? 0 : *std::max_element(big.passMs.begin(), big.passMs.end()),
                median(big.passMs) / median(ours), big.answered, big.worstLateMs);
    ok = ok && big.answered == 1016;
    platform::setErrorReporter({});
    return ok ? 0 : 1;
}
