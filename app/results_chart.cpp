// The round-trip chart of the run on the statistics list, in the Standard View page's
// splitter below the list.
#include "app/form_pingmain.h"

#include "commands/run_io.h"
#include "platform/guard.h"

#include <QSet>
#include <QTreeWidget>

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
    connect(stats, &QTreeWidget::itemSelectionChanged, this, [this] { platform::guarded([this] { showSelectedHops(); }); });
}

void Tform_pingmain::showSelectedHops()
{
    if (statsOrigin().command != QLatin1String("live trace"))
        return;
    // The hops selected in the list; none selected: every hop that has a sample.
    QSet<int> selected;
    for (const QTreeWidgetItem* item : stats->selectedItems())
        selected.insert(item->text(commands::colNumber).toInt());
    for (int i = 0; i < stats_chart->seriesCount(); ++i) {
        const TRttChart::Series& s = stats_chart->series(i);
        stats_chart->setSeriesShown(i, selected.isEmpty() ? s.answered + s.lost > 0 : selected.contains(i + 1));
    }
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
    showSelectedHops();
    if (stats_chart->isHidden() && stats_chart->hasSamples())
        stats_chart->show();
}
