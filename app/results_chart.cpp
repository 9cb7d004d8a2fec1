// The round-trip chart of the run on the statistics list, in the Standard View page's
// splitter below the list.
#include "app/form_pingmain.h"

#include "platform/widgets/rtt_chart.h"

#include <QSplitter>

#include <algorithm>
#include <chrono>

namespace {
qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

void Tform_pingmain::setupChart()
{
    stats_chart = new TRttChart(split_info);
    stats_chart->setObjectName(QStringLiteral("stats_chart"));
    stats_chart->setToolTip(QStringLiteral("round trips of the run in the list; red crosses: lost requests"));
    split_info->addWidget(stats_chart);
    split_info->setStretchFactor(split_info->indexOf(stats_chart), 0);
    stats_chart->hide();
}

void Tform_pingmain::chartBegin(const QStringList& series)
{
    stats_chart->clear();
    stats_chart->hide();
    for (const QString& name : series)
        stats_chart->addSeries(name);
    chartStartMs_ = steadyMs();
}

void Tform_pingmain::chartSample(int series, std::optional<double> rttMs)
{
    const double seconds = double(steadyMs() - chartStartMs_) / 1000.0;
    stats_chart->addSample(series, std::max(seconds, 0.0), rttMs);
    if (stats_chart->isHidden() && stats_chart->hasSamples())
        stats_chart->show();
}
