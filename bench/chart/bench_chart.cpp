// Round-trip chart benchmark: a long scan fed to the chart at once, then the memory it added
// and the time of one repaint, offscreen.
//
//   bench_chart [series] [samples-per-series] [width] [height] [repaints] [lan|wide]
//     defaults 254 43200 800 200 31 lan: a day of a scan of 254 hosts every 2 s (10,972,800
//     samples), half the hosts silent (with one series: none), one answer in a thousand lost;
//     round trips of 0.1 to 3 ms with one spike of 900 ms per host ("lan"), or spread evenly
//     over 1 to 300 ms ("wide": every pixel column of every line a tall stroke, the costliest
//     picture).
#include "platform/widgets/rtt_chart.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

long residentKilobytes()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

// Bytes the heap hands out now (what the chart keeps, whatever the allocator holds back).
std::size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// A small fixed-seed generator: the same run every time, and cheap next to the chart.
struct XorShift {
    std::uint64_t s = 0x9e3779b97f4a7c15ULL;
    std::uint64_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

int argument(int argc, char** argv, int i, int fallback)
{
    if (argc <= i)
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(argv[i], &end, 10);
    if (*end || v < 1 || v > 100'000'000) {
        std::fprintf(stderr, "bench_chart: bad argument %s\n", argv[i]);
        std::exit(2);
    }
    return int(v);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seriesCount = argument(argc, argv, 1, 254);
    const int perSeries = argument(argc, argv, 2, 43200);
    const int width = argument(argc, argv, 3, 800);
    const int height = argument(argc, argv, 4, 200);
    const int repaints = argument(argc, argv, 5, 31);
    const bool wide = argc > 6 && std::string(argv[6]) == "wide";
    if (argc > 6 && !wide && std::string(argv[6]) != "lan") {
        std::fprintf(stderr, "bench_chart: the round trips are lan or wide, not %s\n", argv[6]);
        return 2;
    }

    TRttChart chart;
    chart.resize(width, height);
    for (int s = 0; s < seriesCount; ++s)
        chart.addSeries(QStringLiteral("h%1").arg(s + 1, 3, 10, QLatin1Char('0')));
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    // The first paint loads fonts and sets up the painter and the chart's layer: the program
    // pays it once whatever the run, so it is measured apart from the samples.
    const long rssStart = residentKilobytes();
    chart.render(&image);
    malloc_trim(0);
    const long rssBefore = residentKilobytes();
    const std::size_t heapBefore = heapInUse();

    XorShift random;
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = cpuSeconds();
    // Passes in the scanner's order: every host once per pass, a few milliseconds apart.
    for (int pass = 0; pass < perSeries; ++pass) {
        for (int s = 0; s < seriesCount; ++s) {
            const double at = pass * 2.0 + s * 0.004;
            const std::uint64_t r = random.next();
            std::optional<double> rtt;
            const bool silent = seriesCount > 1 && s % 2 == 1;
            if (!silent && r % 1000 != 0)
                rtt = wide                                  ? 1.0 + double(r >> 40) / double(1ULL << 24) * 299.0
                      : pass == (s * 7919) % perSeries ? 900.0
                                                        : 0.1 + double(r >> 40) / double(1ULL << 24) * 2.9;
            chart.addSample(s, at, rtt);
        }
    }
    const double feedCpu = cpuSeconds() - cpuBefore;
    const double feedWall = double(wall.nsecsElapsed()) / 1e9;
    const long rssFed = residentKilobytes();
    const std::size_t heapFed = heapInUse();

    std::vector<double> times;
    std::vector<double> cpuTimes;
    for (int i = 0; i < repaints; ++i) {
        QElapsedTimer t;
        t.start();
        const double cpu = cpuSeconds();
        chart.render(&image);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        cpuTimes.push_back((cpuSeconds() - cpu) * 1e3);
    }
    const long rssPainted = residentKilobytes();
    if (!qEnvironmentVariableIsEmpty("BENCH_CHART_IMAGE"))
        image.save(qEnvironmentVariable("BENCH_CHART_IMAGE"));
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    std::vector<double> sortedCpu = cpuTimes;
    std::sort(sortedCpu.begin(), sortedCpu.end());

    const double samples = double(seriesCount) * perSeries;
    std::printf("series %d x samples %d = %.0f samples (%s), chart %dx%d, time scale %g s, rtt scale %g ms\n",
                seriesCount, perSeries, samples, wide ? "wide" : "lan", width, height, chart.timeScaleSeconds(),
                chart.rttScaleMs());
    std::printf("feed: %.3f s wall, %.3f s cpu, %.1f ns per sample (cpu)\n", feedWall, feedCpu,
                feedCpu / samples * 1e9);
    std::printf("resident memory: first paint of the empty chart %.2f MB; added by the samples %.2f MB, "
                "%.2f MB after the repaints\n",
                double(rssBefore - rssStart) / 1024, double(rssFed - rssBefore) / 1024,
                double(rssPainted - rssBefore) / 1024);
    std::printf("heap in use added: %.2f MB\n", double(heapFed) / 1048576 - double(heapBefore) / 1048576);
    std::printf("repaint (%d): first %.2f ms, median %.2f ms, worst after the first %.2f ms, best %.2f ms\n",
                repaints, times.front(), sorted[sorted.size() / 2],
                *std::max_element(times.begin() + (times.size() > 1 ? 1 : 0), times.end()), sorted.front());
    std::printf("repaint, main thread's CPU time: median %.2f ms, worst after the first %.2f ms\n",
                sortedCpu[sortedCpu.size() / 2],
                *std::max_element(cpuTimes.begin() + (cpuTimes.size() > 1 ? 1 : 0), cpuTimes.end()));
    return 0;
}
