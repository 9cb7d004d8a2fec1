// A host's scan history in a window of its own: the last hour, day or week from the history
// database (read off the window's thread) as a round-trip chart, and its export as CSV,
// written off the window's thread into a file that appears only when complete.
#include "app/form_pingmain.h"

#include "history/scan_history.h"
#include "platform/guard.h"
#include "platform/widgets/rtt_chart.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFutureWatcher>
#include <QLabel>
#include <QPromise>
#include <QPushButton>
#include <QSaveFile>
#include <QThreadPool>
#include <QTimeZone>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

namespace {
// The CSV of a host's samples: time (UTC, ISO 8601), address, answered, round trip in ms.
QString writeHistoryCsv(const QString& fileName, const QString& address, const std::vector<history::Sample>& samples)
{
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    QByteArray out = "time,address,answered,rtt_ms\n";
    const QByteArray host = address.toUtf8();
    for (const history::Sample& s : samples) {
        out += QDateTime::fromMSecsSinceEpoch(s.timeMs, Qt::UTC).toString(Qt::ISODateWithMs).toUtf8();
        out += ',' + host + (s.answered ? ",1," + QByteArray::number(double(s.rttUs) / 1000.0, 'f', 3) : ",0,") + '\n';
        if (out.size() > (1 << 20)) {
            if (file.write(out) != out.size())
                return file.errorString();
            out.clear();
        }
    }
    if (file.write(out) != out.size() || !file.commit())
        return file.errorString();
    return {};
}
} // namespace

void Tform_pingmain::showHostHistory(const QString& address, int hours)
{
    if (!scan_history || address.isEmpty())
        return;
    const QString span = hours <= 1 ? QStringLiteral("hour") : hours <= 24 ? QStringLiteral("day") : QStringLiteral("week");
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dlg_history"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("History of %1: the last %2").arg(address, span));
    auto* layout = new QVBoxLayout(dialog);
    auto* status = new QLabel(QStringLiteral("Reading the history\u2026"), dialog);
    status->setObjectName(QStringLiteral("history_status"));
    auto* chart = new TRttChart(dialog);
    chart->setObjectName(QStringLiteral("history_chart"));
    chart->setMinimumSize(480, 200);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QPushButton* exportButton = buttons->addButton(QStringLiteral("Export\u2026"), QDialogButtonBox::ActionRole);
    exportButton->setObjectName(QStringLiteral("history_export"));
    exportButton->setEnabled(false);
    layout->addWidget(status);
    layout->addWidget(chart, 1);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);

    const QDateTime to = QDateTime::currentDateTimeUtc();
    const QDateTime from = to.addSecs(-qint64(hours) * 3600);
    auto samples = std::make_shared<std::vector<history::Sample>>();
    // The chart's time runs from the span's start, so an hour shows as an hour.
    scan_history->read(dialog, address, from, to, [chart, status, exportButton, samples, from, address](std::vector<history::Sample> got) {
        *samples = std::move(got);
        chart->clear();
        const int series = chart->addSeries(address);
        std::size_t answered = 0;
        for (const history::Sample& s : *samples) {
            const double at = double(s.timeMs - from.toMSecsSinceEpoch()) / 1000.0;
            chart->addSample(series, at, s.answered ? std::optional<double>(double(s.rttUs) / 1000.0) : std::nullopt);
            answered += s.answered ? 1 : 0;
        }
        chart->update();
        status->setText(samples->empty() ? QStringLiteral("No passes of %1 in the history for this time.").arg(address)
                                         : QStringLiteral("%1 passes, %2 answered").arg(samples->size()).arg(answered));
        exportButton->setEnabled(!samples->empty());
    });
    connect(exportButton, &QPushButton::clicked, dialog, platform::guard([dialog, samples, address, status](auto&&...) {
        auto* files = new QFileDialog(dialog, QStringLiteral("Export History"), QString(), QStringLiteral("CSV (*.csv)"));
        files->setAttribute(Qt::WA_DeleteOnClose);
        files->setAcceptMode(QFileDialog::AcceptSave);
        files->setDefaultSuffix(QStringLiteral("csv"));
        files->selectFile(QStringLiteral("history-%1.csv").arg(QString(address).replace(QLatin1Char(':'), QLatin1Char('_'))));
        QObject::connect(files, &QFileDialog::fileSelected, dialog, [dialog, samples, address, status](const QString& name) {
            exportHostHistory(dialog, name, address, samples, status);
        });
        files->open();
    }));
    dialog->show();
}

void Tform_pingmain::exportHostHistory(QObject* owner, const QString& fileName, const QString& address,
                                       std::shared_ptr<const std::vector<history::Sample>> samples, QLabel* status)
{
    auto* watcher = new QFutureWatcher<QString>(owner);
    QObject::connect(watcher, &QFutureWatcher<QString>::finished, owner, [watcher, status, fileName] {
        const QString failure = watcher->result();
        watcher->deleteLater();
        status->setText(failure.isEmpty() ? QStringLiteral("Exported to %1").arg(fileName)
                                          : QStringLiteral("Not exported: %1").arg(failure));
    });
    // Written on a pool thread: a long history takes the disk's time, not the window's.
    auto written = std::make_shared<QPromise<QString>>();
    written->start();
    watcher->setFuture(written->future());
    QThreadPool::globalInstance()->start([written, fileName, address, samples] {
        written->addResult(writeHistoryCsv(fileName, address, *samples));
        written->finish();
    });
}
