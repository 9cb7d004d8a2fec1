#include "app/window_runs.h"

#include "app/form_pingmain.h"
#include "platform/widgets/log_view.h"

#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

#include <cmath>
#include <optional>

using commands::Lamp;
using commands::ListKind;
using commands::RowId;

TListPacer::TListPacer(QTreeWidget* list) : list_(list)
{
    clock_.start();
    catchUp_.setSingleShot(true);
    catchUp_.setInterval(FrameMs);
    QObject::connect(&catchUp_, &QTimer::timeout, list, [list] { list->setUpdatesEnabled(true); });
    list->viewport()->installEventFilter(this);
}

bool TListPacer::rowAdded(bool last)
{
    const qint64 now = clock_.elapsed();
    const bool paint = last || now - paintedAt_ >= FrameMs;
    list_->setUpdatesEnabled(paint);
    if (paint) {
        paintedAt_ = now;
        catchUp_.stop();
    } else {
        catchUp_.start();
    }
    return paint;
}

void TListPacer::resume()
{
    catchUp_.stop();
    list_->setUpdatesEnabled(true);
}

// Notes the time of every paint of the list.
bool TListPacer::eventFilter(QObject*, QEvent* e)
{
    if (e->type() == QEvent::Paint)
        paintedAt_ = clock_.elapsed();
    return false;
}

void TAddressFit::reset()
{
    advance_.fill(0);
    margin_ = -1;
}

qreal TAddressFit::estimate(const QString& text)
{
    qreal sum = 0;
    std::optional<QFontMetricsF> metrics;
    for (const QChar c : text) {
        if (c.unicode() >= advance_.size())
            return -1;
        qreal& a = advance_[c.unicode()];
        if (a == 0) {
            if (!metrics)
                metrics.emplace(list_->font());
            a = metrics->horizontalAdvance(c);
        }
        sum += a;
    }
    return sum;
}

void TAddressFit::fit(const QString& address)
{
    if (address.isEmpty())
        return;
    if (margin_ < 0) // the text margins the style leaves on both sides of a cell, and a little to spare
        margin_ = 2 * (list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 1) + 4;
    QHeaderView* header = list_->header();
    const int section = header->sectionSize(commands::colAddress);
    const qreal guess = estimate(address);
    if (guess >= 0 && int(std::ceil(guess)) + margin_ + Slack <= section)
        return; // fits with room to spare: no need to measure it whole
    const int width = std::max(int(std::ceil(guess)), list_->fontMetrics().horizontalAdvance(address));
    const int needed = width + margin_ + Slack;
    if (section < needed)
        header->resizeSection(commands::colAddress, needed);
}

QString TWindowInputs::address() const
{
    return w_.host->text();
}
QString TWindowInputs::packetCount() const
{
    return w_.packets->text();
}
QString TWindowInputs::packetSize() const
{
    return w_.blocksize->text();
}
QString TWindowInputs::timeout() const
{
    return w_.timeout->text();
}
QString TWindowInputs::timeToLive() const
{
    return w_.ttl->text();
}
bool TWindowInputs::resolveNames() const
{
    return w_.cb_resolve->isChecked();
}
bool TWindowInputs::preferIPv6() const
{
    return w_.PreferIPv6;
}
QDateTime TWindowInputs::now() const
{
    return w_.clock ? w_.clock() : QDateTime::currentDateTime();
}
QString TWindowInputs::ports() const
{
    return w_.ports->text();
}
QString TWindowInputs::probeKind() const
{
    return w_.probe_kind ? w_.probe_kind->currentText() : QStringLiteral("ICMP");
}
QString TWindowInputs::probePort() const
{
    return w_.probe_port ? w_.probe_port->text() : QString();
}
QString TWindowInputs::lookupType() const
{
    return w_.lookup_type ? w_.lookup_type->currentText() : QStringLiteral("Address");
}
QString TWindowInputs::whoisServer() const
{
    return w_.WhoisServer;
}

QString TWindowInputs::traceInterval() const
{
    return w_.LiveTraceInterval;
}

int TWindowInputs::downAfterMisses() const
{
    return w_.ScannerDownAfter;
}

namespace {
QIcon lampIcon(const Tform_pingmain& w, Lamp lamp)
{
    switch (lamp) {
    case Lamp::Answered:
        return w.image_hosts->icon(TImageList::imgAnswered);
    case Lamp::NotAnswered:
        return w.image_hosts->icon(TImageList::imgNotAnswered);
    case Lamp::None:
        break;
    }
    return {};
}

void listRows(QTreeWidget* list, QList<QTreeWidgetItem*>& rows)
{
    // The list finds a row's place by searching its rows from the end the first time the row
    // changes, and remembers it: a /16's 65,534 rows changing for the first time took 1.5 s of
    // the first pass. Asked for while only its slice stands behind it, each row is found at once.
    constexpr qsizetype Slice = 256;
    for (qsizetype start = 0; start < rows.size(); start += Slice) {
        const QList<QTreeWidgetItem*> slice = rows.mid(start, Slice);
        list->addTopLevelItems(slice);
        for (qsizetype i = slice.size() - 1; i >= 0; --i)
            (void)list->isPersistentEditorOpen(slice[i], commands::colLamp); // looks its place up
    }
    rows.clear();
}
} // namespace

void TWindowSink::logLine(const QString& text)
{
    w_.AddLogLine(text);
}

void TWindowSink::scrollLog()
{
    w_.ScrollLogToCaret();
}

void TWindowSink::listBegin(ListKind kind, const QString& target)
{
    qDeleteAll(runs_.pendingRows_); // a scan's rows not yet listed (its start cut short)
    runs_.pendingRows_.clear();
    w_.stats->clear();
    runs_.addressFit.reset();
    const QString command = kind == ListKind::Ping        ? QStringLiteral("ping")
                            : kind == ListKind::Trace     ? QStringLiteral("trace")
                            : kind == ListKind::Ports     ? QStringLiteral("ports")
                            : kind == ListKind::LiveTrace ? QStringLiteral("live trace")
                                                          : QStringLiteral("scanner");
    w_.noteStatsOrigin(command, target);
    w_.showScannerColumns(kind == ListKind::Scanner);
    // A live trace's hop has thirteen columns of figures; other lists leave them hidden.
    const bool live = kind == ListKind::LiveTrace;
    if (live && w_.stats->columnCount() < commands::LiveTraceRun::columnCount)
        w_.stats->setColumnCount(commands::LiveTraceRun::columnCount);
    for (int c = commands::colSent; c < w_.stats->columnCount(); ++c)
        if (live || c >= commands::columnCountWithScanner)
            w_.stats->setColumnHidden(c, !live);
    // A port scan's rows: port, state, service, answer time, address.
    static const QStringList common{QStringLiteral("?"),         QStringLiteral("#"),
                                    QStringLiteral("IP Address"), QStringLiteral("Hostname"),
                                    QStringLiteral("Time (ms)"),  QStringLiteral("Percent")};
    static const QStringList ports{QStringLiteral("?"),       QStringLiteral("Port"),      QStringLiteral("State"),
                                   QStringLiteral("Service"), QStringLiteral("Time (ms)"), QStringLiteral("IP Address")};
    static const QStringList liveTrace = commands::LiveTraceRun::columnTitles();
    const QStringList& headers = kind == ListKind::Ports ? ports : live ? liveTrace : common;
    // Tens of thousands of rows of one line each: the view need not measure every row to lay
    // out the list (which held the window for tens of milliseconds at each paint).
    w_.stats->setUniformRowHeights(kind == ListKind::Ports || kind == ListKind::Scanner);
    for (int c = 0; c < int(headers.size()); ++c)
        w_.stats->headerItem()->setText(c, headers[c]);
    // The scanner's own titles again where a live trace's stood.
    static const QStringList scannerTitles = commands::ScannerRun::columnTitles();
    if (!live && w_.stats->columnCount() >= commands::columnCountWithScanner)
        for (int c = commands::colSent; c < commands::columnCountWithScanner; ++c)
            w_.stats->headerItem()->setText(c, scannerTitles[c - commands::colSent]);
    w_.stats->doItemsLayout(); // the emptied list now, so that the click's changes go into one paint
}

void TWindowSink::addRow(RowId id, const QStringList& cells, Lamp lamp, bool last)
{
    auto* row = new QTreeWidgetItem(cells);
    if (lamp != Lamp::None)
        row->setIcon(commands::colLamp, lampIcon(w_, lamp));
    runs_.rowAdded(id, row);
    // The scanner lists all its rows at once, where they are (in one insertion, with its last):
    // no pacing, no scrolling; the port scan writes its rows a slice at a time, from the top.
    if (tool_ == Tform_pingmain::atScanner) {
        runs_.pendingRows_.append(row);
        if (cells.size() > commands::colAddress)
            runs_.addressFit.fit(cells[commands::colAddress]);
        if (last)
            listRows(w_.stats, runs_.pendingRows_);
        return;
    }
    w_.stats->addTopLevelItem(row);
    if (tool_ == Tform_pingmain::atPorts)
        return;
    if (cells.size() > commands::colAddress)
        runs_.addressFit.fit(cells[commands::colAddress]);
    if (runs_.pacer.rowAdded(last)) // where the list is not painted, where it stands does not matter yet
        w_.stats->scrollToItem(row);
}

void TWindowSink::setCell(RowId id, int column, const QString& text)
{
    if (QTreeWidgetItem* row = runs_.row(id)) {
        // The same text again (the time within one second, an address already canonical) is
        // no change: the list is not told of it.
        if (row->text(column) == text)
            return;
        row->setText(column, text);
        if (column == commands::colAddress)
            runs_.addressFit.fit(text);
    }
}

void TWindowSink::setLamp(RowId id, Lamp lamp)
{
    if (QTreeWidgetItem* row = runs_.row(id)) {
        const QIcon icon = lampIcon(w_, lamp);
        if (row->icon(commands::colLamp).cacheKey() != icon.cacheKey()) // a lamp lit again is no change
            row->setIcon(commands::colLamp, icon);
    }
}

void TWindowSink::setRowToolTip(RowId id, const QString& text)
{
    if (QTreeWidgetItem* row = runs_.row(id))
        for (int c = 0; c < w_.stats->columnCount(); ++c)
            row->setToolTip(c, text);
}

void TWindowSink::removeRow(RowId id)
{
    QTreeWidgetItem* row = runs_.rows_.take(id);
    if (!row)
        return;
    runs_.removingOneRow_ = true;
    delete row; // takes itself out of the list
    runs_.removingOneRow_ = false;
}

void TWindowSink::chartBegin(const QStringList& series)
{
    w_.chartBegin(series);
}

void TWindowSink::chartSample(int series, std::optional<double> rttMs)
{
    w_.chartSample(series, rttMs);
}

void TWindowSink::notify(const QString& summary, const QString& body)
{
    w_.notifyDesktop(summary, body);
}

void TWindowSink::passEnded(history::PassRecord&& pass)
{
    w_.recordScanPass(std::move(pass));
}

void TWindowSink::stateChanged()
{
    commands::Run* run = runs_.run(tool_);
    const bool underWay = run && run->underWay();
    runs_.noteState(tool_, underWay);
    if (!underWay && (tool_ == Tform_pingmain::atPing || tool_ == Tform_pingmain::atTrace ||
                      tool_ == Tform_pingmain::atLiveTrace))
        runs_.pacer.resume();
    // The scanner has the tools while it runs; they come back when it ends, whatever the field holds.
    if (tool_ == Tform_pingmain::atScanner && underWay != runs_.scannerWasUnderWay_) {
        runs_.scannerWasUnderWay_ = underWay;
        if (underWay)
            w_.DisableTools();
        else
            w_.EnableTools();
    }
    w_.commandStateChanged(tool_, underWay);
}


TWindowRuns::~TWindowRuns()
{
    qDeleteAll(pendingRows_);
}

TWindowRuns::TWindowRuns(Tform_pingmain& w)
    : window(w), pacer(w.stats), addressFit(w.stats), inputs_(w),
      sinks_{TWindowSink(w, *this, Tform_pingmain::atPing), TWindowSink(w, *this, Tform_pingmain::atTrace),
             TWindowSink(w, *this, Tform_pingmain::atScanner), TWindowSink(w, *this, Tform_pingmain::atLookup),
             TWindowSink(w, *this, Tform_pingmain::atFinger), TWindowSink(w, *this, Tform_pingmain::atTime),
             TWindowSink(w, *this, Tform_pingmain::atPorts), TWindowSink(w, *this, Tform_pingmain::atDnsRecords),
             TWindowSink(w, *this, Tform_pingmain::atWhois), TWindowSink(w, *this, Tform_pingmain::atLiveTrace)},
      ping(sinks_[0], inputs_, *w.ping), trace(sinks_[1], inputs_, *w.trace), scanner(sinks_[2], inputs_, *w.scanner),
      lookup(sinks_[3], inputs_), finger(sinks_[4], inputs_, *w.finger_cli), time(sinks_[5], inputs_, *w.time_cli),
      ports(sinks_[6], inputs_), dns(sinks_[7], inputs_), whois(sinks_[8], inputs_),
      liveTrace(sinks_[9], inputs_, liveComponent_, liveProber_),
      table_{Entry{Tform_pingmain::atPing, &ping, "a new ping was started", "a ping was started"},
             Entry{Tform_pingmain::atTrace, &trace, "a new trace was started", "a trace was started"},
             Entry{Tform_pingmain::atScanner, &scanner, "a new scan was started", "a scanner was started"},
             Entry{Tform_pingmain::atLookup, &lookup, nullptr, nullptr},
             Entry{Tform_pingmain::atFinger, &finger, nullptr, nullptr},
             Entry{Tform_pingmain::atTime, &time, nullptr, nullptr},
             Entry{Tform_pingmain::atPorts, &ports, "a new port scan was started", "a port scan was started"},
             Entry{Tform_pingmain::atDnsRecords, &dns, nullptr, nullptr},
             Entry{Tform_pingmain::atWhois, &whois, nullptr, nullptr},
             Entry{Tform_pingmain::atLiveTrace, &liveTrace, "a new live trace was started", "a live trace was started"}}
{
    // Rows vanish only with the list's clear; whatever removes rows, the ids forget them all
    // (a run's later change to a row that is gone is skipped).
    QAbstractItemModel* model = w.stats->model();
    QObject::connect(model, &QAbstractItemModel::modelAboutToBeReset, &pacer, [this] { rows_.clear(); });
    QObject::connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, &pacer, [this] {
        if (!removingOneRow_)
            rows_.clear();
    });
    liveComponent_.SetOnDnsLookupDone([this](QObject*, std::uint16_t e) { liveTrace.lookupDone(e); });
}

commands::Run* TWindowRuns::run(int tool)
{
    for (const Entry& e : table_)
        if (e.tool == tool)
            return e.run;
    return nullptr;
}

commands::Run* TWindowRuns::stopTarget(int activeTool)
{
    if (commands::Run* active = run(activeTool); active && active->stoppable() && active->underWay())
        return active;
    const Entry* latest = nullptr;
    for (const Entry& e : table_)
        if (e.run->stoppable() && e.run->underWay() && (!latest || e.startedAt > latest->startedAt))
            latest = &e;
    return latest ? latest->run : nullptr;
}

bool TWindowRuns::anyStoppableUnderWay() const
{
    for (const Entry& e : table_)
        if (e.run->stoppable() && e.run->underWay())
            return true;
    return false;
}

void TWindowRuns::noteState(int tool, bool underWay)
{
    for (Entry& e : table_) {
        if (e.tool != tool)
            continue;
        if (underWay && !e.wasUnderWay)
            e.startedAt = ++starts_;
        e.wasUnderWay = underWay;
    }
}

void TWindowRuns::endRunsFor(int tool)
{
    const Entry* self = nullptr;
    for (const Entry& e : table_)
        if (e.tool == tool && e.newStart)
            self = &e;
    if (!self)
        return;
    self->run->end(QString::fromLatin1(self->newStart));
    for (const Entry& e : table_)
        if (&e != self && e.newStart)
            e.run->end(QString::fromLatin1(self->otherStart));
}
