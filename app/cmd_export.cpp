// File > Export...: the log as text, the statistics list as CSV or JSON, written a slice at a
// time on the window's event loop into a temporary file that replaces the chosen one only
// when it is complete.
#include "app/form_pingmain.h"
#include "app/window_runs.h"

#include "hostbook/host_book.h"
#include "hostbook/host_entry.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/registry_store.h"
#include "platform/widgets/log_view.h"
#include "report/table_writer.h"

#include <QAction>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QMenu>
#include <QPointer>
#include <QPromise>
#include <QSaveFile>
#include <QTimer>
#include <QThreadPool>
#include <QTreeWidget>

#include <memory>
#include <optional>
#include <vector>

namespace {

const QString ExportFolderValue = QStringLiteral("export_folder");

const QString TextFilter = QStringLiteral("Activity log as text (*.txt)");
const QString CsvFilter = QStringLiteral("Statistics as CSV (*.csv)");
const QString JsonFilter = QStringLiteral("Statistics as JSON (*.json)");
// Offered while a live trace has the list: its hops as the aligned table of its report.
const QString HopsTextFilter = QStringLiteral("Live trace hops as text (*.txt)");

// Longest stretch the window gives one slice of an export before it takes input again.
constexpr qint64 SliceMs = 15;

report::Format formatForFilter(const QString& filter, const QString& fileName)
{
    if (filter == TextFilter || filter == HopsTextFilter)
        return report::Format::Text;
    if (filter == CsvFilter)
        return report::Format::Csv;
    if (filter == JsonFilter)
        return report::Format::Json;
    return report::formatForFileName(fileName);
}

QString suffixFor(report::Format format)
{
    switch (format) {
    case report::Format::Csv: return QStringLiteral("csv");
    case report::Format::Json: return QStringLiteral("json");
    case report::Format::Text: break;
    }
    return QStringLiteral("txt");
}

// The rounds of a live trace as JSON: [{"round": n, "rtt_ms": [hop 1, hop 2, ... or null]}, ...].
QByteArray liveTraceSamplesJson(const commands::LiveTraceRun& run)
{
    QByteArray json = "[";
    bool first = true;
    for (const auto& round : run.samples()) {
        json += first ? "\n    {\"round\": " : ",\n    {\"round\": ";
        first = false;
        json += QByteArray::number(round.round) + ", \"rtt_ms\": [";
        for (std::size_t i = 0; i < round.rttMs.size(); ++i) {
            if (i)
                json += ", ";
            json += round.rttMs[i] ? QByteArray::number(*round.rttMs[i], 'f', 3) : QByteArray("null");
        }
        json += "]}";
    }
    json += first ? "]" : "\n  ]";
    return json;
}

} // namespace

// One export under way: its file, its source and how far it has come.
class TExportRun : public QObject {
public:
    TExportRun(Tform_pingmain& form, const QString& fileName, report::Format format, bool hops = false)
        : QObject(&form), form_(form), file_(fileName), format_(format), hops_(hops)
    {
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        connect(&timer_, &QTimer::timeout, this, platform::guard([this](auto&&...) { slice(); }));
        connect(&committed_, &QFutureWatcher<bool>::finished, this, platform::guard([this] { finish(); }));
    }

    ~TExportRun() override
    {
        // The window is going while the file is being made durable: that takes moments.
        committed_.waitForFinished();
    }

    // Opens the temporary file and takes the extent of the source; throws with a message
    // that names the file when it can't be written.
    void start()
    {
        if (!file_.open(QIODevice::WriteOnly))
            fail(file_.errorString());
        if (hops_) {
            // A table of some 30 lines, taken whole now: later rounds don't change the file.
            hopLines_ = form_.runs().liveTrace.reportTable().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            total_ = hopLines_.size();
        } else if (format_ == report::Format::Text) {
            total_ = form_.info->lineCount();
        } else {
            // The columns the user sees (the scanner's own ones only while a scan has the list).
            QStringList columns;
            const QTreeWidgetItem* header = form_.stats->headerItem();
            for (int c = 0; c < form_.stats->columnCount(); ++c) {
                if (form_.stats->isColumnHidden(c))
                    continue;
                columns << header->text(c);
                shownColumns_.push_back(c);
            }
            total_ = form_.stats->topLevelItemCount();
            statsGeneration_ = form_.statsGeneration();
            writer_.emplace(file_, format_, columns, form_.statsOrigin());
            // A live trace's JSON carries its kept per-round samples as well (at most
            // LiveTraceRun::KeptRounds of them, the latest).
            if (format_ == report::Format::Json && form_.statsOrigin().command == QLatin1String("live trace"))
                liveSamples_ = liveTraceSamplesJson(form_.runs().liveTrace);
            if (!writer_->begin())
                fail(file_.errorString());
        }
        timer_.start();
    }

    qint64 total() const { return total_; }
    qint64 written() const { return next_; }

private:
    [[noreturn]] void fail(const QString& why)
    {
        file_.cancelWriting();
        const QString name = file_.fileName();
        form_.exportEnded(this);
        throw platform::Exception(QStringLiteral("Can't export to %1: %2").arg(name, why).toStdString());
    }

    void slice()
    {
        QElapsedTimer clock;
        clock.start();
        std::vector<QString> cells(shownColumns_.size());
        while (next_ < total_) {
            if (hops_) {
                if (!report::writeTextLine(file_, hopLines_.at(qsizetype(next_))))
                    fail(file_.errorString());
            } else if (format_ == report::Format::Text) {
                if (!report::writeTextLine(file_, form_.info->lineAt(next_)))
                    fail(file_.errorString());
            } else {
                // A command that clears the list takes it over: its rows are not ours to write.
                if (form_.statsGeneration() != statsGeneration_ || form_.stats->topLevelItemCount() < total_)
                    fail(QStringLiteral("the statistics list was cleared by a new command during the export"));
                const QTreeWidgetItem* row = form_.stats->topLevelItem(int(next_));
                for (std::size_t i = 0; i < shownColumns_.size(); ++i)
                    cells[i] = row->text(shownColumns_[i]);
                if (!writer_->row(cells, form_.rowAnswered(row)))
                    fail(file_.errorString());
            }
            ++next_;
            if ((next_ & 255) == 0 && clock.elapsed() >= SliceMs) {
                timer_.start(); // the rest after the window's pending events
                return;
            }
        }
        if (writer_ && !(liveSamples_.isEmpty() ? writer_->end() : writer_->end(QStringLiteral("rounds"), liveSamples_)))
            fail(file_.errorString());
        if (!file_.flush())
            fail(file_.errorString());
        // Making the file durable waits for the disk (a quarter of a second for 150 MB here):
        // not on the window's thread. Nothing else touches the file meanwhile.
        auto committed = std::make_shared<QPromise<bool>>();
        committed->start();
        committed_.setFuture(committed->future());
        QThreadPool::globalInstance()->start([this, committed] {
            committed->addResult(file_.commit());
            committed->finish();
        });
    }

    void finish()
    {
        if (!committed_.result())
            fail(file_.errorString());
        const QString what = format_ == report::Format::Text ? QStringLiteral(" lines") : QStringLiteral(" rows");
        form_.AddLogLine(QStringLiteral("EXPORT; ") + QString::number(total_) + what + QStringLiteral(" written to ")
                         + file_.fileName());
        form_.ScrollLogToCaret();
        form_.exportEnded(this);
    }

    Tform_pingmain& form_;
    QSaveFile file_;
    report::Format format_;
    bool hops_;
    QStringList hopLines_;
    std::optional<report::TableWriter> writer_;
    QTimer timer_;
    QFutureWatcher<bool> committed_;
    qint64 total_ = 0;
    qint64 next_ = 0;
    std::vector<int> shownColumns_;
    QByteArray liveSamples_;
    quint64 statsGeneration_ = 0;
};

void Tform_pingmain::setupExport()
{
    mm_export = new QAction(QStringLiteral("&Export..."), this);
    mm_export->setObjectName(QStringLiteral("mm_export"));
    mm_export->setStatusTip(QStringLiteral("save the log or the statistics list to a file"));
    mm_file->insertAction(mm_exit, mm_export);
    N5 = mm_file->insertSeparator(mm_exit);
    N5->setObjectName(QStringLiteral("N5"));
    connect(mm_export, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_exportClick(); }));
}

void Tform_pingmain::readExportFolder(std::function<void(const QString&)> answer)
{
    host_book->ReadSetting(this, ExportFolderValue, [answer = std::move(answer)](const QString& stored) {
        answer(!stored.isEmpty() && QFileInfo(stored).isDir() ? stored : QDir::homePath());
    });
}

void Tform_pingmain::mm_exportClick()
{
    if (exportDialogAsked_)
        return; // its dialog is on its way
    exportDialogAsked_ = true;
    readExportFolder([this](const QString& folder) {
        exportDialogAsked_ = false;
        // Not modal to the application: the window goes on while the user picks a file.
        auto* dialog = new QFileDialog(this, QStringLiteral("Export"), folder);
        dialog->setObjectName(QStringLiteral("dlg_export"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        QStringList filters{TextFilter, CsvFilter, JsonFilter};
        if (statsOrigin().command == QLatin1String("live trace"))
            filters << HopsTextFilter;
        dialog->setNameFilters(filters);
        dialog->setWindowModality(Qt::WindowModal);
        connect(dialog, &QFileDialog::fileSelected, this, platform::guard([this, dialog](const QString& file) {
                    exportTo(file, dialog->selectedNameFilter());
                }));
        dialog->open();
    });
}

void Tform_pingmain::exportTo(const QString& fileName, const QString& nameFilter)
{
    if (exportRun_)
        throw platform::Exception("An export is still being written; wait for it to end.");
    const report::Format format = formatForFilter(nameFilter, fileName);
    QString target = fileName;
    if (QFileInfo(target).suffix().isEmpty())
        target += QLatin1Char('.') + suffixFor(format);

    // Written off this thread; a store that can't take it leaves the dialog at home next time
    // (the host book's log line says so).
    host_book->WriteSetting(ExportFolderValue, QFileInfo(target).absolutePath());

    const bool hops = nameFilter == HopsTextFilter && statsOrigin().command == QLatin1String("live trace");
    auto* run = new TExportRun(*this, target, format, hops);
    exportRun_ = run;
    mm_export->setEnabled(false);
    run->start();
}

void Tform_pingmain::exportEnded(QObject* run)
{
    if (run != exportRun_)
        return;
    exportRun_ = nullptr;
    mm_export->setEnabled(true);
    run->deleteLater();
}

void Tform_pingmain::noteStatsOrigin(const QString& command, const QString& target)
{
    ++statsGeneration_;
    statsOrigin_ = report::TableOrigin{command, target, clock ? clock() : QDateTime::currentDateTime()};
}

bool Tform_pingmain::rowAnswered(const QTreeWidgetItem* row) const
{
    return row->icon(0).cacheKey() == image_hosts->icon(TImageList::imgAnswered).cacheKey();
}
