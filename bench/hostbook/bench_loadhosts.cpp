// LoadHosts of the real main window over host books of 1,000 and 10,000 hosts, from the call
// to the answer that fills the pane: the time of each and their ratio (an ordered insert that is not quadratic keeps it near 10).
//
//   build/<dir>/bench/hostbook/bench_loadhosts [runs]
#include "app/form_pingmain.h"
#include "hostbook/host_book.h"
#include "hostbook/host_entry.h"
#include "platform/guard.h"
#include "platform/registry_store.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// A book of count hosts with mixed types and names in no particular order.
void fill(const QString& path, int count)
{
    platform::RegistryStore store(path);
    QRandomGenerator rng(count);
    const char* words[] = {"alpha", "Bravo", "charlie", "Delta", "echo", "Foxtrot", "golf", "Hotel"};
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1 %2 %3")
                                 .arg(QLatin1String(words[rng.bounded(8)]))
                                 .arg(rng.bounded(1000000))
                                 .arg(i);
        const QString key = hostbook::HostPath(name);
        store.createKey(key);
        const int type = 1 + i % 3;
        store.setValue(key, "type", platform::RegType::Sz, QByteArray::number(type));
        store.setValue(key, "address", platform::RegType::Sz,
                       QStringLiteral("10.%1.%2.%3").arg(i / 65536).arg(i / 256 % 256).arg(i % 256).toUtf8());
        if (type == 2) {
            store.setValue(key, "mail_port", platform::RegType::Sz, "110");
            store.setValue(key, "mail_user", platform::RegType::Sz, "user");
        }
    }
}

// Runs the event loop until the host book has answered: the load fills the pane then.
void untilAnswered(THostBook& book)
{
    if (book.pending() == 0)
        return;
    QEventLoop loop;
    QObject::connect(&book.worker(), &platform::TSerialWorker::idle, &loop, &QEventLoop::quit);
    loop.exec();
}

double medianMs(Tform_pingmain& form, int runs, int expected)
{
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        QElapsedTimer t;
        t.start();
        form.LoadHosts();
        untilAnswered(*form.host_book);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        if (form.hosts->topLevelItemCount() != expected) {
            std::fprintf(stderr, "listed %d hosts, expected %d\n", form.hosts->topLevelItemCount(), expected);
            std::exit(1);
        }
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir;
    platform::setErrorReporter([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });

    double ms[2] = {};
    const int sizes[2] = {1000, 10000};
    for (int s = 0; s < 2; ++s) {
        const QString path = dir.filePath(QStringLiteral("book%1.sqlite").arg(sizes[s]));
        fill(path, sizes[s]);
        qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(path));
        Tform_pingmain form;
        form.show();
        QCoreApplication::processEvents();
        untilAnswered(*form.host_book);
        ms[s] = medianMs(form, runs, sizes[s]);
        std::printf("LoadHosts %5d hosts: %8.1f ms (median of %d)\n", sizes[s], ms[s], runs);
    }
    std::printf("ratio 10,000 / 1,000: %.2f (target under 15)\n", ms[1] / ms[0]);
    return ms[1] / ms[0] < 15 ? 0 : 1;
}
