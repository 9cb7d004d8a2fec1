#pragma once
// A chart of round-trip times: time since the run began across, round trip up, one line per
// series (a ping run has one, the scanner one per host), every lost request marked with a red
// cross on the time axis. Painted by hand: a few hundred lines of QPainter cost nothing at
// start-up, where a chart library would.
#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>
#include <vector>

class TRttChart : public QWidget {
    Q_OBJECT
public:
    struct Sample {
        double atSeconds = 0;
        std::optional<double> rttMs; // empty: the request was lost
    };
    struct Series {
        QString name;
        QColor color;
        std::vector<Sample> samples;
    };

    explicit TRttChart(QWidget* parent = nullptr);

    // Forgets every series (a new run begins).
    void clear();
    // A new line; returns its index.
    int addSeries(const QString& name);
    // Adds a point to a series; an index out of range is ignored.
    void addSample(int series, double atSeconds, std::optional<double> rttMs);

    int seriesCount() const { return int(series_.size()); }
    const Series& series(int i) const { return series_.at(std::size_t(i)); }
    bool hasSamples() const;

    // The scales the next paint uses: the largest round trip and the last time shown.
    double rttScaleMs() const;
    double timeScaleSeconds() const;

    QSize sizeHint() const override { return {300, 120}; }
    QSize minimumSizeHint() const override { return {120, 60}; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<Series> series_;
    // Samples come as fast as answers do; the chart repaints at most ten times a second.
    QTimer repaint_;
    double maxRttMs_ = 0;
    double lastSeconds_ = 0;
};
