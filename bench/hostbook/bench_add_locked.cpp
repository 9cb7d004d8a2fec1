// Add Host while another running copy holds the store's write lock: how late a 10 ms timer of
// the window's thread runs meanwhile (the window's thread never waits on the store), how long
// the store takes to answer, and what it answers. Two cases: the other copy done within the
// store's 5 s busy time-out (the host is stored), and holding past it (the dialog reports).
//
//   build/<dir>/bench/hostbook/bench_add_locked [runs]
#include "app/form_pingmain.h"
#include "hostbook/form_pingadd.h"
#include "hostbook/host_book.h"
#include "hostbook/host_entry.h"
#include "platform/guard.h"
#include "platform/registry_store.h"
#include "tests/app_hosts/lateness_probe.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

struct Outcome {
    double worstMs = 0;
    qint64 answeredMs = 0;
    bool stored = false;
    QStringList errors;
};

// Runs the event loop until the host book has answered everything asked of it.
void untilAnswered(THostBook& book)
{
    if (book.pending() == 0)
        return;
    QEventLoop loop;
    QObject::connect(&book.worker(), &platform::TSerialWorker::idle, &loop, &QEventLoop::quit);
    loop.exec();
}

Outcome addWhileLocked(const QString& dir, int run, int holdMs)
{
    const QString path = dir + QStringLiteral("/book%1-%2.sqlite").arg(holdMs).arg(run);
    {
        platform::RegistryStore store(path);
        store.createKey(hostbook::HostPath("old"));
        store.setValue(hostbook::HostPath("old"), "type", platform::RegType::Sz, "1");
        store.setValue(hostbook::HostPath("old"), "address", platform::RegType::Sz, "127.0.0.1");
    }
    qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(path));
    Outcome out;
    platform::setErrorReporter([&](const std::string& m) { out.errors << QString::fromStdString(m); });
    Tform_pingmain form;
    form.localHostName = [] { return std::optional<std::string>("benchhost"); };
    form.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    form.show();
    untilAnswered(*form.host_book);

    QProcess holder;
    holder.start(QStringLiteral(QUILLOMAT_REGISTRY_HOLDER), {path, QString::number(holdMs)});
    if (!holder.waitForReadyRead(10000) || holder.readLine().trimmed() != "held") {
        std::fprintf(stderr, "the holder could not take the store's lock\n");
        std::exit(2);
    }

    LatenessProbe probe;
    probe.start();
    QElapsedTimer clock;
    clock.start();
    form.host_addClick();
    form_pingadd->host_name->setText("New");
    form_pingadd->host_type->setCurrentIndex(0);
    form_pingadd->host_address->setText("127.0.0.9");
    form_pingadd->b_ok->click();
    untilAnswered(*form.host_book);
    out.answeredMs = clock.elapsed();
    probe.stop();
    out.worstMs = probe.worstMs();
    out.stored = !form_pingadd->isVisible();
    holder.waitForFinished(20000);
    platform::setErrorReporter({});
    return out;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QTemporaryDir dir;
    bool met = true;
    // Released after 2 s (within the busy time-out), and held for 6 s (past it).
    for (const int holdMs : {2000, 6000}) {
        std::vector<double> worst;
        for (int r = 0; r < runs; ++r) {
            const Outcome o = addWhileLocked(dir.path(), r, holdMs);
            worst.push_back(o.worstMs);
            std::printf("lock held %d ms: answered after %lld ms, %s; worst lateness of a %d ms timer %.1f ms\n",
                        holdMs, o.answeredMs,
                        o.stored ? "stored" : qPrintable(QStringLiteral("reported \"%1\"").arg(o.errors.join(" | "))),
                        LatenessProbe::IntervalMs, o.worstMs);
        }
        const double max = *std::max_element(worst.begin(), worst.end());
        std::printf("lock held %d ms: worst lateness over %d runs %.1f ms (target at most 50 ms)\n", holdMs, runs, max);
        met = met && max <= 50;
    }
    return met ? 0 : 1;
}
