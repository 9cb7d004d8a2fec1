// One scanner pass over the 254 answering hosts of the lab's subnet, against fping over the
// same hosts in the same run, and as a share of the 2-second interval. Run inside the lab's
// client namespace:
//
//   tests/lab/lab up
//   tests/lab/lab-exec qm-c build/<dir>/bench/hostbook/bench_scanner [passes]
#include "app/form_pingmain.h"
#include "echo/ping.h"
#include "hostbook/host_entry.h"
#include "platform/guard.h"
#include "platform/hires_timer.h"
#include "platform/registry_store.h"
#include "tests/lab/lab_hosts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const QString prefix = QString::fromUtf8(lab::SubnetPrefix.data(), qsizetype(lab::SubnetPrefix.size()));
    QStringList addresses;
    for (int i = 1; i <= 254; ++i)
        addresses << prefix + QString::number(i);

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
    platform::setErrorReporter([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });

    // fping over the same hosts, as many runs as passes measured below: with its default
    // pacing (10 ms between requests) and with the least pacing it allows (1 ms).
    const QString fping = QStandardPaths::findExecutable(QStringLiteral("fping"));
    std::vector<double> fpingMs, fpingFastMs;
    for (int p = 0; p < passes && !fping.isEmpty(); ++p) {
        for (auto* out : {&fpingMs, &fpingFastMs}) {
            QElapsedTimer t;
            t.start();
            QProcess proc;
            const QStringList pacing = out == &fpingFastMs ? QStringList{"-i", "1"} : QStringList{};
            proc.start(fping, QStringList{"-c", "1", "-q"} + pacing + addresses);
            proc.waitForFinished(30000);
            out->push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }

    Tform_pingmain form;
    form.LoadHosts();
    form.hosts->selectAll();
    // Pass time: the first request to the 254th reply of that pass.
    std::mutex m;
    std::vector<double> passMs;
    std::atomic<int> replies{0};
    std::chrono::steady_clock::time_point first{};
    std::atomic<int> answered{0};
    form.scanner->SetOnEchoRequest([&](QObject*) {
        if (replies == 0) {
            std::lock_guard lock(m);
            first = std::chrono::steady_clock::now();
        }
    });
    form.scanner->SetOnEchoReply([&](QObject* sender, int error) {
        form.scannerEchoReply(sender, error);
        answered += error != 0;
        if (++replies == 254) {
            std::lock_guard lock(m);
            passMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - first).count());
            replies = 0;
        }
    });
    form.pm_pingscannerClick();
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < (passes + 2) * 2500) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        std::lock_guard lock(m);
        if (int(passMs.size()) >= passes)
            break;
    }
    form.b_stoptcpClick();
    std::lock_guard lock(m);
    if (passMs.empty()) {
        std::fprintf(stderr, "no pass completed\n");
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double pass = median(passMs);
    std::printf("scanner pass over 254 answering hosts: median %.1f ms, min %.1f, max %.1f (%zu passes, %d replies)\n",
                pass, *std::min_element(passMs.begin(), passMs.end()),
                *std::max_element(passMs.begin(), passMs.end()), passMs.size(), answered.load());
    std::printf("share of the 2000 ms interval: %.1f %%\n", pass / 20.0);
    if (!fpingMs.empty())
        std::printf("fping -c 1 -q over the same hosts: median %.1f ms (%zu runs); scanner / fping = %.2f\n",
                    median(fpingMs), fpingMs.size(), pass / median(fpingMs));
    if (!fpingFastMs.empty())
        std::printf("fping -c 1 -q -i 1 over the same hosts: median %.1f ms (%zu runs); scanner / fping = %.2f\n",
                    median(fpingFastMs), fpingFastMs.size(), pass / median(fpingFastMs));
    return pass < 2000 ? 0 : 1;
}
