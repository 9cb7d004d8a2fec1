#include "platform/widgets/rtt_chart.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Distinct line colours, repeated for more series than there are colours.
constexpr std::array<QRgb, 8> Palette{0x1f77b4, 0x2ca02c, 0x9467bd, 0xff7f0e, 0x17becf, 0x8c564b, 0xe377c2, 0x7f7f7f};
const QColor LostColor(0xd6, 0x27, 0x28);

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

void TRttChart::addSample(int series, double atSeconds, std::optional<double> rttMs)
{
    if (series < 0 || series >= seriesCount() || !std::isfinite(atSeconds))
        return;
    if (rttMs && (!std::isfinite(*rttMs) || *rttMs < 0))
        rttMs = 0.0;
    series_[std::size_t(series)].samples.push_back(Sample{atSeconds, rttMs});
    if (rttMs)
        maxRttMs_ = std::max(maxRttMs_, *rttMs);
    lastSeconds_ = std::max(lastSeconds_, atSeconds);
    if (!repaint_.isActive())
        repaint_.start();
}

bool TRttChart::hasSamples() const
{
    return std::any_of(series_.begin(), series_.end(), [](const Series& s) { return !s.samples.empty(); });
}

double TRttChart::rttScaleMs() const
{
    return niceCeiling(std::max(maxRttMs_, 0.1) * 1.05);
}

double TRttChart::timeScaleSeconds() const
{
    return niceCeiling(std::max(lastSeconds_, 1.0));
}

void TRttChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().base());
    const QFontMetrics fm = p.fontMetrics();
    const double rttScale = rttScaleMs();
    const double timeScale = timeScaleSeconds();
    const QString topLabel = axisNumber(rttScale) + QStringLiteral(" ms");
    const int left = fm.horizontalAdvance(topLabel) + 8;
    const int bottom = fm.height() + 6;
    const QRect plot(left, 6, std::max(width() - left - 10, 10), std::max(height() - bottom - 12, 10));

    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(plot);
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(0, plot.top() - 2, left - 4, fm.height()), Qt::AlignRight, topLabel);
    p.drawText(QRect(0, plot.bottom() - fm.height() + 2, left - 4, fm.height()), Qt::AlignRight, QStringLiteral("0"));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), fm.height()), Qt::AlignLeft, QStringLiteral("0 s"));
    p.drawText(QRect(plot.left(), plot.bottom() + 3, plot.width(), fm.height()), Qt::AlignRight,
               axisNumber(timeScale) + QStringLiteral(" s"));

    const auto x = [&](double seconds) { return plot.left() + seconds / timeScale * plot.width(); };
    const auto y = [&](double ms) { return plot.bottom() - ms / rttScale * plot.height(); };

    p.setRenderHint(QPainter::Antialiasing);
    int legendY = plot.top() + fm.ascent() + 2;
    for (const Series& s : series_) {
        // Samples are gathered per pixel column (first, lowest, highest and last round trip,
        // and whether one was lost), so a run of a million requests draws as fast as a short
        // one and still shows its spread and every column with a loss.
        QPainterPath line;
        bool open = false;
        struct Column {
            int x = -1;
            double first = 0, last = 0, low = 0, high = 0;
            bool answered = false, lost = false, endsLost = false;
        } column;
        p.setPen(QPen(LostColor, 1.5));
        const auto flush = [&] {
            if (column.x < 0)
                return;
            if (column.answered) {
                const QPointF first(column.x, y(column.first));
                if (open)
                    line.lineTo(first);
                else
                    line.moveTo(first);
                line.lineTo(column.x, y(column.low));
                line.lineTo(column.x, y(column.high));
                line.lineTo(column.x, y(column.last));
                open = true;
            }
            if (column.lost) {
                const QPointF at(column.x, plot.bottom());
                p.drawLine(at + QPointF(-3, -3), at + QPointF(3, 3));
                p.drawLine(at + QPointF(-3, 3), at + QPointF(3, -3));
            }
            if (column.endsLost)
                open = false; // a loss breaks the line
        };
        for (const Sample& sample : s.samples) {
            const int cx = int(std::lround(x(sample.atSeconds)));
            if (cx != column.x) {
                flush();
                column = Column{};
                column.x = cx;
            }
            column.endsLost = !sample.rttMs;
            if (!sample.rttMs) {
                column.lost = true;
                continue;
            }
            const double v = *sample.rttMs;
            if (!column.answered) {
                column.first = column.low = column.high = v;
                column.answered = true;
            }
            column.low = std::min(column.low, v);
            column.high = std::max(column.high, v);
            column.last = v;
        }
        flush();
        p.setPen(QPen(s.color, 1.5));
        p.drawPath(line);
        if (series_.size() > 1 && legendY < plot.bottom()) {
            p.drawText(plot.left() + 6, legendY, s.name);
            legendY += fm.height();
        }
    }
}
