// Ping scanner: the selected hosts of the pane pinged in passes; a pass sends to every host at
// once and ends when all have answered or timed out, and the next starts at the scanner
// timer's next tick after that. The run is a ScannerRun (scanner_run.h); the handlers here
// start it and feed it the timer's ticks, and turn each answer into its rows' update.
#include "app/form_pingmain.h"

#include "app/run_support.h"
#include "app/scanner_run.h"
#include "echo/ping.h"
#include "netaddr/ip_address.h"
#include "platform/guard.h"

#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

void Tform_pingmain::setupScanner()
{
    scanner = new TPing(this);
    scanner->setObjectName(QStringLiteral("scanner"));
    scanner->SetSize(64);
    scanner->SetTimeout(5000);
    scanner->SetTTL(255);
    scanner->SetOnEchoReply([this](QObject* Sender, int Error) { scannerEchoReply(Sender, Error); });
    scannerRun_.reset(new ScannerRun(*this, *scanner));

    // On the window's thread: a pass only starts requests and returns.
    timer_scanner = new QTimer(this);
    timer_scanner->setObjectName(QStringLiteral("timer_scanner"));
    timer_scanner->setInterval(2000);
    // The scanner's own columns, hidden while ping or trace have the list.
    stats->setColumnCount(runs::columnCountWithScanner);
    const QStringList extra{QStringLiteral("Sent"), QStringLiteral("Answered"), QStringLiteral("Available"),
                            QStringLiteral("Last (ms)")};
    for (int c = runs::colSent; c < runs::columnCountWithScanner; ++c) {
        stats->headerItem()->setText(c, extra[c - runs::colSent]);
        stats->setColumnHidden(c, true);
    }
    connect(timer_scanner, &QTimer::timeout, this, [this] { platform::guarded([this] { timer_scannerTimer(timer_scanner); }); });
}

void Tform_pingmain::pm_pingscannerClick()
{
    ActiveTool = atScanner;
    endRunsFor(atScanner);
    DisableTools();
    b_stoptcp->setEnabled(true);
    stats->clear();
    showScannerColumns(true);

    QStringList names;
    for (int i = 0; i < hosts->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* host = hosts->topLevelItem(i);
        if (!host->isSelected())
            continue;
        auto* row = new QTreeWidgetItem(stats);
        row->setIcon(runs::colLamp, image_hosts->icon(TImageList::imgNotAnswered));
        scannerRun_->tagRow(row);
        row->setText(runs::colAddress, host->text(1));
        row->setText(runs::colHostname, host->text(0));
        row->setText(runs::colTime, QStringLiteral("START"));
        row->setText(runs::colPercent, QStringLiteral("START"));
        row->setText(runs::colSent, QStringLiteral("0"));
        row->setText(runs::colAnswered, QStringLiteral("0"));
        names << host->text(0);
    }
    noteStatsOrigin(QStringLiteral("scanner"), names.join(QStringLiteral(", ")));
    chartBegin(names); // one line per row, in the rows' order
    AddLogLine(QStringLiteral("SCANNER; Starting Quillomat! Scanner."));

    scannerRun_->start(); // names resolve beside the window
    if (!timer_scanner->isActive())
        timer_scanner->start(); // a timer running from an earlier scan just goes on
}

void Tform_pingmain::timer_scannerTimer(QObject* /*Sender*/)
{
    scannerRun_->tick();
}

void Tform_pingmain::scannerEchoReply(QObject* /*Sender*/, int Error)
{
    // Rows are found by the address of the reply record, not by the one pinged (the rows of
    // each address are indexed as the pass begins: a pass over many hosts stays linear).
    const netaddr::IpAddress& repliedAddress = scannerRun_->replyFrom();
    const QString replied = QString::fromStdString(repliedAddress.text());
    const auto rowAt = [this](int i, const QString& address) -> QTreeWidgetItem* {
        QTreeWidgetItem* row = stats->topLevelItem(i);
        return row && row->text(runs::colAddress) == address ? row : nullptr;
    };
    QString time, date;
    for (const int i : scannerRun_->rowsOf(repliedAddress)) {
        QTreeWidgetItem* row = rowAt(i, replied);
        if (!row)
            continue;
        if (Error != 0) {
            if (time.isEmpty()) {
                time = TimeStampText(QStringLiteral("time"));
                date = TimeStampText(QStringLiteral("date"));
            }
            row->setText(runs::colTime, time);
            row->setText(runs::colPercent, date);
            row->setIcon(runs::colLamp, image_hosts->icon(TImageList::imgAnswered));
        } else {
            row->setIcon(runs::colLamp, image_hosts->icon(TImageList::imgNotAnswered));
        }
    }

    // The monitoring columns and the chart count the rows the request went to: answered when
    // their own host gave the echo reply.
    const netaddr::IpAddress& destination = scannerRun_->destination();
    const QString pinged = QString::fromStdString(destination.text());
    const bool answered = Error != 0 && scannerRun_->reply().Status == 0 && repliedAddress == destination;
    const double rttMs = double(scannerRun_->roundTripMicroseconds()) / 1000.0;
    for (const int i : scannerRun_->rowsOf(destination))
        if (QTreeWidgetItem* row = rowAt(i, pinged))
            scannerRun_->countAnswer(row, i, scannerRun_->pass(), answered, rttMs);
}

void Tform_pingmain::showScannerColumns(bool shown)
{
    for (int c = runs::colSent; c < runs::columnCountWithScanner; ++c)
        stats->setColumnHidden(c, !shown);
}

void Tform_pingmain::cancelScanner()
{
    // The timer goes on ticking; its ticks do nothing until the next scan.
    scannerRun_->cancel();
}
