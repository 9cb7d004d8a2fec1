// Hosts pane: loading the host book into `hosts`, its three view styles, click and double
// click by host type, Add and Delete.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "hostbook/form_pingadd.h"
#include "hostbook/host_book.h"
#include "hostbook/host_store.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "platform/registry_store.h"

#include <QCollator>
#include <QCursor>
#include <QEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QSet>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

namespace {

// The pane's item: ordered by caption with the system's locale-aware, case-sensitive
// comparison. The collation key is made once, when the caption is set, so that ordered
// inserts compare keys rather than texts.
class THostsItem : public QTreeWidgetItem {
public:
    THostsItem(const QCollator& collator, const QString& caption)
        : QTreeWidgetItem(UserType), key_(collator.sortKey(caption))
    {
        setText(0, caption);
    }
    bool operator<(const QTreeWidgetItem& other) const override
    {
        if (other.type() == UserType)
            return key_.compare(static_cast<const THostsItem&>(other).key_) < 0;
        return QTreeWidgetItem::operator<(other);
    }

private:
    QCollatorSortKey key_;
};

constexpr int ImageIndexRole = Qt::UserRole + 1;

// Keeps a view laid over the whole of another widget as that one is resized.
class TCoverFilter : public QObject {
public:
    TCoverFilter(QWidget* covered, QWidget* cover) : QObject(cover), cover_(cover)
    {
        covered->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            cover_->setGeometry(static_cast<QWidget*>(watched)->rect());
        return false;
    }

private:
    QWidget* cover_;
};
// The system's hover time: how long the pointer rests on an item before it is selected.
constexpr int HoverSelectMs = 400;

// Hot tracking for a view of the pane: the item under the pointer is highlighted by the
// style, and selected alone when the pointer rests on it. A selection of several hosts is
// the user's deliberate choice (for Delete Host, for the scanner): resting on an item then
// moves only the current item, and the selection stays.
void trackSelect(QAbstractItemView* view)
{
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    auto* rest = new QTimer(view);
    rest->setSingleShot(true);
    rest->setInterval(HoverSelectMs);
    auto* pending = new QPersistentModelIndex;
    QObject::connect(view, &QObject::destroyed, [pending] { delete pending; });
    QObject::connect(view, &QAbstractItemView::entered, rest, [rest, pending](const QModelIndex& i) {
        *pending = i;
        rest->start();
    });
    QObject::connect(view, &QAbstractItemView::viewportEntered, rest, &QTimer::stop);
    QObject::connect(rest, &QTimer::timeout, view, [view, pending] {
        platform::guarded([&] {
            const QModelIndex under = view->indexAt(view->viewport()->mapFromGlobal(QCursor::pos()));
            if (!pending->isValid() || !under.isValid() || under.row() != pending->row()
                || !view->viewport()->underMouse())
                return;
            QItemSelectionModel* selection = view->selectionModel();
            QSet<int> rows;
            for (const QModelIndex& i : selection->selectedIndexes())
                rows.insert(i.row());
            selection->setCurrentIndex(under, rows.size() > 1
                                                  ? QItemSelectionModel::NoUpdate
                                                  : QItemSelectionModel::ClearAndSelect
                                                      | QItemSelectionModel::Rows);
        });
    });
}

} // namespace

int Tform_pingmain::HostImageIndex(const QTreeWidgetItem* item)
{
    return item ? item->data(0, ImageIndexRole).toInt() : 0;
}

void Tform_pingmain::setupHostsPane()
{
    reg_main = std::make_shared<platform::TRegistry1632>();
    reg_main->RunningWin31 = false;
    reg_main->IniFileName = QStringLiteral("registry.ini");
    host_book = new THostBook(reg_main->store().path(), this);
    connect(host_book, &THostBook::logLine, this, platform::guard([this](const QString& line) {
                AddLogLine(line);
                ScrollLogToCaret();
            }));

    hosts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    hosts->setContextMenuPolicy(Qt::NoContextMenu);
    hosts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    hosts->setIconSize(QSize(16, 16));
    hosts->setSortingEnabled(false); // the pane keeps its own order; no column sorting
    hosts->header()->setSectionsClickable(false);
    const int widths[] = {100, 100, 50, 50, 50};
    for (int c = 0; c < 5; ++c)
        hosts->header()->resizeSection(c, widths[c]);
    trackSelect(hosts);

    // The small-icon and list styles: a list view of the same items and selection, laid over
    // the pane, so the pane keeps its place, width, splitter and hiding.
    hosts_iconview = new QListView(hosts);
    hosts_iconview->setObjectName(QStringLiteral("hosts_iconview"));
    hosts_iconview->setModel(hosts->model());
    hosts_iconview->setSelectionModel(hosts->selectionModel());
    hosts_iconview->setSelectionMode(QAbstractItemView::ExtendedSelection);
    hosts_iconview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    hosts_iconview->setContextMenuPolicy(Qt::NoContextMenu);
    hosts_iconview->setIconSize(QSize(16, 16));
    hosts_iconview->setMovement(QListView::Static);
    hosts_iconview->setResizeMode(QListView::Adjust);
    hosts_iconview->setUniformItemSizes(true);
    hosts_iconview->setWrapping(true);
    trackSelect(hosts_iconview);
    new TCoverFilter(hosts, hosts_iconview);
    connect(hosts_iconview, &QAbstractItemView::clicked, this,
            platform::guard([this](const QModelIndex&) { hostsClick(); }));
    connect(hosts_iconview, &QAbstractItemView::doubleClicked, this,
            platform::guard([this](const QModelIndex&) { hostsDblClick(); }));

    if (!form_pingadd)
        form_pingadd = new Tform_pingadd(this);
    form_pingadd->setHostBook(host_book);
    // Whichever way the dialog closes, the pane is loaded again.
    connect(form_pingadd, &QDialog::finished, this,
            platform::guard([this](int) { LoadHosts(); }));

    host_listClick();
    setupScanner();
}

void Tform_pingmain::setHostsViewStyle(THostsViewStyle style)
{
    hostsViewStyle = style;
    const bool report = style == THostsViewStyle::vsReport;
    hosts->setHeaderHidden(!report);
    for (int c = 1; c < 5; ++c)
        hosts->setColumnHidden(c, !report);
    // Small icons run in rows left to right, the list in columns top to bottom.
    hosts_iconview->setFlow(style == THostsViewStyle::vsSmallIcon ? QListView::LeftToRight
                                                                   : QListView::TopToBottom);
    hosts_iconview->setSpacing(style == THostsViewStyle::vsSmallIcon ? 2 : 0);
    hosts_iconview->setVisible(!report);
    hosts->setFocusProxy(report ? nullptr : hosts_iconview);
    hosts_iconview->setGeometry(hosts->rect());
    if (!report)
        hosts_iconview->raise();
}

void Tform_pingmain::LoadHosts()
{
    const QString store = host_book->storePath();
    const auto note = [this](const QString& text) {
        AddLogLine(QStringLiteral("HOSTS; ") + text);
        ScrollLogToCaret();
    };
    // Each step answers in the order asked, so the lines keep their order.
    if (!hostsStoreChecked_) {
        hostsStoreChecked_ = true;
        // An older store made readable by others is left as it is: the user decides.
        host_book->CheckPrivacy(this, [note, store](const QStringList& open) {
            if (!open.isEmpty())
                note(QStringLiteral("The host book's store %1 can be read by other users (%2); it "
                                    "is left as it is: chmod 700 its folder and chmod 600 its "
                                    "files to keep it private.")
                         .arg(store, open.join(QStringLiteral(", "))));
        });
        // The settings kept beside the host book, now that its store has been looked at.
        readPreferIPv6();
        readWhoisServer();
        readLiveTraceInterval();
        readScannerSettings();
    }
    // The pane keeps what it lists until the book's answer replaces it.
    host_book->Load(this, [this, note](hostbook::THostBookRead read) {
        hosts->clear();
        QCollator collator; // the system's locale
        collator.setCaseSensitivity(Qt::CaseSensitive);
        for (const hostbook::THostItem& host : read.Items) {
            auto* item = new THostsItem(collator, host.Caption);
            for (int c = 0; c < host.SubItems.size() && c < 4; ++c)
                item->setText(c + 1, host.SubItems.at(c));
            item->setIcon(0, image_hosts->icon(host.ImageIndex));
            item->setData(0, ImageIndexRole, host.ImageIndex);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            // Ordered insert: binary search over the items already listed.
            int lo = 0;
            int hi = hosts->topLevelItemCount();
            while (lo < hi) {
                const int mid = (lo + hi) / 2;
                if (*item < *hosts->topLevelItem(mid))
                    hi = mid;
                else
                    lo = mid + 1;
            }
            hosts->insertTopLevelItem(lo, item);
        }
        for (const QString& text : std::as_const(read.Notes))
            note(text);
        hostbook::SayOnce(*this, read.PasswordProblems, [this](const QString& line) { AddLogLine(line); });
        if (!std::exchange(hostsLoaded_, true) && !dblClickBeforeLoad_.isEmpty()) {
            // Host names compare without regard to case, as the book keeps them.
            const QStringList names = std::exchange(dblClickBeforeLoad_, {});
            for (int i = 0; i < hosts->topLevelItemCount(); ++i)
                hosts->topLevelItem(i)->setSelected(names.contains(hosts->topLevelItem(i)->text(0), Qt::CaseInsensitive));
            hostsDblClick();
        }
    });
}

void Tform_pingmain::hostsClick()
{
    for (int i = 0; i < hosts->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = hosts->topLevelItem(i);
        if (!item->isSelected())
            continue;
        QLineEdit* field = HostImageIndex(item) == TImageList::imgWebsiteHost ? weburl : host;
        // The same text again runs no change handling.
        if (field->text() != item->text(1))
            field->setText(item->text(1));
    }
}

void Tform_pingmain::hostsDblClick()
{
    if (!hostsLoaded_) {
        dblClickBeforeLoad_.clear();
        for (int i = 0; i < hosts->topLevelItemCount(); ++i)
            if (const QTreeWidgetItem* item = hosts->topLevelItem(i); item->isSelected())
                dblClickBeforeLoad_ << item->text(0);
        return;
    }
    // Collected first, in pane order: each standard host's ping starts once the one before
    // has ended, and what follows it waits for it too.
    hostQueue_.clear();
    for (int i = 0; i < hosts->topLevelItemCount(); ++i)
        if (const QTreeWidgetItem* item = hosts->topLevelItem(i); item->isSelected())
            hostQueue_.push_back({HostImageIndex(item), item->text(1)});
    continueHostQueue();
}

void Tform_pingmain::continueHostQueue()
{
    while (!hostQueue_.empty() && !runs_->ping.underWay()) {
        const THostAction t = hostQueue_.front();
        hostQueue_.erase(hostQueue_.begin());
        switch (t.image) {
        case TImageList::imgMailHost:
            page_control->setCurrentWidget(ts_mail);
            break;
        case TImageList::imgWebsiteHost:
            page_control->setCurrentWidget(ts_web);
            if (weburl->text() != t.address)
                weburl->setText(t.address);
            NavigateToURL();
            break;
        default: {
            page_control->setCurrentWidget(ts_ping);
            if (host->text() != t.address)
                host->setText(t.address);
            // A start of ping drops the queue (a refused one leaves it dropped).
            auto rest = std::move(hostQueue_);
            b_pingClick();
            hostQueue_ = std::move(rest);
            break;
        }
        }
    }
}

void Tform_pingmain::host_addClick()
{
    if (!form_pingadd)
        return;
    if (form_pingadd->isVisible()) {
        form_pingadd->raise();
        form_pingadd->activateWindow();
        return;
    }
    // Window-modal and without a loop of its own: the pane is loaded again when the dialog
    // has finished (see setupHostsPane).
    form_pingadd->open();
}

void Tform_pingmain::host_deleteClick()
{
    QStringList names;
    for (int i = 0; i < hosts->topLevelItemCount(); ++i)
        if (const QTreeWidgetItem* item = hosts->topLevelItem(i); item->isSelected())
            names << item->text(0);
    host_book->Remove(this, names, [this](const THostBook::Failure& failure) {
        // The pane shows what is still stored; the message says what wasn't deleted.
        LoadHosts();
        if (failure)
            throw platform::Exception(failure->toStdString());
    });
}

void Tform_pingmain::host_iconsClick()
{
    setHostsViewStyle(THostsViewStyle::vsSmallIcon);
    for (auto [a, on] : {std::pair{host_icons, true}, {host_list, false}, {host_details, false},
                         {mm_hostsmall, true}, {mm_hostlist, false}, {mm_hostdetails, false}})
        a->setChecked(on);
}

void Tform_pingmain::host_listClick()
{
    setHostsViewStyle(THostsViewStyle::vsList);
    for (auto [a, on] : {std::pair{host_icons, false}, {host_list, true}, {host_details, false},
                         {mm_hostsmall, false}, {mm_hostlist, true}, {mm_hostdetails, false}})
        a->setChecked(on);
}

void Tform_pingmain::host_detailsClick()
{
    setHostsViewStyle(THostsViewStyle::vsReport);
    for (auto [a, on] : {std::pair{host_icons, false}, {host_list, false}, {host_details, true},
                         {mm_hostsmall, false}, {mm_hostlist, false}, {mm_hostdetails, true}})
        a->setChecked(on);
}
