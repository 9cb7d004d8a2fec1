// Export of a large statistics list from the real window (offscreen): wall time of the whole
// export, the longest stretch the window's thread spent without taking input (measured by a
// 1 ms timer's lateness), and the extra memory the export needed (peak resident size during
// the export over the size before it).
//
//   bench_export [rows=1000000] [format=csv|json] [folder=/tmp]
#include "app/form_pingmain.h"
#include "platform/guard.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? std::stoi(argv[1]) : 1000000;
    const QString format = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("csv");
    const QString folder = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/tmp");
    const QString file = folder + QStringLiteral("/quillomat-bench-export.") + format;

    platform::setErrorReporter([](const std::string& m) { std::fprintf(stderr, "error: %s\n", m.c_str()); });
    Tform_pingmain form;
    form.localHostName = [] { return std::optional<std::string>("bench"); };
    form.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    form.noteStatsOrigin(QStringLiteral("ping"), QStringLiteral("127.0.0.1"));
    const QIcon lit = form.image_hosts->icon(TImageList::imgAnswered);
    QList<QTreeWidgetItem*> items;
    items.reserve(rows);
    for (int i = 0; i < rows; ++i) {
        auto* row = new QTreeWidgetItem(QStringList{QStringLiteral("!"), QString::number(i + 1),
                                                    QStringLiteral("127.0.0.1"), QStringLiteral("localhost, loop"),
                                                    QString::number(i % 7), QStringLiteral("100%")});
        row->setIcon(0, lit);
        items << row;
    }
    form.stats->addTopLevelItems(items);
    app.processEvents();

    const long before = residentKiB();
    long peak = before;
    qint64 worstLateMs = 0;
    QElapsedTimer tick;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        worstLateMs = std::max(worstLateMs, tick.restart() - 1);
        peak = std::max(peak, residentKiB());
    });

    QElapsedTimer wall;
    wall.start();
    tick.start();
    probe.start();
    if (!platform::guarded([&] { form.exportTo(file, {}); }))
        return 1;
    QTimer done;
    done.setInterval(1);
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (form.mm_export->isEnabled())
            app.quit();
    });
    done.start();
    app.exec();
    const qint64 ms = wall.elapsed();
    peak = std::max(peak, residentKiB());

    std::printf("rows %d, format %s: %lld ms, %.1f MB written, longest stretch without input %lld ms, "
                "extra resident memory %.1f MB\n",
                rows, qPrintable(format), static_cast<long long>(ms), QFile(file).size() / 1e6,
                static_cast<long long>(worstLateMs), (peak - before) / 1024.0);
    QFile::remove(file);
    return 0;
}
