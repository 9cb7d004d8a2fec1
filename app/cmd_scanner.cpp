// Ping scanner: the selected hosts of the pane pinged in passes; a pass sends to every host at
// once and ends when all have answered or timed out, and the next starts at the scanner
// timer's next tick after that. The run is a commands::ScannerRun; the handlers here start it
// and feed it the timer's ticks and the component's answers.
#include "app/form_pingmain.h"

#include "app/desktop_notifier.h"
#include "app/window_runs.h"
#include "history/scan_history.h"
#include "hostbook/host_book.h"
#include "echo/ping.h"
#include "platform/guard.h"

#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>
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
    const QStringList extra = commands::ScannerRun::columnTitles();
    for (int c = commands::colSent; c < commands::columnCountWithScanner; ++c) {
        stats->headerItem()->setText(c, extra[c - commands::colSent]);
        stats->setColumnHidden(c, true);
    }
    connect(timer_scanner, &QTimer::timeout, this, [this] { platform::guarded([this] { timer_scannerTimer(timer_scanner); }); });

    notifier = new TDesktopNotifier(QDBusConnection::sessionBus(), [this](const QString& summary, const QString& body) {
        // No notification service: the tray's balloon where there is a tray.
        if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages())
            return;
        QSystemTrayIcon* icon = trayIcon();
        if (!icon->isVisible())
            icon->show();
        icon->showMessage(summary, body, QSystemTrayIcon::Information);
    }, this);
    notifier->setObjectName(QStringLiteral("notifier"));

    scan_history = new history::ScanHistory(history::HistoryPathBeside(host_book->storePath()), this);
    scan_history->setObjectName(QStringLiteral("scan_history"));
    connect(scan_history, &history::ScanHistory::logLine, this, platform::guard([this](const QString& line) {
        AddLogLine(line);
        ScrollLogToCaret();
    }));
}

void Tform_pingmain::recordScanPass(history::PassRecord&& pass)
{
    if (scan_history)
        scan_history->record(std::move(pass)); // a big scan's pass: not copied
}

void Tform_pingmain::readScannerSettings()
{
    if (!host_book)
        return;
    host_book->ReadSetting(this, QStringLiteral("scanner_down_after"), [this](const QString& value) {
        bool ok = false;
        const int n = value.trimmed().toInt(&ok);
        // Missing or unreadable: the default; a stored value is held to a sane range.
        ScannerDownAfter = ok ? std::clamp(n, 1, 1000) : 2;
    });
    host_book->ReadSetting(this, QStringLiteral("scanner_history_days"), [this](const QString& value) {
        bool ok = false;
        const int days = value.trimmed().toInt(&ok);
        scan_history->setKeepDays(ok ? std::clamp(days, 1, 3660) : 7);
    });
}

void Tform_pingmain::notifyDesktop(const QString& summary, const QString& body)
{
    if (notifier)
        notifier->notify(summary, body);
}

bool Tform_pingmain::ScannerActive() const
{
    return runs_->scanner.underWay();
}

void Tform_pingmain::pm_pingscannerClick()
{
    std::vector<commands::ScanHost> selected;
    for (int i = 0; i < hosts->topLevelItemCount(); ++i)
        if (const QTreeWidgetItem* host = hosts->topLevelItem(i); host->isSelected())
            selected.push_back({host->text(0), host->text(1)});
    startScan(selected);
}

void Tform_pingmain::startScan(const std::vector<commands::ScanHost>& list)
{
    hostQueue_.clear(); // double-clicked hosts still to ping would end this command
    ActiveTool = atScanner;
    runs_->endRunsFor(atScanner);
    runs_->scanner.start(list); // names resolve beside the window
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
