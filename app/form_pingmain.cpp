// Construction of the main window: its bars, menus, panes, pages, status bar and tray icon,
// and the wiring of the shell's own handlers. Commands wire theirs in their setupXxx().
#include "app/form_pingmain.h"

#include "app/local_host.h"
#include "app/pane_splitter.h"
#include "app/rendered_icon.h"
#include "app/window_runs.h"
#include "clients/fingcli.h"
#include "clients/wstime_client.h"
#include "platform/guard.h"
#include "platform/widgets/busy_animation.h"
#include "platform/widgets/list_header.h"
#include "platform/widgets/log_view.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

static void initResources()
{
    // The images live in a static library; naming them here keeps the linker from dropping them.
    Q_INIT_RESOURCE(quillomat);
}

namespace {

const QString appTitle = QStringLiteral("Ostravell Quillomat! v2.0");

QIcon glyph(const char* name)
{
    return renderedIcon(QLatin1String(name));
}

// A button with its glyph above its caption.
QToolButton* toolButton(QWidget* parent, const char* name, const QString& caption,
                        const char* icon, int width = 40, int height = 36)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setText(caption);
    b->setIcon(glyph(icon));
    b->setIconSize(QSize(20, 20));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setMinimumSize(width, height);
    return b;
}

QAction* item(QObject* parent, const char* name, const QString& caption, const QString& hint = {})
{
    auto* a = new QAction(caption, parent);
    a->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        a->setStatusTip(hint);
    return a;
}

QMenu* menu(QWidget* parent, const char* name, const QString& caption, const QString& hint = {})
{
    auto* m = new QMenu(caption, parent);
    m->setObjectName(QLatin1String(name));
    m->menuAction()->setObjectName(QLatin1String(name));
    if (!hint.isEmpty())
        m->menuAction()->setStatusTip(hint);
    return m;
}

QLineEdit* field(QWidget* parent, const char* name, int width, const QString& text, const QString& hint)
{
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(QLatin1String(name));
    e->setFixedWidth(width);
    e->setToolTip(hint);
    return e;
}

QWidget* separatorGap(QWidget* parent, int width)
{
    auto* w = new QWidget(parent);
    w->setFixedWidth(width);
    return w;
}

} // namespace

TImageList::TImageList(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("image_hosts"));
    for (const char* name : {"host_standard", "host_mail", "host_web", "lamp_on", "lamp_off"})
        images.append(glyph(name));
}

QIcon TImageList::icon(int index) const
{
    return index >= 0 && index < images.size() ? images.at(index) : QIcon();
}

Tform_pingmain::Tform_pingmain(QWidget* parent) : QMainWindow(parent)
{
    initResources();
    deferStandardIcons();
    // The menu bar is the window's own docked bar, never a desktop's global menu: asked for
    // one, Qt would first look for it on the session bus, at every start.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    setObjectName(QStringLiteral("form_pingmain"));
    setWindowTitle(appTitle);
    setWindowIcon(renderedWindowIcon());

    localHostName = [] { return quillomat::localHostName(); };
    localHostAddresses = [](const std::string& name) { return quillomat::localHostAddresses(name); };
    clock = [] { return QDateTime::currentDateTime(); };

    image_hosts = new TImageList(this);
    buildActions();
    buildMenus();
    buildToolbars();
    buildPanes();
    buildStatusBar();
    buildTray();

    // Restored size 604 x 380, centred; main() shows the window maximized.
    resize(604, 380);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect avail = screen->availableGeometry();
        move(avail.center() - QPoint(302, 190));
    }

    wireShell();
    setupPingCommands();
    setupProbeOptions();
    setupHostsPane();
    setupQueryClients();
    setupDnsWhois();
    setupLiveTrace();
    setupWebPane();
    setupExport();
    setupChart();
    setupPortScan();
    setupScanRange();
    // Every component the runs use exists now.
    runs_ = std::make_unique<TWindowRuns>(*this);
}

Tform_pingmain::~Tform_pingmain()
{
    // The clients go with the window's children, after its members: a lookup they cancel on
    // their way out must not call back into a run that has gone.
    if (finger_cli) {
        finger_cli->OnSessionConnected = nullptr;
        finger_cli->OnDataAvailable = nullptr;
        finger_cli->OnQueryDone = nullptr;
    }
    if (time_cli) {
        time_cli->OnDnsLookupDone = nullptr;
        time_cli->OnDayTime = nullptr;
        time_cli->OnSessionClosed = nullptr;
    }
    runs_.reset();
}

void Tform_pingmain::buildActions()
{
    mm_exit = item(this, "mm_exit", QStringLiteral("E&xit"), QStringLiteral("exit Ostravell Quillomat!"));
    mm_exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4));
    mm_exit->setIcon(glyph("exit"));
    mm_copy = item(this, "mm_copy", QStringLiteral("&Copy"),
                   QStringLiteral("copy highlighted information to clipboard"));
    mm_copy->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));

    mm_alivestart = item(this, "mm_alivestart", QStringLiteral("Start"), QStringLiteral("start Heartwick!"));
    mm_alivestop = item(this, "mm_alivestop", QStringLiteral("Stop"), QStringLiteral("stop Heartwick!"));
    mm_alivestop->setEnabled(false);
    mm_finger = item(this, "mm_finger", QStringLiteral("&Finger"), QStringLiteral("execute finger query"));
    mm_finger->setIcon(glyph("finger"));
    mm_lookup = item(this, "mm_lookup", QStringLiteral("&Lookup"), QStringLiteral("execute an nslookup"));
    mm_lookup->setIcon(glyph("lookup"));
    mm_pingsingle = item(this, "mm_pingsingle", QStringLiteral("Single Host"), QStringLiteral("ping single host"));
    mm_pingselected = item(this, "mm_pingselected", QStringLiteral("Selected Hosts"), QStringLiteral("ping selected hosts"));
    mm_pingselected->setEnabled(false);
    mm_pingscanner = item(this, "mm_pingscanner", QStringLiteral("Scanner"));
    mm_pingrange = item(this, "mm_pingrange", QStringLiteral("IP Address Range"));
    mm_pingrange->setEnabled(false);
    mm_scan = item(this, "mm_scan", QStringLiteral("&Scan"), QStringLiteral("tcp port scanner"));
    mm_scan->setEnabled(false);
    mm_scan->setIcon(glyph("scan"));
    mm_portscan = item(this, "mm_portscan", QStringLiteral("P&ort Scan"),
                       QStringLiteral("scan the TCP ports of a host: those of Ports, or the common ones"));
    mm_portscan->setIcon(glyph("scan"));
    mm_time = item(this, "mm_time", QStringLiteral("T&ime"));
    mm_time->setIcon(glyph("time"));
    mm_tracesingle = item(this, "mm_tracesingle", QStringLiteral("Single Host"), QStringLiteral("trace single host"));
    mm_traceselected = item(this, "mm_traceselected", QStringLiteral("Selected Hosts"), QStringLiteral("trace selected hosts"));
    mm_traceselected->setEnabled(false);
    mm_hostadd = item(this, "mm_hostadd", QStringLiteral("Add Host"), QStringLiteral("add new host to host list"));
    mm_hostadd->setIcon(glyph("host_add"));
    mm_hostdelete = item(this, "mm_hostdelete", QStringLiteral("Delete Host"), QStringLiteral("delete host from host list"));
    mm_hostdelete->setIcon(glyph("host_delete"));
    mm_hostsmall = item(this, "mm_hostsmall", QStringLiteral("Small Icons"), QStringLiteral("change to small icon list"));
    mm_hostlist = item(this, "mm_hostlist", QStringLiteral("List View"), QStringLiteral("change to list view"));
    mm_hostdetails = item(this, "mm_hostdetails", QStringLiteral("Details"), QStringLiteral("change to details view"));
    for (QAction* a : {mm_hostsmall, mm_hostlist, mm_hostdetails})
        a->setCheckable(true);
    mm_hostlist->setChecked(true);
    mm_showhosts = item(this, "mm_showhosts", QStringLiteral("Show Hosts"));
    mm_showhosts->setEnabled(false);
    mm_hidehosts = item(this, "mm_hidehosts", QStringLiteral("Hide Hosts"));
    mm_showpages = item(this, "mm_showpages", QStringLiteral("Show Pages"));
    mm_showpages->setEnabled(false);
    mm_hidepages = item(this, "mm_hidepages", QStringLiteral("Hide Pages"));
    mm_helpcontents = item(this, "mm_helpcontents", QStringLiteral("Quillomat! Help"));
    mm_helpcontents->setEnabled(false);
    mm_about = item(this, "mm_about", QStringLiteral("About Quillomat!"));
    mm_about->setEnabled(false);

    pm_pingsingle = item(this, "pm_pingsingle", QStringLiteral("Single"));
    pm_pingselected = item(this, "pm_pingselected", QStringLiteral("&Selected"));
    pm_pingselected->setEnabled(false);
    pm_pingscanner = item(this, "pm_pingscanner", QStringLiteral("Scanner"));
    pm_pingrange = item(this, "pm_pingrange", QStringLiteral("IP Address &Range"));
    pm_pingrange->setEnabled(false);
    pm_tracesingle = item(this, "pm_tracesingle", QStringLiteral("&Trace Single"));
    pm_traceselected = item(this, "pm_traceselected", QStringLiteral("Trace &Selected"));
    pm_traceselected->setEnabled(false);
    pm_hidehosts = item(this, "pm_hidehosts", QStringLiteral("Hide Hosts"));
    pm_showhosts = item(this, "pm_showhosts", QStringLiteral("Show Hosts"));
    pm_showhosts->setEnabled(false);
    pm_hidepages = item(this, "pm_hidepages", QStringLiteral("Hide Pages"));
    pm_showpages = item(this, "pm_showpages", QStringLiteral("Show Pages"));
    pm_showpages->setEnabled(false);
    host_add = item(this, "host_add", QStringLiteral("Add Host"));
    host_delete = item(this, "host_delete", QStringLiteral("Delete Host"));
    host_icons = item(this, "host_icons", QStringLiteral("Small Icons"));
    host_list = item(this, "host_list", QStringLiteral("List View"));
    host_details = item(this, "host_details", QStringLiteral("Details"));
    for (QAction* a : {host_icons, host_list, host_details})
        a->setCheckable(true);
    host_list->setChecked(true);
    pm_alivestart = item(this, "pm_alivestart", QStringLiteral("Start"));
    pm_alivestop = item(this, "pm_alivestop", QStringLiteral("Stop"));
    pm_alivestop->setEnabled(false);
    pm_trayrestore = item(this, "pm_trayrestore", QStringLiteral("Restore Quillomat!"));
    pm_trayrestore->setEnabled(false);
    pm_trayalivestart = item(this, "pm_trayalivestart", QStringLiteral("Start"));
    pm_trayalivestop = item(this, "pm_trayalivestop", QStringLiteral("Stop"));
    pm_trayalivestop->setEnabled(false);
    pm_trayexit = item(this, "pm_trayexit", QStringLiteral("&Exit Quillomat!"));
}

void Tform_pingmain::buildMenus()
{
    mm_main = new QMenuBar(this);
    mm_main->setObjectName(QStringLiteral("mm_main"));
    mm_main->setNativeMenuBar(false);
    mm_main->setToolTip(QStringLiteral("Ostravell Quillomat! v2.0; Main Menu"));
    mm_main->setToolTipDuration(0);

    mm_file = menu(this, "mm_file", QStringLiteral("&File"));
    mm_file->addAction(mm_exit);
    mm_edit = menu(this, "mm_edit", QStringLiteral("&Edit"));
    mm_edit->addAction(mm_copy);

    mm_tools = menu(this, "mm_tools", QStringLiteral("&Tools"));
    mm_alive = menu(this, "mm_alive", QStringLiteral("&Alive!"), QStringLiteral("Heartwick!"));
    mm_alive->menuAction()->setIcon(glyph("alive"));
    mm_alive->addActions({mm_alivestart, mm_alivestop});
    mm_ping = menu(this, "mm_ping", QStringLiteral("&Ping"), QStringLiteral("see if a computer is active"));
    mm_ping->menuAction()->setIcon(glyph("ping"));
    mm_ping->addActions({mm_pingsingle, mm_pingselected, mm_pingscanner, mm_pingrange});
    mm_trace = menu(this, "mm_trace", QStringLiteral("&Trace"), QStringLiteral("see the routes packets take"));
    mm_trace->menuAction()->setIcon(glyph("trace"));
    mm_trace->addActions({mm_tracesingle, mm_traceselected});
    mm_hosttools = menu(this, "mm_hosttools", QStringLiteral("Hosts"), QStringLiteral("host tools"));
    mm_hosttools->menuAction()->setIcon(glyph("hosts"));
    mm_hosttools->addActions({mm_hostadd, mm_hostdelete});
    N4 = mm_hosttools->addSeparator();
    N4->setObjectName(QStringLiteral("N4"));
    mm_hosttools->addActions({mm_hostsmall, mm_hostlist, mm_hostdetails});
    mm_tools->addMenu(mm_alive);
    mm_tools->addAction(mm_finger);
    mm_tools->addAction(mm_lookup);
    mm_tools->addMenu(mm_ping);
    mm_tools->addAction(mm_scan);
    mm_tools->addAction(mm_portscan);
    mm_tools->addAction(mm_time);
    mm_tools->addMenu(mm_trace);
    mm_tools->addSeparator();
    mm_tools->addMenu(mm_hosttools);

    mm_view = menu(this, "mm_view", QStringLiteral("&View"));
    mm_hostspane = menu(this, "mm_hostspane", QStringLiteral("Hosts Pane"));
    mm_hostspane->menuAction()->setIcon(glyph("hosts"));
    mm_hostspane->addActions({mm_showhosts, mm_hidehosts});
    mm_pagespane = menu(this, "mm_pagespane", QStringLiteral("Pages Pane"));
    mm_pagespane->menuAction()->setIcon(glyph("panes"));
    mm_pagespane->addActions({mm_showpages, mm_hidepages});
    mm_view->addMenu(mm_hostspane);
    mm_view->addMenu(mm_pagespane);

    mm_help = menu(this, "mm_help", QStringLiteral("&Help"));
    mm_help->addAction(mm_helpcontents);
    mm_help->addSeparator();
    mm_help->addAction(mm_about);

    for (QMenu* m : {mm_file, mm_edit, mm_tools, mm_view, mm_help})
        mm_main->addMenu(m);

    pm_ping = menu(this, "pm_ping", {});
    pm_ping->addActions({pm_pingsingle, pm_pingselected, pm_pingscanner, pm_pingrange});
    pm_trace = menu(this, "pm_trace", {});
    pm_trace->addActions({pm_tracesingle, pm_traceselected});
    pm_panes = menu(this, "pm_panes", {});
    pm_panes->addActions({pm_hidehosts, pm_showhosts, pm_hidepages, pm_showpages});
    pm_hosts = menu(this, "pm_hosts", {});
    pm_hosts->addActions({host_add, host_delete});
    N1 = pm_hosts->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    pm_hosts->addActions({host_icons, host_list, host_details});
    pm_alive = menu(this, "pm_alive", {});
    pm_alive->addActions({pm_alivestart, pm_alivestop});
    pm_tray = menu(this, "pm_tray", {});
    pm_trayalive = menu(this, "pm_trayalive", QStringLiteral("Heartwick!"));
    pm_trayalive->addActions({pm_trayalivestart, pm_trayalivestop});
    pm_tray->addAction(pm_trayrestore);
    pm_tray->addSeparator();
    pm_tray->addMenu(pm_trayalive);
    pm_tray->addSeparator();
    pm_tray->addAction(pm_trayexit);
}

void Tform_pingmain::buildToolbars()
{
    // The dock: menu bar, button bar and option bar in three fixed rows.
    dock_main = new QWidget(this);
    dock_main->setObjectName(QStringLiteral("dock_main"));
    auto* rows = new QVBoxLayout(dock_main);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);

    Toolbar972 = new QToolBar(QStringLiteral("Ostravell Quillomat v2.0; Main Button Bar"), dock_main);
    Toolbar972->setObjectName(QStringLiteral("Toolbar972"));
    Toolbar972->setMovable(false);
    Toolbar972->setFloatable(false);
    auto* bar = Toolbar972;
    b_exit = toolButton(bar, "b_exit", QStringLiteral("exit"), "exit");
    b_setup = toolButton(bar, "b_setup", QStringLiteral("config"), "config");
    b_ping = toolButton(bar, "b_ping", QStringLiteral("ping"), "ping", 51);
    b_ping->setPopupMode(QToolButton::MenuButtonPopup);
    b_ping->setMenu(pm_ping);
    b_trace = toolButton(bar, "b_trace", QStringLiteral("trace"), "trace", 51);
    b_trace->setPopupMode(QToolButton::MenuButtonPopup);
    b_trace->setMenu(pm_trace);
    b_finger = toolButton(bar, "b_finger", QStringLiteral("finger"), "finger");
    b_lookup = toolButton(bar, "b_lookup", QStringLiteral("lookup"), "lookup");
    b_time = toolButton(bar, "b_time", QStringLiteral("time"), "time");
    b_stoptcp = toolButton(bar, "b_stoptcp", QStringLiteral("stop"), "stop");
    b_alive = toolButton(bar, "b_alive", QStringLiteral("alive!"), "alive");
    b_scanner = toolButton(bar, "b_scanner", QStringLiteral("scan"), "scan");
    b_copy = toolButton(bar, "b_copy", QStringLiteral("copy"), "copy");
    b_panes = toolButton(bar, "b_panes", QStringLiteral("panes"), "panes");
    b_hosts = toolButton(bar, "b_hosts", QStringLiteral("hosts"), "hosts");
    for (auto [b, m] : {std::pair{b_alive, pm_alive}, {b_panes, pm_panes}, {b_hosts, pm_hosts}}) {
        b->setMenu(m);
        b->setPopupMode(QToolButton::InstantPopup);
        b->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0px; }"));
    }
    for (QToolButton* b : {b_ping, b_trace, b_finger, b_lookup, b_time, b_stoptcp, b_scanner, b_copy})
        b->setEnabled(false);

    bar->addWidget(b_exit);
    bar->addSeparator();
    bar->addWidget(b_setup);
    bar->addSeparator();
    for (QToolButton* b : {b_ping, b_trace, b_finger, b_lookup, b_time, b_stoptcp, b_alive,
                           b_scanner, b_copy, b_panes, b_hosts})
        bar->addWidget(b);
    // The busy animation stays at the right end of the bar, whatever its width.
    auto* spring = new QWidget(bar);
    spring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(spring);
    bar->addSeparator();
    play_avi = new TDCAVIPlay(bar);
    play_avi->setObjectName(QStringLiteral("play_avi"));
    play_avi->setFixedSize(36, 36);
    bar->addWidget(play_avi);

    Toolbar971 = new QToolBar(QStringLiteral("Ostravell Quillomat v2.0; Packet Options"), dock_main);
    Toolbar971->setObjectName(QStringLiteral("Toolbar971"));
    Toolbar971->setMovable(false);
    Toolbar971->setFloatable(false);
    auto* opts = Toolbar971;
    label_address = new QLabel(QStringLiteral("Address/Query:"), opts);
    label_address->setObjectName(QStringLiteral("label_address"));
    host = field(opts, "host", 151, {}, QStringLiteral("IP Address/Hostname/Query"));
    label_options = new QLabel(QStringLiteral("Options:"), opts);
    label_options->setObjectName(QStringLiteral("label_options"));
    packets = field(opts, "packets", 35, QStringLiteral("5"), QStringLiteral("Packets"));
    blocksize = field(opts, "blocksize", 35, QStringLiteral("64"), QStringLiteral("Blocksize"));
    timeout = field(opts, "timeout", 35, QStringLiteral("5000"), QStringLiteral("Timeout"));
    ttl = field(opts, "ttl", 35, QStringLiteral("255"), QStringLiteral("Time To Live"));
    cb_resolve = new QCheckBox(QStringLiteral("Resolve Addresses"), opts);
    cb_resolve->setObjectName(QStringLiteral("cb_resolve"));
    cb_resolve->setMinimumWidth(113);
    ports = field(opts, "ports", 90, {}, QStringLiteral("Ports: 22,80,443 or 1-1024 (empty: the common ports)"));
    ports->setPlaceholderText(QStringLiteral("Ports"));
    opts->addWidget(separatorGap(opts, 4));
    opts->addWidget(label_address);
    opts->addWidget(host);
    opts->addSeparator();
    opts->addWidget(label_options);
    opts->addWidget(separatorGap(opts, 4));
    opts->addWidget(packets);
    for (QWidget* w : {static_cast<QWidget*>(blocksize), static_cast<QWidget*>(timeout),
                       static_cast<QWidget*>(ttl), static_cast<QWidget*>(ports), static_cast<QWidget*>(cb_resolve)}) {
        opts->addSeparator();
        opts->addWidget(w);
    }

    rows->addWidget(mm_main);
    rows->addWidget(Toolbar972);
    rows->addWidget(Toolbar971);
    setMenuWidget(dock_main);
}

void Tform_pingmain::buildPanes()
{
    pane_area = new QWidget(this);
    pane_area->setObjectName(QStringLiteral("pane_area"));
    auto* row = new QHBoxLayout(pane_area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    hosts = new QTreeWidget(pane_area);
    hosts->setObjectName(QStringLiteral("hosts"));
    hosts->setFixedWidth(129);
    hosts->setColumnCount(5);
    hosts->setHeaderLabels({QStringLiteral("Hostname"), QStringLiteral("Address"), QStringLiteral("Port"),
                            QStringLiteral("Username"), QStringLiteral("Password")});
    hosts->setRootIsDecorated(false);
    hosts->setSelectionMode(QAbstractItemView::ExtendedSelection);
    hosts->setContextMenuPolicy(Qt::NoContextMenu);
    hosts->setHeaderHidden(true); // the list view shows captions only
    for (int c = 1; c < 5; ++c)
        hosts->setColumnHidden(c, true);
    {
        auto* localhost = new QTreeWidgetItem(hosts, {QStringLiteral("localhost"), QStringLiteral("127.0.0.1")});
        localhost->setIcon(0, image_hosts->icon(TImageList::imgStandardHost));
    }

    split_pane = new TPaneSplitter(hosts, pane_area);
    split_pane->setObjectName(QStringLiteral("split_pane"));

    page_control = new QTabWidget(pane_area);
    page_control->setObjectName(QStringLiteral("page_control"));
    page_control->setTabPosition(QTabWidget::South);
    page_control->setDocumentMode(true);

    // "Standard View": the log over the statistics list.
    ts_ping = new QWidget;
    ts_ping->setObjectName(QStringLiteral("ts_ping"));
    split_info = new QSplitter(Qt::Vertical, ts_ping);
    split_info->setObjectName(QStringLiteral("split_info"));
    split_info->setHandleWidth(3);
    split_info->setChildrenCollapsible(false);
    info = new TLogView(split_info);
    info->setObjectName(QStringLiteral("info"));
    stats = new QTreeWidget(split_info);
    stats->setObjectName(QStringLiteral("stats"));
    stats->setHeader(new TListHeader(stats)); // emptied at every ping and trace
    stats->setColumnCount(6);
    stats->setHeaderLabels({QStringLiteral("?"), QStringLiteral("#"), QStringLiteral("IP Address"),
                            QStringLiteral("Hostname"), QStringLiteral("Time (ms)"), QStringLiteral("Percent")});
    stats->setRootIsDecorated(false);
    stats->setIconSize(QSize(16, 16));
    {
        const int widths[] = {20, 30, 100, 100, 80, 80};
        stats->header()->setMinimumSectionSize(16); // the style's minimum is wider than "?"'s 20
        for (int c = 0; c < 6; ++c)
            stats->header()->resizeSection(c, widths[c]);
        stats->header()->setStretchLastSection(false);
    }
    split_info->addWidget(info);
    split_info->addWidget(stats);
    split_info->setStretchFactor(0, 0);
    split_info->setStretchFactor(1, 1);
    split_info->setSizes({89, 200});
    auto* pingLayout = new QVBoxLayout(ts_ping);
    pingLayout->setContentsMargins(0, 0, 0, 0);
    pingLayout->addWidget(split_info);

    // "E-Mail Manager": laid out, never filled nor enabled.
    ts_mail = new QWidget;
    ts_mail->setObjectName(QStringLiteral("ts_mail"));
    tb_mail = new QToolBar(ts_mail);
    tb_mail->setObjectName(QStringLiteral("tb_mail"));
    b_mailcreate = toolButton(tb_mail, "b_mailcreate", QStringLiteral("create"), "mail_create");
    b_maildelete = toolButton(tb_mail, "b_maildelete", QStringLiteral("delete"), "mail_delete");
    b_mailheaders = toolButton(tb_mail, "b_mailheaders", QStringLiteral("headers"), "mail_headers");
    for (QToolButton* b : {b_mailcreate, b_maildelete, b_mailheaders}) {
        b->setEnabled(false);
        tb_mail->addWidget(b);
    }
    split_mail = new QSplitter(Qt::Vertical, ts_mail);
    split_mail->setObjectName(QStringLiteral("split_mail"));
    split_mail->setHandleWidth(3);
    mail_list = new QTreeWidget(split_mail);
    mail_list->setObjectName(QStringLiteral("mail_list"));
    mail_list->setRootIsDecorated(false);
    mail_list->setHeaderLabels({QStringLiteral("#"), QStringLiteral("From"), QStringLiteral("Subject")});
    mail_list->header()->resizeSection(0, 40);
    mail_list->header()->resizeSection(1, 200);
    mail_list->header()->resizeSection(2, 200);
    // The message view of this page never shows anything, so it costs no browser engine.
    mail_view = new QWidget(split_mail);
    mail_view->setObjectName(QStringLiteral("mail_view"));
    mail_view->setAutoFillBackground(true);
    mail_view->setBackgroundRole(QPalette::Base);
    split_mail->addWidget(mail_list);
    split_mail->addWidget(mail_view);
    auto* mailLayout = new QVBoxLayout(ts_mail);
    mailLayout->setContentsMargins(0, 0, 0, 0);
    mailLayout->setSpacing(0);
    mailLayout->addWidget(tb_mail);
    mailLayout->addWidget(split_mail);

    // "Web Browser": its bar, the URL panel and the place of the browser.
    ts_web = new QWidget;
    ts_web->setObjectName(QStringLiteral("ts_web"));
    dock_web = new QWidget(ts_web);
    dock_web->setObjectName(QStringLiteral("dock_web"));
    tb_web = new QToolBar(QStringLiteral("tb_web"), dock_web);
    tb_web->setObjectName(QStringLiteral("tb_web"));
    b_webback = toolButton(tb_web, "b_webback", QStringLiteral("back"), "web_back", 40, 40);
    b_webforward = toolButton(tb_web, "b_webforward", QStringLiteral("forward"), "web_forward", 40, 40);
    b_stop = toolButton(tb_web, "b_stop", QStringLiteral("stop"), "web_stop", 40, 40);
    b_refresh = toolButton(tb_web, "b_refresh", QStringLiteral("refresh"), "web_refresh", 40, 40);
    b_home = toolButton(tb_web, "b_home", QStringLiteral("home"), "web_home", 40, 40);
    b_search = toolButton(tb_web, "b_search", QStringLiteral("search"), "lookup", 40, 40);
    for (QToolButton* b : {b_webback, b_webforward, b_stop, b_refresh, b_home, b_search})
        tb_web->addWidget(b);
    for (QToolButton* b : {b_webback, b_webforward, b_stop, b_refresh})
        b->setEnabled(false);
    auto* dockWebLayout = new QVBoxLayout(dock_web);
    dockWebLayout->setContentsMargins(0, 0, 0, 0);
    dockWebLayout->addWidget(tb_web);

    split_web = new QSplitter(Qt::Vertical, ts_web);
    split_web->setObjectName(QStringLiteral("split_web"));
    split_web->setHandleWidth(3);
    split_web->setChildrenCollapsible(false);
    // The URL panel places its two children by hand: the field's width is the panel's
    // width less 35 pixels, which a layout would fight.
    p_url = new QWidget(split_web);
    p_url->setObjectName(QStringLiteral("p_url"));
    p_url->setFixedHeight(25);
    label_url = new QLabel(QStringLiteral("URL:"), p_url);
    label_url->setObjectName(QStringLiteral("label_url"));
    label_url->setGeometry(4, 4, 28, 17);
    weburl = new QLineEdit(p_url);
    weburl->setObjectName(QStringLiteral("weburl"));
    weburl->setGeometry(32, 2, 200, 21);
    p_url->installEventFilter(this);
    web_frame = new QWidget(split_web);
    web_frame->setObjectName(QStringLiteral("web_frame"));
    auto* frameLayout = new QVBoxLayout(web_frame);
    frameLayout->setContentsMargins(0, 0, 0, 0);
    split_web->addWidget(p_url);
    split_web->addWidget(web_frame);
    split_web->setStretchFactor(1, 1);
    auto* webLayout = new QVBoxLayout(ts_web);
    webLayout->setContentsMargins(0, 0, 0, 0);
    webLayout->setSpacing(0);
    webLayout->addWidget(dock_web);
    webLayout->addWidget(split_web);

    page_control->addTab(ts_ping, QStringLiteral("Standard View"));
    page_control->addTab(ts_mail, QStringLiteral("E-Mail Manager"));
    page_control->addTab(ts_web, QStringLiteral("Web Browser"));
    page_control->setCurrentIndex(0);

    row->addWidget(hosts);
    row->addWidget(split_pane);
    row->addWidget(page_control, 1);
    row->addStretch(0); // keeps the bar at the left when the pages are hidden
    setCentralWidget(pane_area);
}

void Tform_pingmain::buildStatusBar()
{
    status_bar = new QStatusBar(this);
    status_bar->setObjectName(QStringLiteral("status_bar"));
    status_bar->setSizeGripEnabled(true);
    const int widths[4] = {300, 100, 100, 50};
    for (int i = 0; i < 4; ++i) {
        auto* panel = new QLabel(status_bar);
        panel->setObjectName(QStringLiteral("status_panel%1").arg(i));
        panel->setFixedWidth(widths[i]);
        panel->setFrameShape(i == 1 ? QFrame::NoFrame : QFrame::StyledPanel);
        panel->setFrameShadow(QFrame::Sunken);
        status_panels[i] = panel;
        status_bar->addWidget(panel);
    }
    progress_bar = new QProgressBar(status_panels[1]);
    progress_bar->setObjectName(QStringLiteral("progress_bar"));
    progress_bar->setRange(0, 100);
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    auto* over = new QHBoxLayout(status_panels[1]);
    over->setContentsMargins(0, 1, 0, 1);
    over->addWidget(progress_bar);
    setStatusBar(status_bar);
}

void Tform_pingmain::buildTray()
{
    // The icon itself waits for its first use (trayIcon()). Nobody is told when the tray host
    // goes away; while the window is in the tray, asking twice a second is cheap and brings the
    // window back before anyone misses it.
    trayWatch_ = new QTimer(this);
    trayWatch_->setInterval(500);
    connect(trayWatch_, &QTimer::timeout, this, [this] { platform::guarded([this] { trayWatchTick(); }); });
}

QSystemTrayIcon* Tform_pingmain::trayIcon()
{
    if (!tray_icon) {
        tray_icon = new QSystemTrayIcon(windowIcon(), this);
        tray_icon->setObjectName(QStringLiteral("tray_icon"));
        tray_icon->setToolTip(appTitle);
        tray_icon->setContextMenu(pm_tray);
    }
    return tray_icon;
}

void Tform_pingmain::wireShell()
{
    using platform::guard;
    auto on = [this](QAction* a, void (Tform_pingmain::*handler)()) {
        connect(a, &QAction::triggered, this, guard([this, handler](auto&&...) { (this->*handler)(); }));
    };
    auto onClick = [this](QToolButton* b, void (Tform_pingmain::*handler)()) {
        connect(b, &QToolButton::clicked, this, guard([this, handler](auto&&...) { (this->*handler)(); }));
    };

    onClick(b_exit, &Tform_pingmain::b_exitClick);
    on(mm_exit, &Tform_pingmain::b_exitClick);
    on(pm_trayexit, &Tform_pingmain::b_exitClick);
    on(mm_copy, &Tform_pingmain::mm_copyClick);
    on(mm_hidehosts, &Tform_pingmain::mm_hidehostsClick);
    on(pm_hidehosts, &Tform_pingmain::mm_hidehostsClick);
    on(mm_showhosts, &Tform_pingmain::mm_showhostsClick);
    on(pm_showhosts, &Tform_pingmain::mm_showhostsClick);
    on(mm_hidepages, &Tform_pingmain::mm_hidepagesClick);
    on(pm_hidepages, &Tform_pingmain::mm_hidepagesClick);
    on(mm_showpages, &Tform_pingmain::mm_showpagesClick);
    on(pm_showpages, &Tform_pingmain::mm_showpagesClick);
    on(pm_trayrestore, &Tform_pingmain::pm_trayrestoreClick);
    connect(split_pane, &TPaneSplitter::moved, this, guard([this] { split_paneMoved(); }));

    onClick(b_copy, &Tform_pingmain::b_copyClick);
    onClick(b_stoptcp, &Tform_pingmain::b_stoptcpClick);
    connect(host, &QLineEdit::textChanged, this, guard([this](auto&&...) { hostChange(); }));
    host->installEventFilter(this);
    weburl->installEventFilter(this);
    connect(info, &TLogView::focusEntered, this, guard([this] { infoEnter(); }));
    connect(info, &TLogView::focusLeft, this, guard([this] { infoExit(); }));
    connect(info, &TLogView::mousePressed, this, guard([this] { infoMouseDown(); }));
    connect(info, &TLogView::mouseReleased, this, guard([this] { infoMouseDown(); }));

    // The commands' controls, each to the handler its owner defines.
    onClick(b_ping, &Tform_pingmain::b_pingClick);
    on(pm_pingsingle, &Tform_pingmain::b_pingClick);
    on(mm_pingsingle, &Tform_pingmain::b_pingClick);
    onClick(b_trace, &Tform_pingmain::b_traceClick);
    on(pm_tracesingle, &Tform_pingmain::b_traceClick);
    on(mm_tracesingle, &Tform_pingmain::b_traceClick);
    onClick(b_lookup, &Tform_pingmain::b_lookupClick);
    on(mm_lookup, &Tform_pingmain::b_lookupClick);
    on(pm_pingscanner, &Tform_pingmain::pm_pingscannerClick);
    on(mm_pingscanner, &Tform_pingmain::pm_pingscannerClick);
    onClick(b_finger, &Tform_pingmain::b_fingerClick);
    on(mm_finger, &Tform_pingmain::b_fingerClick);
    onClick(b_time, &Tform_pingmain::b_timeClick);
    on(mm_time, &Tform_pingmain::b_timeClick);
    for (QAction* a : {host_add, mm_hostadd})
        on(a, &Tform_pingmain::host_addClick);
    for (QAction* a : {host_delete, mm_hostdelete})
        on(a, &Tform_pingmain::host_deleteClick);
    for (QAction* a : {host_icons, mm_hostsmall})
        on(a, &Tform_pingmain::host_iconsClick);
    for (QAction* a : {host_list, mm_hostlist})
        on(a, &Tform_pingmain::host_listClick);
    for (QAction* a : {host_details, mm_hostdetails})
        on(a, &Tform_pingmain::host_detailsClick);
    connect(hosts, &QTreeWidget::itemClicked, this, guard([this](auto&&...) { hostsClick(); }));
    connect(hosts, &QTreeWidget::itemDoubleClicked, this, guard([this](auto&&...) { hostsDblClick(); }));
    onClick(b_webback, &Tform_pingmain::b_webbackClick);
    onClick(b_webforward, &Tform_pingmain::b_webforwardClick);
    onClick(b_stop, &Tform_pingmain::b_stopClick);
    onClick(b_refresh, &Tform_pingmain::b_refreshClick);
    onClick(b_home, &Tform_pingmain::b_homeClick);
    onClick(b_search, &Tform_pingmain::b_searchClick);
    for (QAction* a : {pm_alivestart, mm_alivestart, pm_trayalivestart})
        on(a, &Tform_pingmain::pm_alivestartClick);
    for (QAction* a : {pm_alivestop, mm_alivestop, pm_trayalivestop})
        on(a, &Tform_pingmain::pm_alivestopClick);
}

bool Tform_pingmain::event(QEvent* e)
{
    // Menu hints go to panel 0, never as a temporary message over all four panels.
    if (e->type() == QEvent::StatusTip) {
        status_panels[0]->setText(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QMainWindow::event(e);
}

bool Tform_pingmain::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == host) {
        if (e->type() == QEvent::KeyPress)
            platform::guarded([this] { hostKeyPress(); });
        else if (e->type() == QEvent::KeyRelease)
            platform::guarded([this] { hostKeyUp(); });
    } else if (watched == weburl && e->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(e);
        char16_t ch = 0;
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            ch = 13;
        else if (!key->text().isEmpty())
            ch = key->text().at(0).unicode();
        if (ch != 0)
            platform::guarded([this, ch] { weburlKeyPress(ch); });
    } else if (watched == p_url && e->type() == QEvent::Resize) {
        fitUrlField();
    }
    return QMainWindow::eventFilter(watched, e);
}

void Tform_pingmain::showEvent(QShowEvent* e)
{
    QMainWindow::showEvent(e);
    // However the window came back, the tray icon goes.
    leftTray();
    // Start-up lines once: restoring from the tray shows the window again.
    if (!formShown_) {
        formShown_ = true;
        platform::guarded([this] { FormShow(); });
    }
}

void Tform_pingmain::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    platform::guarded([this] { FormResize(); });
}

void Tform_pingmain::fitUrlField()
{
    weburl->resize(std::max(0, p_url->width() - 35), weburl->height());
}

void Tform_pingmain::FormResize()
{
    fitUrlField();
}

void Tform_pingmain::split_paneMoved()
{
    fitUrlField();
}

void Tform_pingmain::b_exitClick()
{
    QCoreApplication::quit();
}
