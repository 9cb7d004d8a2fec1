#include <QtTest>

#include "platform/widgets/rtt_chart.h"

#include <QImage>

#include <cmath>

class TestRttChart : public QObject {
    Q_OBJECT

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
        QVERIFY(chart.hasSamples());
        QCOMPARE(chart.seriesCount(), 2);
        QCOMPARE(chart.series(a).samples.size(), std::size_t(2));
        QVERIFY(!chart.series(a).samples[1].rttMs);
        QCOMPARE(chart.series(b).samples.size(), std::size_t(2));
        QCOMPARE(*chart.series(b).samples[1].rttMs, 0.0);
        QVERIFY(chart.series(a).color != chart.series(b).color);
        chart.clear();
        QCOMPARE(chart.seriesCount(), 0);
        QVERIFY(!chart.hasSamples());
    }

    // What is painted: the series' line, and red crosses for losses only when there are some.
    void paintsLinesAndLosses()
    {
        TRttChart chart;
        chart.resize(300, 150);
        const int a = chart.addSeries("a");
        for (int i = 0; i < 10; ++i)
            chart.addSample(a, i, 1.0 + i % 3);
        const QImage clean = chart.grab().toImage();
        QVERIFY(shows(clean, chart.series(a).color));
        QVERIFY(!shows(clean, QColor(0xd6, 0x27, 0x28)));
        chart.addSample(a, 10, std::nullopt);
        QVERIFY(shows(chart.grab().toImage(), QColor(0xd6, 0x27, 0x28)));
    }

    // A long run paints without trouble: every sample kept, the picture still drawn.
    void longRunPaints()
    {
        TRttChart chart;
        chart.resize(400, 200);
        const int a = chart.addSeries("a");
        for (int i = 0; i < 200000; ++i)
            chart.addSample(a, i * 0.001, i % 50 == 0 ? std::nullopt : std::optional<double>(0.05 + (i % 7) * 0.01));
        QCOMPARE(chart.series(a).samples.size(), std::size_t(200000));
        QVERIFY(shows(chart.grab().toImage(), chart.series(a).color));
    }
};

QTEST_MAIN(TestRttChart)
#include "test_rtt_chart.moc"
