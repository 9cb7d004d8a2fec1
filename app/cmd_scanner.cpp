// Ping scanner: the selected hosts of the pane pinged in passes every 2 seconds on the
// scanner timer's own thread. Every read and change of the statistics list that a pass or a
// reply makes is carried to the main thread (timer_scanner->Synchronize); ScannerActive is
// the one value shared directly.
#include "app/form_pingmain.h"

#include "echo/ping.h"
#include "netaddr/ip_misc.h"
#include "platform/hires_timer.h"

#include <QCoreApplication>
#include <QToolButton>
#include <QTreeWidget>

#include <string>
#include <vector>

namespace {
// Columns of the statistics list.
enum : int { colLamp = 0, colNumber = 1, colAddress = 2, colHostname = 3, colTime = 4, colPercent = 5 };
// Marks a scanner row with a number of its own, so that a pass finds its rows again (or
// learns that another command has cleared them) without holding item pointers.
constexpr int ScannerRowRole = Qt::UserRole + 2;

QTreeWidgetItem* findRow(QTreeWidget* stats, qulonglong id)
{
    for (int i = 0; i < stats->topLevelItemCount(); ++i)
        if (QTreeWidgetItem* row = stats->topLevelItem(i);
            row->data(colLamp, ScannerRowRole).toULongLong() == id)
            return row;
    return nullptr;
}
} // namespace

void Tform_pingmain::setupScanner()
{
    scanner = std::make_shared<TPing>();
    scanner->setObjectName(QStringLiteral("scanner"));
    scanner->SetSize(64);
    scanner->SetTimeout(5000);
    scanner->SetTTL(255);
    scanner->SetOnEchoReply([this](QObject* Sender, int Error) { scannerEchoReply(Sender, Error); });

    timer_scannerOwner = std::make_shared<platform::THiResTimer>();
    timer_scanner = timer_scannerOwner.get();
    timer_scanner->setObjectName(QStringLiteral("timer_scanner"));
    timer_scanner->setInterval(2000);
    timer_scanner->OnTimer = [this](QObject* Sender) { timer_scannerTimer(Sender); };
}

void Tform_pingmain::pm_pingscannerClick()
{
    ActiveTool = atScanner;
    DisableTools();
    b_stoptcp->setEnabled(true);
    stats->clear();

    // By index, checked on every turn: the messages processed here may change the pane.
    for (int i = 0; i < hosts->topLevelItemCount(); ++i) {
        QCoreApplication::processEvents();
        if (i >= hosts->topLevelItemCount())
            break;
        const QTreeWidgetItem* host = hosts->topLevelItem(i);
        if (!host->isSelected())
            continue;
        auto* row = new QTreeWidgetItem(stats);
        row->setIcon(colLamp, image_hosts->icon(TImageList::imgNotAnswered));
        row->setData(colLamp, ScannerRowRole, ++scannerRowCount_);
        row->setText(colAddress, host->text(1));
        row->setText(colHostname, host->text(0));
        row->setText(colTime, QStringLiteral("START"));
        row->setText(colPercent, QStringLiteral("START"));
    }
    AddLogLine(QStringLiteral("SCANNER; Starting Quillomat! Scanner."));

    // Names are looked up here, blocking the window; one that doesn't resolve shows
    // 255.255.255.255.
    for (int i = 0; i < stats->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = stats->topLevelItem(i);
        const std::string name = row->text(colAddress).toStdString();
        row->setText(colAddress, QString::fromStdString(netaddr::IPToStr(netaddr::LookupHostAddr(name))));
    }

    ScannerActive = true;
    timer_scanner->setEnabled(true); // a timer running from an earlier scan just goes on
}

void Tform_pingmain::timer_scannerTimer(QObject* /*Sender*/)
{
    if (!ScannerActive)
        return;
    // The rows that exist as the pass begins. A false Synchronize means the window is
    // closing: the pass ends at once.
    std::vector<std::pair<qulonglong, std::string>> rows;
    if (!timer_scanner->Synchronize([&] {
            for (int i = 0; i < stats->topLevelItemCount(); ++i) {
                const QTreeWidgetItem* row = stats->topLevelItem(i);
                if (const qulonglong id = row->data(colLamp, ScannerRowRole).toULongLong())
                    rows.emplace_back(id, std::string());
            }
        }))
        return;
    for (auto& [id, address] : rows) {
        bool exists = false;
        if (!timer_scanner->Synchronize([&, id = id] {
                if (const QTreeWidgetItem* row = findRow(stats, id)) {
                    exists = true;
                    address = row->text(colAddress).toStdString();
                }
            }))
            return;
        if (!exists)
            continue; // cleared by another command since the pass began
        scanner->SetAddress(address);
        scanner->Ping(); // its reply comes through scannerEchoReply before it returns
    }
}

void Tform_pingmain::scannerEchoReply(QObject* /*Sender*/, int Error)
{
    // Rows are found by the address of the kept reply record, not by the one pinged.
    const QString replied = QString::fromStdString(
        netaddr::IPToStr(static_cast<std::int32_t>(scanner->Reply().Address)));
    timer_scanner->Synchronize([&] {
        for (int i = 0; i < stats->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = stats->topLevelItem(i);
            if (row->text(colAddress) != replied)
                continue;
            if (Error != 0) {
                row->setText(colTime, TimeStampText(QStringLiteral("time")));
                row->setText(colPercent, TimeStampText(QStringLiteral("date")));
                row->setIcon(colLamp, image_hosts->icon(TImageList::imgAnswered));
            } else {
                row->setIcon(colLamp, image_hosts->icon(TImageList::imgNotAnswered));
            }
        }
    });
}

void Tform_pingmain::cancelScanner()
{
    // The timer goes on ticking; its passes do nothing until the next scan.
    ScannerActive = false;
}
