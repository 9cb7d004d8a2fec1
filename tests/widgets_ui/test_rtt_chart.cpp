#include <QtTest>

#include "platform/widgets/rtt_chart.h"

#include <QImage>

#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>

using Bucket = TRttChart::Bucket;

class TestRttChart : public QObject {
    Q_OBJECT

    static const inline QColor Lost{0xd6, 0x27, 0x28};

    // Whether any pixel of the chart has the colour (the lines and crosses are drawn
    // antialiased, so only exact matches at their core count).
    static bool shows(const QImage& image, QColor color)
    {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == color)
                    return true;
        return false;
    }

    // A loss cross's red, blended with the white base however much: red well above green and
    // blue, green and blue alike (which no series colour is).
    static bool isLossRed(QColor c) { return c.red() > 150 && c.green() < 120 && std::abs(c.green() - c.blue()) < 20; }

    // Whether the chart shows something other than its base in the box around (x, y).
    static bool drawnNear(const QImage& image, int x, int y, int dx, int dy, bool (*what)(QColor))
    {
        for (int j = y - dy; j <= y + dy; ++j)
            for (int i = x - dx; i <= x + dx; ++i)
                if (image.rect().contains(i, j) && what(image.pixelColor(i, j)))
                    return true;
        return false;
    }

    // The pixel column a moment is drawn in, as the chart maps it.
    static int columnOf(const TRttChart& chart, double seconds)
    {
        const QRect plot = chart.plotArea();
        return plot.left() + std::min(int(seconds / chart.timeScaleSeconds() * plot.width()), plot.width() - 1);
    }
    static int rowOf(const TRttChart& chart, double ms)
    {
        const QRect plot = chart.plotArea();
        return plot.top() + plot.height() - 1 - int(ms / chart.rttScaleMs() * (plot.height() - 1) + 0.5);
    }

    static Bucket total(const TRttChart::Series& s)
    {
        return std::accumulate(s.buckets.begin(), s.buckets.end(), Bucket{}, [](Bucket sum, const Bucket& b) {
            sum.merge(b);
            return sum;
        });
    }

private slots:
    // Scales round up to 1, 2 or 5 times a power of ten, with a little room above the
    // largest round trip.
    void scales_data()
    {
        QTest::addColumn<double>("rtt");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<double>("rttScale");
        QTest::addColumn<double>("timeScale");
        QTest::newRow("loopback") << 0.041 << 4.0 << 0.2 << 5.0;
        QTest::newRow("a few ms") << 3.2 << 9.0 << 5.0 << 10.0;
        QTest::newRow("just under a step") << 95.0 << 11.0 << 100.0 << 20.0;
        QTest::newRow("just over a step") << 96.0 << 0.2 << 200.0 << 1.0;
        QTest::newRow("time-out") << 5000.0 << 120.0 << 10000.0 << 200.0;
    }
    void scales()
    {
        QFETCH(double, rtt);
        QFETCH(double, seconds);
        QFETCH(double, rttScale);
        QFETCH(double, timeScale);
        TRttChart chart;
        chart.addSample(chart.addSeries("a"), seconds, rtt);
        QCOMPARE(chart.rttScaleMs(), rttScale);
        QCOMPARE(chart.timeScaleSeconds(), timeScale);
    }

    void seriesKeepTheirSamples()
    {
        TRttChart chart;
        QVERIFY(!chart.hasSamples());
        const int a = chart.addSeries("alpha");
        const int b = chart.addSeries("beta");
        QVERIFY(!chart.hasSamples());
        chart.addSample(a, 0.0, 1.5);
        chart.addSample(a, 1.0, std::nullopt);
        chart.addSample(b, 1.0, 2.0);
        chart.addSample(7, 1.0, 2.0);                 // no such series: ignored
        chart.addSample(-1, 1.0, 2.0);
        chart.addSample(b, std::nan(""), 2.0);         // no time: ignored
        chart.addSample(b, 2.0, -4.0);                 // a clock step back: 0
        chart.addSample(b, -3.0, 7.0);                 // before the start: at the start
        QVERIFY(chart.hasSamples());
        QCOMPARE(chart.seriesCount(), 2);
        const TRttChart::Series& sa = chart.series(a);
        QCOMPARE(sa.answered, 1u);
        QCOMPARE(sa.lost, 1u);
        QCOMPARE(sa.buckets.front().minMs, 1.5);
        QCOMPARE(sa.buckets.at(chart.bucketIndex(1.0)).lost, 1u);
        QCOMPARE(sa.buckets.at(chart.bucketIndex(1.0)).answered, 0u);
        const TRttChart::Series& sb = chart.series(b);
        QCOMPARE(sb.answered, 3u);
        QCOMPARE(sb.lost, 0u);
        QCOMPARE(sb.buckets.at(chart.bucketIndex(2.0)).maxMs, 0.0);
        QCOMPARE(sb.buckets.front().earliestSeconds, 0.0);
        QCOMPARE(sb.buckets.front().maxMs, 7.0);
        QVERIFY(sa.color != sb.color);
        chart.clear();
        QCOMPARE(chart.seriesCount(), 0);
        QVERIFY(!chart.hasSamples());
        QCOMPARE(chart.bucketSeconds(), TRttChart::FirstBucketSeconds);
    }

    // Buckets merge pairwise when a sample falls past the last one: counts, sums, extremes
    // and times add up exactly, however far the jump.
    void bucketsMerge_data()
    {
        QTest::addColumn<double>("jumpTo");      // the time of the sample after the first fill
        QTest::addColumn<double>("width");       // the bucket width it leaves
        const double w = TRttChart::FirstBucketSeconds;
        const double n = double(TRttChart::MaxBuckets);
        QTest::newRow("one past the last: one merge") << n * w << 2 * w;
        QTest::newRow("just under twice: one merge") << (2 * n - 0.5) * w << 2 * w;
        QTest::newRow("twice: two merges") << 2 * n * w << 4 * w;
        QTest::newRow("a day later") << 86400.0 << std::ldexp(w, 16); // 256 s: 338 buckets
        QTest::newRow("the largest time") << std::numeric_limits<double>::max() << -1.0;
        QTest::newRow("infinity: the largest time") << std::numeric_limits<double>::infinity() << -1.0;
    }
    void bucketsMerge()
    {
        QFETCH(double, jumpTo);
        QFETCH(double, width);
        TRttChart chart;
        const int a = chart.addSeries("a");
        const int b = chart.addSeries("b"); // merged with a, though it never got past the first bucket
        const double w = TRttChart::FirstBucketSeconds;
        // Every first-width bucket gets one sample: i ms, or a loss every tenth.
        for (std::size_t i = 0; i < TRttChart::MaxBuckets; ++i)
            chart.addSample(a, double(i) * w, i % 10 == 3 ? std::nullopt : std::optional<double>(double(i)));
        chart.addSample(b, 0.0, 5.0);
        QCOMPARE(chart.bucketSeconds(), w);
        QCOMPARE(chart.series(a).buckets.size(), TRttChart::MaxBuckets);
        const Bucket before = total(chart.series(a));

        chart.addSample(a, jumpTo, 1.0);
        if (width > 0)
            QCOMPARE(chart.bucketSeconds(), width);
        const auto& buckets = chart.series(a).buckets;
        QVERIFY(buckets.size() <= TRttChart::MaxBuckets);
        QVERIFY(buckets.capacity() <= TRttChart::MaxBuckets);
        QCOMPARE(chart.series(b).buckets.size(), std::size_t(1));
        QCOMPARE(chart.series(b).buckets[0].maxMs, 5.0);
        QCOMPARE(buckets.back().latestSeconds, std::min(jumpTo, std::numeric_limits<double>::max()));
        QVERIFY(chart.timeScaleSeconds() >= std::min(jumpTo, std::numeric_limits<double>::max()));
        // Every bucket holds exactly the first samples that fall in it now, and the one after
        // the jump (alone in the last bucket, or with all of them in the only one).
        std::vector<Bucket> expected(buckets.size());
        const auto add = [&](double at, std::optional<double> rtt) {
            Bucket& e = expected.at(chart.bucketIndex(at));
            const bool first = e.answered + e.lost == 0;
            e.earliestSeconds = first ? at : std::min(e.earliestSeconds, at);
            e.latestSeconds = first ? at : std::max(e.latestSeconds, at);
            if (!rtt) {
                ++e.lost;
                return;
            }
            e.minMs = e.answered ? std::min(e.minMs, *rtt) : *rtt;
            e.maxMs = e.answered ? std::max(e.maxMs, *rtt) : *rtt;
            e.sumMs += *rtt;
            ++e.answered;
        };
        for (std::size_t i = 0; i < TRttChart::MaxBuckets; ++i)
            add(double(i) * w, i % 10 == 3 ? std::nullopt : std::optional<double>(double(i)));
        add(std::min(jumpTo, std::numeric_limits<double>::max()), 1.0);
        QCOMPARE(total(chart.series(a)).answered, before.answered + 1);
        for (std::size_t k = 0; k < buckets.size(); ++k) {
            const Bucket& got = buckets[k];
            const Bucket& want = expected[k];
            const auto fields = [](const Bucket& b) {
                return std::tuple(b.answered, b.lost, b.sumMs, b.minMs, b.maxMs, b.earliestSeconds, b.latestSeconds);
            };
            QVERIFY2(fields(got) == fields(want), qPrintable(QString("bucket %1").arg(k)));
        }
    }

    // What is painted: the series' line, and red crosses for losses only when there are some,
    // whether the chart draws through the painter (a few series) or its own layer (many).
    void paintsLinesAndLosses_data()
    {
        QTest::addColumn<int>("seriesCount");
        QTest::newRow("one series") << 1;
        QTest::newRow("a scan's many") << 40;
    }
    void paintsLinesAndLosses()
    {
        QFETCH(int, seriesCount);
        TRttChart chart;
        chart.resize(300, 150);
        for (int s = 0; s < seriesCount; ++s)
            chart.addSeries(QString::number(s));
        for (int i = 0; i < 10; ++i)
            chart.addSample(0, i, 1.0 + i % 3);
        const QImage clean = chart.grab().toImage();
        QVERIFY(shows(clean, chart.series(0).color));
        QVERIFY(!shows(clean, Lost));
        chart.addSample(seriesCount - 1, 10, std::nullopt);
        QVERIFY(shows(chart.grab().toImage(), Lost));
    }

    // Ten million samples and more at once: each series keeps at most its buckets, the whole
    // run still shows from its start, every loss keeps a bucket with its count and a cross
    // at its time, and a single spike keeps its height (and the scale follows it).
    void longRunKeepsSpanLossesAndSpikes_data()
    {
        QTest::addColumn<int>("seriesCount");
        QTest::addColumn<int>("perSeries");
        QTest::addColumn<double>("interval");
        QTest::addColumn<QSize>("size");
        QTest::newRow("a ping, 10 million, 10 ms apart") << 1 << 10'000'000 << 0.01 << QSize(800, 200);
        QTest::newRow("a day of a 254-host scan, 2 s apart") << 254 << 43'200 << 2.0 << QSize(800, 200);
        QTest::newRow("narrow: more buckets than columns") << 1 << 10'000'000 << 0.003 << QSize(300, 100);
    }
    void longRunKeepsSpanLossesAndSpikes()
    {
        QFETCH(int, seriesCount);
        QFETCH(int, perSeries);
        QFETCH(double, interval);
        QFETCH(QSize, size);
        TRttChart chart;
        chart.resize(size);
        for (int s = 0; s < seriesCount; ++s)
            chart.addSeries(QString::number(s));
        // Losses at scattered passes of a few series (the last one's the run's last sample),
        // and in the middle series one spike of 900 ms and one dip to 1 µs; the rest answer
        // in 1 to 2 ms.
        const std::vector<int> lossPasses{perSeries / 9, perSeries / 3 + 17, perSeries / 2 + 101,
                                          (perSeries / 10) * 7 + 3, perSeries - 1};
        const int lossy = seriesCount / 2;
        const int spikePass = perSeries / 10 * 6 + 5;
        const int dipPass = perSeries / 4;
        const auto timeOf = [&](int pass, int s) { return pass * interval + s * 0.004; };
        for (int pass = 0; pass < perSeries; ++pass) {
            for (int s = 0; s < seriesCount; ++s) {
                std::optional<double> rtt = 1.0 + (pass * 7 + s) % 11 / 10.0;
                if (s == lossy && std::find(lossPasses.begin(), lossPasses.end(), pass) != lossPasses.end())
                    rtt.reset();
                else if (s == lossy && pass == spikePass)
                    rtt = 900.0;
                else if (s == lossy && pass == dipPass)
                    rtt = 0.001;
                chart.addSample(s, timeOf(pass, s), rtt);
            }
        }

        const double first = timeOf(0, 0);
        const double last = timeOf(perSeries - 1, seriesCount - 1);
        QVERIFY(chart.timeScaleSeconds() >= last);
        QVERIFY(last / chart.bucketSeconds() < double(TRttChart::MaxBuckets));
        for (int s = 0; s < seriesCount; ++s) {
            const auto& series = chart.series(s);
            QVERIFY(series.buckets.size() <= TRttChart::MaxBuckets);
            QVERIFY(series.buckets.capacity() <= TRttChart::MaxBuckets);
            const Bucket all = total(series);
            QCOMPARE(all.answered + all.lost, std::uint64_t(perSeries));
            QCOMPARE(all.lost, s == lossy ? lossPasses.size() : 0u);
            QCOMPARE(series.buckets.front().earliestSeconds, timeOf(0, s));
            QCOMPARE(series.buckets.back().latestSeconds, timeOf(perSeries - 1, s));
        }
        const auto& buckets = chart.series(lossy).buckets;
        for (const int pass : lossPasses)
            QVERIFY(buckets.at(chart.bucketIndex(timeOf(pass, lossy))).lost > 0);
        QCOMPARE(buckets.at(chart.bucketIndex(timeOf(spikePass, lossy))).maxMs, 900.0);
        QCOMPARE(buckets.at(chart.bucketIndex(timeOf(dipPass, lossy))).minMs, 0.001);
        QCOMPARE(chart.rttScaleMs(), 1000.0);

        const QImage image = chart.grab().toImage();
        const QRect plot = chart.plotArea();
        QVERIFY(columnOf(chart, first) == plot.left());
        QVERIFY(columnOf(chart, last) <= plot.right());
        // A cross at every loss's column; none where no loss is near.
        std::vector<int> lossColumns;
        for (const int pass : lossPasses) {
            lossColumns.push_back(columnOf(chart, timeOf(pass, lossy)));
            QVERIFY2(drawnNear(image, lossColumns.back(), plot.bottom(), 1, 3, isLossRed),
                     qPrintable(QString("no cross at %1").arg(lossColumns.back())));
        }
        int checked = 0;
        for (int x = plot.left() + 8; x < columnOf(chart, last) - 8; x += 3) {
            if (std::any_of(lossColumns.begin(), lossColumns.end(), [x](int c) { return std::abs(c - x) < 8; }))
                continue;
            QVERIFY2(!drawnNear(image, x, plot.bottom(), 0, 3, isLossRed), qPrintable(QString("a cross at %1").arg(x)));
            ++checked;
        }
        QVERIFY(checked > 10);
        // The spike reaches its height in its column, and nothing else does.
        const QColor base = chart.palette().color(QPalette::Base);
        const int spikeRow = rowOf(chart, 900.0);
        const int spikeColumn = columnOf(chart, timeOf(spikePass, lossy));
        const auto drawn = [&](int x, int y) { return image.pixelColor(x, y) != base; };
        QVERIFY(drawn(spikeColumn, spikeRow + 1));
        QVERIFY(!drawn(spikeColumn - 6, spikeRow + 1) && !drawn(spikeColumn + 6, spikeRow + 1));
    }
};

QTEST_MAIN(TestRttChart)
#include "test_rtt_chart.moc"
