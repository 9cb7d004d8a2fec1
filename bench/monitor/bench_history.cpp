// The scanner's history: HOSTS hosts x PASSES passes written through ScanHistory as a scan
// writes them (a pass every 2 s of scan time, one record() call per pass, the worker batching
// what is queued), the caller's worst lateness (a 10 ms timer on its thread) while it writes,
// the time the worker needs, and the bytes per sample on disk (database and its log).
//
//   build/<dir>/bench/monitor/bench_history [hosts] [passes] [recordsPerTick]
#include "history/scan_history.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int hosts = argc > 1 ? std::clamp(atoi(argv[1]), 1, 100000) : 10000;
    const int passes = argc > 2 ? std::clamp(atoi(argv[2]), 1, 100000) : 1000;
    // Passes handed over per 10 ms tick: 1 is a scan's own pace compressed 200 times.
    const int perTick = argc > 3 ? std::clamp(atoi(argv[3]), 1, 1000) : 1;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("scan-history.sqlite"));
    QStringList addresses;
    for (int i = 0; i < hosts; ++i)
        addresses << QStringLiteral("10.210.%1.%2").arg(i / 256).arg(i % 256);

    QElapsedTimer total;
    total.start();
    double worstLateMs = 0, worstRecordMs = 0;
    {
        history::ScanHistory h(path);
        h.setKeepDays(3660); // nothing pruned: every sample stays on disk
        const std::int64_t start = QDateTime::currentMSecsSinceEpoch();
        int pass = 0;
        QElapsedTimer gap;
        gap.start();
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            worstLateMs = std::max(worstLateMs, double(gap.nsecsElapsed()) / 1e6 - 10);
            gap.restart();
            for (int k = 0; k < perTick && pass < passes; ++k, ++pass) {
                QElapsedTimer one;
                one.start();
                history::PassRecord r;
                r.timeMs = start + std::int64_t(pass) * 2000;
                r.samples.reserve(std::size_t(hosts));
                for (int i = 0; i < hosts; ++i) {
                    // Every seventh host silent, the rest with round trips of a real spread.
                    const bool answered = (i + pass) % 7 != 0;
                    r.samples.push_back({addresses[i], answered, answered ? 150 + (i * 37 + pass * 11) % 5000 : 0});
                }
                h.record(std::move(r));
                worstRecordMs = std::max(worstRecordMs, double(one.nsecsElapsed()) / 1e6);
            }
            if (pass >= passes)
                QCoreApplication::quit();
        });
        tick.start();
        QCoreApplication::exec();
        const double handedOverMs = double(total.nsecsElapsed()) / 1e6;
        std::printf("handed over %d passes of %d hosts in %.0f ms; worst lateness of a 10 ms timer %.1f ms; worst "
                    "record() %.1f ms\n",
                    passes, hosts, handedOverMs, worstLateMs, worstRecordMs);
    } // the worker finishes every queued write
    const double writtenMs = double(total.nsecsElapsed()) / 1e6;
    qint64 bytes = 0;
    for (const QFileInfo& f : QDir(dir.path()).entryInfoList(QDir::Files))
        bytes += f.size();
    std::int64_t samples = 0;
    {
        history::HistoryDb db(path);
        samples = db.sampleCount();
    }
    std::printf("all written after %.0f ms (%.1f us a sample); %lld samples, %lld bytes on disk: %.1f bytes a sample\n",
                writtenMs, writtenMs * 1000.0 / double(samples), (long long)samples, (long long)bytes,
                double(bytes) / double(samples));
    return samples == std::int64_t(hosts) * passes ? 0 : 1;
}
