#include "platform/widgets/rtt_chart.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

// Distinct line colours, repeated for more series than there are colours.
constexpr std::array<QRgb, 8> Palette{0x1f77b4, 0x2ca02c, 0x9467bd, 0xff7f0e, 0x17becf, 0x8c564b, 0xe377c2, 0x7f7f7f};
const QColor LostColor(0xd6, 0x27, 0x28);
// Up to this many series the lines are drawn by the painter, antialiased.
constexpr std::size_t SmoothSeries = 8;

// The smallest of 1, 2 or 5 times a power of ten that is at least value.
double niceCeiling(double value)
{
    if (value <= 0)
        return 1;
    const double power = std::pow(10.0, std::floor(std::log10(value)));
    for (const double step : {1.0, 2.0, 5.0, 10.0})
        if (step * power >= value)
            return step * power;
    return 10 * power;
}

QString axisNumber(double v)
{
    return QString::number(v, 'g', 4); // C locale, as every figure of the program
}

} // namespace

void TRttChart::Bucket::merge(const Bucket& other)
{
    if (other.empty())
        return;
    if (empty()) {
        *this = other;
        return;
    }
    earliestSeconds = std::min(earliestSeconds, other.earliestSeconds);
    latestSeconds = std::max(latestSeconds, other.latestSeconds);
    if (other.answered) {
        minMs = answered ? std::min(minMs, other.minMs) : other.minMs;
        maxMs = answered ? std::max(maxMs, other.maxMs) : other.maxMs;
        sumMs += other.sumMs;
        answered += other.answered;
    }
    lost += other.lost;
}

TRttChart::TRttChart(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    repaint_.setSingleShot(true);
    repaint_.setInterval(100);
    connect(&repaint_, &QTimer::timeout, this, [this] { update(); });
}

void TRttChart::clear()
{
    series_.clear();
    bucketSeconds_ = FirstBucketSeconds;
    maxRttMs_ = 0;
    lastSeconds_ = 0;
    update();
}

int TRttChart::addSeries(const QString& name)
{
    const QColor color = QColor::fromRgb(Palette[series_.size() % Palette.size()]);
    series_.push_back(Series{name, color, {}});
    update();
    return int(series_.size()) - 1;
}

std::size_t TRttChart::bucketIndex(double atSeconds) const
{
    // Times past the last bucket (none once addSample has seen them) land in it.
    const double at = std::floor(std::max(atSeconds, 0.0) / bucketSeconds_);
    return at < double(MaxBuckets) ? std::size_t(at) : MaxBuckets - 1;
}

void TRttChart::widenBuckets(int shift)
{
    bucketSeconds_ = std::ldexp(bucketSeconds_, shift);
    for (Series& s : series_) {
        std::vector<Bucket>& b = s.buckets;
        // In place: bucket i goes to i >> shift, which is never after i, and every bucket is
        // read before any later one writes over it.
        const auto target = [shift](std::size_t i) { return shift < 16 ? i >> shift : 0; };
        for (std::size_t i = 1; i < b.size(); ++i) {
            if (target(i) == target(i - 1))
                b[target(i)].merge(b[i]);
            else
                b[target(i)] = b[i];
        }
        if (!b.empty())
            b.resize(target(b.size() - 1) + 1);
    }
}

void TRttChart::addSample(int series, double atSeconds, std::optional<double> rttMs)
{
    if (series < 0 || series >= seriesCount() || std::isnan(atSeconds))
        return;
    if (rttMs && (!std::isfinite(*rttMs) || *rttMs < 0))
        rttMs = 0.0;
    // Past every finite time there is no bucket: the largest finite one stands for it.
    const double at = std::clamp(atSeconds, 0.0, std::numeric_limits<double>::max());

    int shift = 0;
    for (double width = bucketSeconds_; at / width >= double(MaxBuckets); width *= 2)
        ++shift;
    if (shift)
        widenBuckets(shift);

    Series& s = series_[std::size_t(series)];
    const std::size_t index = bucketIndex(at);
    if (index >= s.buckets.size()) {
        if (s.buckets.capacity() < MaxBuckets)
            s.buckets.reserve(MaxBuckets); // once: the vector never grows past it
        s.buckets.resize(index + 1);
    }
    Bucket sample{at, at, 0, 0, 0, 0, 0};
    if (rttMs) {
        sample.answered = 1;
        sample.sumMs = sample.minMs = sample.maxMs = *rttMs;
        ++s.answered;
        maxRttMs_ = std::max(maxRttMs_, *rttMs);
    } else {
        sample.lost = 1;
        ++s.lost;
    }
    s.buckets[index].merge(sample);
    lastSeconds_ = std::max(lastSeconds_, at);
    if (!repaint_.isActive())
        repaint_.start();
}

bool TRttChart::hasSamples() const
{
    return std::any_of(series_.begin(), series_.end(), [](const Series& s) { return s.answered || s.lost; });
}

void TRttChart::setSeriesShown(int series, bool shown)
{
    if (series < 0 || series >= int(series_.size()) || series_[std::size_t(series)].shown == shown)
        return;
    series_[std::size_t(series)].shown = shown;
    update();
}

double TRttChart::rttScaleMs() const
{
    return niceCeiling(std::max(maxRttMs_, 0.1) * 1.05);
}

double TRttChart::timeScaleSeconds() const
{
    return niceCeiling(std::max(lastSeconds_, 1.0));
}

QRect TRttChart::plotArea() const
{
    const QFontMetrics fm = fontMetrics();
    const int left = fm.horizontalAdvance(axisNumber(rttScaleMs()) + QStringLiteral(" ms")) + 8;
    const int bottom = fm.height() + 6;
    return {left, 6, std::max(width() - left - 10, 10), std::max(height() - bottom - 12, 10)};
}

void TRttChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm = p.fontMetrics();
    const double rttScale = rttScaleMs();
    const double timeScale = timeScaleSeconds();
    const QRect plot = plotArea();

    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(0, plot.top() - 2, plot.left() - 4, fm.height()), Qt::AlignRight,
               axisNumber(rttScale) + QStringLiteral(" ms"));
    p.drawText(QRect(0, plot.bottom() - fm.height() + 2, plot.left() - 4, fm.height()), Qt::AlignRight,
               QStringLiteral("0"));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), fm.height()), Qt::AlignLeft, QStringLiteral("0 s"));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), fm.height()), Qt::AlignRight,
               axisNumber(timeScale) + QStringLiteral(" s"));

    // Pixel columns and rows of the plot, row 0 at the top.
    const int columns = plot.width();
    const int rows = plot.height();
    // Times and round trips are never negative: truncation is the floor, + 0.5 rounds.
    const double columnsPerSecond = columns / timeScale;
    const double rowsPerMs = (rows - 1) / rttScale;
    const auto columnOf = [&](double seconds) { return std::min(int(seconds * columnsPerSecond), columns - 1); };
    const auto rowOf = [&](double ms) { return rows - 1 - std::min(int(ms * rowsPerMs + 0.5), rows - 1); };

    // Few series are drawn smoothed by the painter. Hundreds (a scan) would cost it tens of
    // milliseconds, most of it setting up strokes a pixel or two long, so they are set straight
    // into pixels, a vertical run per series and column, and drawn as one image. The runs are
    // kept a column after another (a run is one contiguous fill), a byte a pixel naming the
    // palette colour: with a hundred lines over each other, the bytes written are most of the
    // cost.
    const bool smooth = series_.size() <= SmoothSeries;
    if (!smooth) {
        if (layer_.size() != plot.size())
            layer_ = QImage(plot.size(), QImage::Format_ARGB32_Premultiplied);
        strokes_.assign(std::size_t(columns) * std::size_t(rows), 0); // nothing drawn
    }
    std::vector<char> lostColumns(std::size_t(columns), 0);
    std::vector<ChartColumn> gathered;
    gathered.reserve(MaxBuckets);

    p.setRenderHint(QPainter::Antialiasing);
    for (std::size_t index = 0; index < series_.size(); ++index) {
        const Series& s = series_[index];
        if (!s.shown)
            continue;
        // The series' buckets gathered per pixel column: lowest, average and highest round
        // trip, and whether a request was lost there.
        gathered.clear();
        Bucket column;
        int at = -1;
        const auto flush = [&] {
            if (at < 0)
                return;
            ChartColumn c{at, 0, 0, 0, column.answered > 0, column.lost > 0};
            if (c.answered) {
                c.average = rowOf(column.averageMs());
                c.low = rowOf(column.minMs);
                c.high = rowOf(column.maxMs);
            }
            gathered.push_back(c);
            if (c.lost)
                lostColumns[std::size_t(at)] = 1;
        };
        for (const Bucket& b : s.buckets) {
            if (b.empty())
                continue;
            const int x = columnOf((b.earliestSeconds + b.latestSeconds) / 2);
            if (x != at) {
                flush();
                column = b;
                at = x;
            } else {
                column.merge(b);
            }
        }
        flush();

        if (smooth)
            drawSmooth(p, plot.topLeft(), s.color, gathered);
        else // the series' colour is the palette's at its index (see addSeries)
            drawRaster(std::uint8_t(index % Palette.size() + 1), gathered);
    }
    if (!smooth) {
        std::array<QRgb, Palette.size() + 1> colors{0}; // 0: transparent
        for (std::size_t i = 0; i < Palette.size(); ++i)
            colors[i + 1] = QColor::fromRgb(Palette[i]).rgba();
        for (int r = 0; r < rows; ++r) {
            auto* const out = reinterpret_cast<QRgb*>(layer_.scanLine(r));
            for (int x = 0; x < columns; ++x)
                out[x] = colors[strokes_[std::size_t(x) * std::size_t(rows) + std::size_t(r)]];
        }
        p.drawImage(plot.topLeft(), layer_);
    }

    // The names of as many series as there is room for, over the lines.
    if (series_.size() > 1) {
        int legendY = plot.top() + fm.ascent() + 2;
        for (std::size_t i = 0; i < series_.size() && legendY < plot.bottom(); ++i) {
            if (!series_[i].shown)
                continue;
            p.setPen(series_[i].color);
            p.drawText(plot.left() + 6, legendY, series_[i].name);
            legendY += fm.height();
        }
    }

    // The crosses go on top of every line, one per column however many series lost there.
    std::vector<QLineF> crosses;
    for (std::size_t i = 0; i < lostColumns.size(); ++i) {
        if (!lostColumns[i])
            continue;
        const QPointF at(plot.left() + double(i) + 0.5, plot.top() + rows - 0.5);
        crosses.emplace_back(at + QPointF(-3, -3), at + QPointF(3, 3));
        crosses.emplace_back(at + QPointF(-3, 3), at + QPointF(3, -3));
    }
    if (!crosses.empty()) {
        p.setPen(QPen(LostColor, 1.5));
        p.drawLines(crosses.data(), int(crosses.size()));
    }
}

void TRttChart::drawSmooth(QPainter& p, QPoint origin, const QColor& color, const std::vector<ChartColumn>& columns)
{
    // Each stretch of answered columns: a pale band from the lowest to the highest round trip
    // of each column (a column wide, so that a single spike shows), and the line of averages
    // through the columns' centres on top. Drawn as one polygon and one polyline per stretch:
    // a polyline up and down every column would cost the painter a hundred times more.
    QColor bandColor = color;
    bandColor.setAlpha(70);
    std::vector<QPointF> band;
    std::vector<QPointF> line;
    const auto draw = [&] {
        if (line.empty())
            return;
        if (line.size() == 1) // a lone answer still shows as a dot
            line.push_back(line.front() + QPointF(0.5, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(bandColor);
        p.drawPolygon(band.data(), int(band.size()));
        // Cosmetic (a pixel wide): a wider pen costs the painter joins between every two
        // segments, milliseconds for a jagged line.
        p.setPen(QPen(color, 0));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(line.data(), int(line.size()));
        band.clear();
        line.clear();
    };
    std::vector<const ChartColumn*> stretch;
    for (std::size_t i = 0; i <= columns.size(); ++i) {
        if (i < columns.size() && columns[i].answered) {
            stretch.push_back(&columns[i]);
            continue;
        }
        // A column with nothing but losses (or the end) ends the stretch.
        for (const ChartColumn* c : stretch) {
            band.emplace_back(origin.x() + c->x, origin.y() + c->high);
            band.emplace_back(origin.x() + c->x + 1, origin.y() + c->high);
            line.emplace_back(origin.x() + c->x + 0.5, origin.y() + c->average + 0.5);
        }
        for (auto c = stretch.rbegin(); c != stretch.rend(); ++c) {
            band.emplace_back(origin.x() + (*c)->x + 1, origin.y() + (*c)->low + 1);
            band.emplace_back(origin.x() + (*c)->x, origin.y() + (*c)->low + 1);
        }
        draw();
        stretch.clear();
    }
}

void TRttChart::drawRaster(std::uint8_t color, const std::vector<ChartColumn>& columns)
{
    const int rows = layer_.height();
    // Sets column x from one row to another, both included.
    const auto run = [&](int x, int fromRow, int toRow) {
        const int top = std::clamp(std::min(fromRow, toRow), 0, rows - 1);
        const int bottom = std::clamp(std::max(fromRow, toRow), 0, rows - 1);
        std::uint8_t* const column = strokes_.data() + std::size_t(x) * std::size_t(rows);
        std::fill(column + top, column + bottom + 1, color);
    };
    // The row of the line from column a's centre to column b's at horizontal position at
    // (rows between two rows are never negative: + 0.5 rounds).
    const auto rowAt = [](const ChartColumn& a, const ChartColumn& b, double at) {
        return int(a.average + double(b.average - a.average) * (at - a.x) / double(b.x - a.x) + 0.5);
    };
    // Each column is set once: its lowest to highest round trip together with the line's
    // rows inside it, from halfway to the previous column to halfway to the next. Columns
    // between two apart get the line's rows alone.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const ChartColumn& c = columns[i];
        if (!c.answered)
            continue; // a column with nothing but losses breaks the line
        int top = c.high;
        int bottom = c.low;
        if (i > 0 && columns[i - 1].answered) {
            const ChartColumn& previous = columns[i - 1];
            for (int x = previous.x + 1; x < c.x; ++x)
                run(x, rowAt(previous, c, x - 0.5), rowAt(previous, c, x + 0.5));
            const int edge = rowAt(previous, c, c.x - 0.5);
            top = std::min(top, edge);
            bottom = std::max(bottom, edge);
        }
        if (i + 1 < columns.size() && columns[i + 1].answered) {
            const int edge = rowAt(c, columns[i + 1], c.x + 0.5);
            top = std::min(top, edge);
            bottom = std::max(bottom, edge);
        }
        run(c.x, top, bottom);
    }
}
