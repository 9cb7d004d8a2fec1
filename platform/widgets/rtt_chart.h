#pragma once
// A chart of round-trip times: time since the run began across, round trip up, one line per
// series (a ping run has one, the scanner one per host), every lost request marked with a red
// cross on the time axis. Painted by hand: a few hundred lines of QPainter cost nothing at
// start-up, where a chart library would.
//
// A run may last for days, so a series keeps no samples: it keeps a fixed number of time
// buckets from the run's start, each with the lowest, summed and highest round trip answered in
// it and the count of requests lost. When a sample falls past the last bucket, neighbouring
// buckets are merged pairwise (each bucket then covers twice the time) until it fits. Memory
// and the cost of a repaint are thus bounded whatever the run's length, the whole run still
// shows from its start, a single spike keeps its height and every loss keeps its mark.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

class TRttChart : public QWidget {
    Q_OBJECT
public:
    // What one stretch of a series' time holds. minMs, maxMs and sumMs mean something only when
    // answered > 0.
    struct Bucket {
        double earliestSeconds = 0;   // of the samples in it
        double latestSeconds = 0;
        std::uint64_t answered = 0;
        std::uint64_t lost = 0;
        double sumMs = 0;
        double minMs = 0;
        double maxMs = 0;

        bool empty() const { return answered == 0 && lost == 0; }
        double averageMs() const { return answered ? sumMs / double(answered) : 0; }
        // Takes in another bucket's samples.
        void merge(const Bucket& other);
    };
    struct Series {
        QString name;
        QColor color;
        // buckets[i] covers [i, i + 1) times bucketSeconds() from the run's start; the vector
        // ends at the last bucket with a sample.
        std::vector<Bucket> buckets;
        std::uint64_t answered = 0;   // over the whole run
        std::uint64_t lost = 0;
        bool shown = true; // drawn, and named in the legend
    };

    // 512 buckets: the run's samples always fill between half of them and all (a merge halves
    // the count), which at the chart's usual width of 400 to 1,000 pixels is about one bucket per
    // one to three pixel columns, as fine as the screen shows. It costs at most 28 KB a series
    // (7 MB for a scan of 254 hosts) and a repaint walks at most that many buckets per series.
    static constexpr std::size_t MaxBuckets = 512;
    // The first width: a power of two, so that merged widths stay exact. Requests a few
    // milliseconds apart still get buckets of their own while a run is young.
    static constexpr double FirstBucketSeconds = 1.0 / 256;

    explicit TRttChart(QWidget* parent = nullptr);

    // Forgets every series (a new run begins).
    void clear();
    // A new line; returns its index.
    int addSeries(const QString& name);
    // Adds a sample to a series: a round trip, or an empty one for a lost request. An index out
    // of range or a time that is not a number is ignored; a time before the run's start counts
    // as its start, a negative or non-finite round trip as 0.
    void addSample(int series, double atSeconds, std::optional<double> rttMs);

    // Draws a series or leaves it out (its samples are kept either way); out of range: ignored.
    void setSeriesShown(int series, bool shown);

    int seriesCount() const { return int(series_.size()); }
    const Series& series(int i) const { return series_.at(std::size_t(i)); }
    bool hasSamples() const;

    // The time each bucket covers now, and the bucket a moment falls in.
    double bucketSeconds() const { return bucketSeconds_; }
    std::size_t bucketIndex(double atSeconds) const;

    // The scales the next paint uses: the largest round trip and the last time shown.
    double rttScaleMs() const;
    double timeScaleSeconds() const;
    // Where the next paint draws the plot (inside the axes' labels).
    QRect plotArea() const;

    QSize sizeHint() const override { return {300, 120}; }
    QSize minimumSizeHint() const override { return {120, 60}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // What a paint draws of a series in one pixel column: the rows (0 at the top) of its
    // average, lowest and highest round trip, if any was answered there, and whether a
    // request was lost there.
    struct ChartColumn {
        int x = 0;
        int average = 0, low = 0, high = 0;
        bool answered = false, lost = false;
    };

    // Merges every series' buckets 2^shift to one.
    void widenBuckets(int shift);
    // A series' columns drawn by the painter (a few series), or set into strokes_ (many).
    static void drawSmooth(QPainter& p, QPoint origin, const QColor& color, const std::vector<ChartColumn>& columns);
    // color: 1 + the series' index in the palette.
    void drawRaster(std::uint8_t color, const std::vector<ChartColumn>& columns);

    std::vector<Series> series_;
    double bucketSeconds_ = FirstBucketSeconds;
    // Samples come as fast as answers do; the chart repaints at most ten times a second.
    QTimer repaint_;
    double maxRttMs_ = 0;
    double lastSeconds_ = 0;
    // The pixels of many series' lines, a column after another (0, or 1 + a palette index),
    // and the image they are drawn from; kept between paints so that a paint allocates nothing.
    std::vector<std::uint8_t> strokes_;
    QImage layer_;
};
