// Scan Range: a dialog that takes a prefix, a span or a list of hosts and starts the scanner
// over them (netaddr::ParseScanRange decides what the text covers), and the statistics
// list's context menu that puts the selected rows of a scan into the host book.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "history/scan_history.h"
#include "hostbook/host_book.h"
#include "netaddr/ip_address.h"
#include "netaddr/scan_range.h"
#include "platform/guard.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

void Tform_pingmain::setupScanRange()
{
    mm_scanrange = new QAction(QStringLiteral("Scan Range\u2026"), this);
    mm_scanrange->setObjectName(QStringLiteral("mm_scanrange"));
    mm_scanrange->setStatusTip(QStringLiteral("ping every host of a prefix, a span or a list in passes"));
    pm_scanrange = new QAction(QStringLiteral("Scan Range\u2026"), this);
    pm_scanrange->setObjectName(QStringLiteral("pm_scanrange"));
    // Right after the scanner of the host book, in both menus.
    for (auto [menu, after, action] : {std::tuple{mm_ping, mm_pingscanner, mm_scanrange},
                                       std::tuple{pm_ping, pm_pingscanner, pm_scanrange}}) {
        const QList<QAction*> items = menu->actions();
        const qsizetype at = items.indexOf(after);
        menu->insertAction(at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr, action);
        connect(action, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_scanrangeClick(); }));
    }
    // The scanner's two settings, after it in the main menu.
    mm_scannersettings = new QAction(QStringLiteral("Scanner Settings\u2026"), this);
    mm_scannersettings->setObjectName(QStringLiteral("mm_scannersettings"));
    mm_scannersettings->setStatusTip(QStringLiteral("when a host counts as down, and how long the scan history is kept"));
    {
        const QList<QAction*> items = mm_ping->actions();
        const qsizetype at = items.indexOf(mm_scanrange);
        mm_ping->insertAction(at >= 0 && at + 1 < items.size() ? items[at + 1] : nullptr, mm_scannersettings);
    }
    connect(mm_scannersettings, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_scannersettingsClick(); }));
    // The scan button's own drop-down holds it too.
    auto* pm_scanner = new QMenu(this);
    pm_scanner->setObjectName(QStringLiteral("pm_scanner"));
    pm_scanner->addAction(pm_scanrange);
    b_scanner->setMenu(pm_scanner);
    b_scanner->setPopupMode(QToolButton::MenuButtonPopup);

    // Rows of a scan can be picked several at a time for the host book.
    stats->setSelectionMode(QAbstractItemView::ExtendedSelection);
    stats->setContextMenuPolicy(Qt::CustomContextMenu);
    pm_stats = new QMenu(this);
    pm_stats->setObjectName(QStringLiteral("pm_stats"));
    pm_statsaddhosts = pm_stats->addAction(QStringLiteral("Add to Host Book"));
    pm_statsaddhosts->setObjectName(QStringLiteral("pm_statsaddhosts"));
    pm_statsaddhosts->setStatusTip(QStringLiteral("add the selected hosts of the scan to the host book"));
    connect(pm_statsaddhosts, &QAction::triggered, this, platform::guard([this](auto&&...) { pm_statsaddhostsClick(); }));
    // A scanned host's history: its last hour, day or week.
    pm_statshistory = pm_stats->addMenu(QStringLiteral("History"));
    pm_statshistory->setObjectName(QStringLiteral("pm_statshistory"));
    for (auto [name, text, hours] : {std::tuple{"pm_historyhour", "Last Hour", 1}, std::tuple{"pm_historyday", "Last Day", 24},
                                     std::tuple{"pm_historyweek", "Last Week", 24 * 7}}) {
        QAction* a = pm_statshistory->addAction(QLatin1String(text));
        a->setObjectName(QLatin1String(name));
        connect(a, &QAction::triggered, this, platform::guard([this, hours = hours](auto&&...) {
            const QList<QTreeWidgetItem*> rows = stats->selectedItems();
            if (!rows.isEmpty() && statsOrigin().command == QLatin1String("scanner"))
                showHostHistory(rows.first()->text(commands::colAddress), hours);
        }));
    }
    connect(stats, &QWidget::customContextMenuRequested, this, platform::guard([this](const QPoint& at) {
        const bool scanRows = statsOrigin().command == QLatin1String("scanner") && !stats->selectedItems().isEmpty();
        pm_statsaddhosts->setEnabled(scanRows && host_book);
        pm_statshistory->setEnabled(scanRows && scan_history);
        pm_stats->popup(stats->viewport()->mapToGlobal(at)); // no loop of its own
    }));
}

void Tform_pingmain::mm_scanrangeClick()
{
    if (auto* open = findChild<QDialog*>(QStringLiteral("dlg_scanrange"), Qt::FindDirectChildrenOnly)) {
        open->raise();
        open->activateWindow();
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dlg_scanrange"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Scan Range"));
    auto* layout = new QVBoxLayout(dialog);
    auto* prompt = new QLabel(QStringLiteral("A prefix (10.1.2.0/24), a span (10.1.2.1-10.1.2.50), or names and "
                                             "addresses separated by blanks, commas or lines:"),
                              dialog);
    prompt->setWordWrap(true);
    auto* text = new QPlainTextEdit(dialog);
    text->setObjectName(QStringLiteral("range_text"));
    text->setPlainText(lastScanRange_);
    text->setTabChangesFocus(true);
    prompt->setBuddy(text);
    auto* message = new QLabel(dialog);
    message->setObjectName(QStringLiteral("range_message"));
    message->setWordWrap(true);
    message->setStyleSheet(QStringLiteral("color: #b00000;"));
    message->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(prompt);
    layout->addWidget(text);
    layout->addWidget(message);
    layout->addWidget(buttons);
    dialog->resize(420, 220);

    connect(text, &QPlainTextEdit::textChanged, message, &QWidget::hide);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // OK checks the text first: a bad range is said in the dialog, which stays open.
    connect(buttons, &QDialogButtonBox::accepted, dialog, platform::guard([this, dialog, text, message] {
        const QString typed = text->toPlainText();
        const netaddr::ScanRange range = netaddr::ParseScanRange(typed.toStdString());
        if (!range.ok()) {
            message->setText(QString::fromStdString(range.error));
            message->show();
            text->setFocus();
            return;
        }
        lastScanRange_ = typed;
        std::vector<commands::ScanHost> list;
        list.reserve(range.hosts.size());
        for (const std::string& host : range.hosts) {
            const QString h = QString::fromStdString(host);
            list.push_back({h, h});
        }
        dialog->accept();
        startScan(list);
    }));
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    text->setFocus();
}

void Tform_pingmain::pm_statsaddhostsClick()
{
    if (!host_book || statsOrigin().command != QLatin1String("scanner"))
        return;
    // The names the book holds already: such a host is left as it is (it may be a mail host).
    QSet<QString> known;
    for (int i = 0; i < hosts->topLevelItemCount(); ++i)
        known.insert(hosts->topLevelItem(i)->text(0).toLower());
    std::vector<hostbook::THostEntry> entries;
    QStringList kept;
    for (int i = 0; i < stats->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = stats->topLevelItem(i);
        if (!row->isSelected())
            continue;
        // The name it was scanned under where that was a name, else its address.
        const QString name = row->text(commands::colHostname).trimmed();
        const QString address = row->text(commands::colAddress).trimmed();
        const bool nameIsName = !name.isEmpty() && !netaddr::ParseAddress(name.toStdString());
        const QString key = nameIsName ? name : address;
        if (key.isEmpty() || !netaddr::ParseAddress(address.toStdString()))
            continue; // a row whose name never resolved has nothing to keep
        if (known.contains(key.toLower())) {
            kept << key;
            continue;
        }
        known.insert(key.toLower());
        hostbook::THostEntry entry;
        entry.Name = key;
        entry.Type = hostbook::THostType::htStandard;
        entry.Address = nameIsName ? name : address;
        entries.push_back(std::move(entry));
    }
    if (!kept.isEmpty()) {
        AddLogLine(QStringLiteral("HOSTS; Already in the host book, left as they are: ") + kept.join(QStringLiteral(", ")));
        ScrollLogToCaret();
    }
    if (entries.empty())
        return;
    const int count = int(entries.size());
    host_book->StoreAll(this, std::move(entries), [this, count](const QStringList& failures) {
        LoadHosts();
        const int added = count - int(failures.size());
        if (added > 0)
            AddLogLine(QStringLiteral("HOSTS; %1 added to the host book").arg(added == 1 ? QStringLiteral("1 host")
                                                                                     : QStringLiteral("%1 hosts").arg(added)));
        for (const QString& failure : failures)
            AddLogLine(QStringLiteral("HOSTS; Not added: ") + failure);
        ScrollLogToCaret();
    });
}

void Tform_pingmain::mm_scannersettingsClick()
{
    if (auto* open = findChild<QDialog*>(QStringLiteral("dlg_scannersettings"), Qt::FindDirectChildrenOnly)) {
        open->raise();
        return;
    }
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("dlg_scannersettings"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Scanner Settings"));
    auto* form = new QFormLayout(dialog);
    auto* downAfter = new QSpinBox(dialog);
    downAfter->setObjectName(QStringLiteral("down_after"));
    downAfter->setRange(1, 1000);
    downAfter->setValue(ScannerDownAfter);
    auto* keepDays = new QSpinBox(dialog);
    keepDays->setObjectName(QStringLiteral("history_days"));
    keepDays->setRange(1, 3660);
    keepDays->setValue(scan_history ? scan_history->keepDays() : 7);
    form->addRow(QStringLiteral("A host that answered is down after this many missed passes:"), downAfter);
    form->addRow(QStringLiteral("Days the scan history is kept:"), keepDays);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::accepted, dialog, platform::guard([this, dialog, downAfter, keepDays] {
        ScannerDownAfter = downAfter->value();
        if (scan_history)
            scan_history->setKeepDays(keepDays->value());
        // A store that can't be written keeps them for this run only (the book's line says so).
        if (host_book) {
            host_book->WriteSetting(QStringLiteral("scanner_down_after"), QString::number(downAfter->value()));
            host_book->WriteSetting(QStringLiteral("scanner_history_days"), QString::number(keepDays->value()));
        }
        dialog->accept();
    }));
    dialog->open();
}
