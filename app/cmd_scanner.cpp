// Ping scanner: the selected hosts of the pane pinged in passes; a pass sends to every host at
// once and ends when all have answered or timed out, and the next starts at the scanner
// timer's next tick after that. The run is a commands::ScannerRun; the handlers here start it
// and feed it the timer's ticks and the component's answers.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "echo/ping.h"
#include "platform/guard.h"

#include <QTimer>
#include <QTreeWidget>

void Tform_pingmain::setupScanner()
{
    scanner = new TPing(this);
    scanner->setObjectName(QStringLiteral("scanner"));
    scanner->SetSize(64);
    scanner->SetTimeout(5000);
    scanner->SetTTL(255);
    scanner->SetOnEchoReply([this](QObject* Sender, int Error) { scannerEchoReply(Sender, Error); });

    // On the window's thread: a pass only starts requests and returns.
    timer_scanner = new QTimer(this);
    timer_scanner->setObjectName(QStringLiteral("timer_scanner"));
    timer_scanner->setInterval(2000);
    // The scanner's own columns, hidden while ping or trace have the list.
    stats->setColumnCount(commands::columnCountWithScanner);
    const QStringList extra{QStringLiteral("Sent"), QStringLiteral("Answered"), QStringLiteral("Available"),
                            QStringLiteral("Last (ms)")};
    for (int c = commands::colSent; c < commands::columnCountWithScanner; ++c) {
        stats->headerItem()->setText(c, extra[c - commands::colSent]);
        stats->setColumnHidden(c, true);
    }
    connect(timer_scanner, &QTimer::timeout, this, [this] { platform::guarded([this] { timer_scannerTimer(timer_scanner); }); });
}

bool Tform_pingmain::ScannerActive() const
{
    return runs_->scanner.underWay();
}

void Tform_pingmain::pm_pingscannerClick()
{
    hostQueue_.clear(); // double-clicked hosts still to ping would end this command
    ActiveTool = atScanner;
    runs_->endRunsFor(atScanner);
    std::vector<commands::ScanHost> selected;
    for (int i = 0; i < hosts->topLevelItemCount(); ++i)
        if (const QTreeWidgetItem* host = hosts->topLevelItem(i); host->isSelected())
            selected.push_back({host->text(0), host->text(1)});
    runs_->scanner.start(selected); // names resolve beside the window
    if (!timer_scanner->isActive())
        timer_scanner->start(); // a timer running from an earlier scan just goes on
}

void Tform_pingmain::timer_scannerTimer(QObject* /*Sender*/)
{
    runs_->scanner.tick();
}

void Tform_pingmain::scannerEchoReply(QObject* /*Sender*/, int Error)
{
    runs_->scanner.echoReply(Error);
}

void Tform_pingmain::showScannerColumns(bool shown)
{
    for (int c = commands::colSent; c < commands::columnCountWithScanner; ++c)
        stats->setColumnHidden(c, !shown);
}
