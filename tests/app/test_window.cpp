// The window's make-up: names, captions, menus and their start states, the pane commands,
// menu hints in the status bar, the URL field's width, minimizing without a tray, exiting.
#include "window_fixture.h"

#include "app/pane_splitter.h"
#include "platform/widgets/busy_animation.h"
#include "platform/widgets/log_view.h"
#include "platform/widgets/rtt_chart.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QStatusBar>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

class TestWindow : public QObject {
    Q_OBJECT
    WindowFixture fx;

    template <class T>
    T* named(const char* name) const
    {
        const auto all = fx.form->findChildren<T*>(QLatin1String(name));
        return all.size() == 1 ? all.first() : nullptr;
    }

private slots:
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void everyNamedPartIsFoundByItsName()
    {
        const char* widgets[] = {
            "dock_main", "mm_main", "Toolbar971", "Toolbar972", "hosts", "split_pane", "page_control",
            "status_bar", "progress_bar", "host", "packets", "blocksize", "timeout", "ttl", "cb_resolve",
            "b_exit", "b_setup", "b_ping", "b_trace", "b_finger", "b_lookup", "b_time", "b_stoptcp",
            "b_alive", "b_scanner", "b_copy", "b_panes", "b_hosts", "play_avi", "ts_ping", "info",
            "stats", "ts_mail", "ts_web", "dock_web", "tb_web", "b_webback", "b_webforward", "b_stop",
            "b_refresh", "b_home", "b_search", "p_url", "weburl", "split_web"};
        for (const char* name : widgets)
            QVERIFY2(named<QWidget>(name), name);
        const char* menus[] = {"mm_alive", "mm_hosttools", "pm_ping", "pm_trace", "pm_panes", "pm_hosts",
                               "pm_alive", "pm_tray", "pm_trayalive"};
        for (const char* name : menus)
            QVERIFY2(named<QMenu>(name), name);
        const char* items[] = {
            "mm_alivestart", "mm_alivestop", "mm_finger", "mm_lookup", "mm_pingscanner", "mm_time",
            "mm_tracesingle", "mm_hostadd", "mm_hostdelete", "N4", "mm_hostsmall", "mm_hostlist",
            "mm_hostdetails", "mm_showhosts", "mm_hidehosts", "mm_showpages", "mm_hidepages",
            "pm_pingscanner", "pm_tracesingle", "host_add", "host_delete", "N1", "host_icons",
            "host_list", "host_details", "pm_alivestart", "pm_alivestop", "pm_trayalivestart",
            "pm_trayalivestop", "pm_trayrestore"};
        for (const char* name : items)
            QVERIFY2(named<QAction>(name), name);
        QVERIFY(fx.form->findChild<QObject*>("image_hosts"));
        // The tray icon is made on its first use, under its name.
        QVERIFY(!fx.form->findChild<QSystemTrayIcon*>());
        QSystemTrayIcon* icon = fx.form->trayIcon();
        QVERIFY(icon);
        QCOMPARE(named<QSystemTrayIcon>("tray_icon"), icon);
        QCOMPARE(fx.form->trayIcon(), icon); // made once
        QCOMPARE(fx.form->objectName(), QStringLiteral("form_pingmain"));
        QCOMPARE(fx.form->windowTitle(), QStringLiteral("Ostravell Quillomat! v2.0"));
    }

    void menuItemsAsDesigned_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("checked"); // -1 not checkable
        QTest::addColumn<QKeySequence>("shortcut");
        const QKeySequence none;
        auto row = [&](const char* n, const char* t, const char* h, bool e, int c = -1, QKeySequence k = {}) {
            QTest::newRow(n) << n << t << h << e << c << k;
        };
        row("mm_exit", "E&xit", "exit Ostravell Quillomat!", true, -1, QKeySequence(Qt::CTRL | Qt::Key_F4));
        row("mm_copy", "&Copy", "copy highlighted information to clipboard", true, -1, QKeySequence(Qt::CTRL | Qt::Key_C));
        row("mm_alivestart", "Start", "start Heartwick!", true);
        row("mm_alivestop", "Stop", "stop Heartwick!", false);
        row("mm_finger", "&Finger", "execute finger query", true);
        row("mm_lookup", "&Lookup", "execute an nslookup", true);
        row("mm_pingsingle", "Single Host", "ping single host", true);
        row("mm_pingselected", "Selected Hosts", "ping selected hosts", false);
        row("mm_pingscanner", "Scanner", "", true);
        row("mm_pingrange", "IP Address Range", "", false);
        row("mm_scan", "&Scan", "tcp port scanner", false);
        row("mm_time", "T&ime", "", true);
        row("mm_tracesingle", "Single Host", "trace single host", true);
        row("mm_traceselected", "Selected Hosts", "trace selected hosts", false);
        row("mm_hostadd", "Add Host", "add new host to host list", true);
        row("mm_hostdelete", "Delete Host", "delete host from host list", true);
        row("mm_hostsmall", "Small Icons", "change to small icon list", true, 0);
        row("mm_hostlist", "List View", "change to list view", true, 1);
        row("mm_hostdetails", "Details", "change to details view", true, 0);
        row("mm_showhosts", "Show Hosts", "", false);
        row("mm_hidehosts", "Hide Hosts", "", true);
        row("mm_showpages", "Show Pages", "", false);
        row("mm_hidepages", "Hide Pages", "", true);
        row("mm_helpcontents", "Quillomat! Help", "", false);
        row("mm_about", "About Quillomat!", "", false);
        row("pm_pingsingle", "Single", "", true);
        row("pm_pingselected", "&Selected", "", false);
        row("pm_pingscanner", "Scanner", "", true);
        row("pm_pingrange", "IP Address &Range", "", false);
        row("pm_tracesingle", "&Trace Single", "", true);
        row("pm_traceselected", "Trace &Selected", "", false);
        row("pm_hidehosts", "Hide Hosts", "", true);
        row("pm_showhosts", "Show Hosts", "", false);
        row("pm_hidepages", "Hide Pages", "", true);
        row("pm_showpages", "Show Pages", "", false);
        row("host_add", "Add Host", "", true);
        row("host_delete", "Delete Host", "", true);
        row("host_icons", "Small Icons", "", true, 0);
        row("host_list", "List View", "", true, 1);
        row("host_details", "Details", "", true, 0);
        row("pm_alivestart", "Start", "", true);
        row("pm_alivestop", "Stop", "", false);
        row("pm_trayrestore", "Restore Quillomat!", "", false);
        row("pm_trayalivestart", "Start", "", true);
        row("pm_trayalivestop", "Stop", "", false);
        row("pm_trayexit", "&Exit Quillomat!", "", true);
    }
    void menuItemsAsDesigned()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(QString, hint);
        QFETCH(bool, enabled);
        QFETCH(int, checked);
        QFETCH(QKeySequence, shortcut);
        auto* a = named<QAction>(qPrintable(name));
        QVERIFY(a);
        QCOMPARE(a->text(), text);
        QCOMPARE(a->statusTip(), hint);
        QCOMPARE(a->isEnabled(), enabled);
        QCOMPARE(a->isCheckable(), checked >= 0);
        if (checked >= 0)
            QCOMPARE(a->isChecked(), checked == 1);
        QCOMPARE(a->shortcut(), shortcut);
    }

    void menusHoldTheirItemsInOrder()
    {
        auto texts = [](const QMenu* m) {
            QStringList out;
            for (const QAction* a : m->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return out;
        };
        const Tform_pingmain& w = *fx.form;
        QStringList bar;
        for (const QAction* a : w.mm_main->actions())
            bar << a->text();
        QCOMPARE(bar, (QStringList{"&File", "&Edit", "&Tools", "&View", "&Help"}));
        QCOMPARE(texts(w.mm_tools), (QStringList{"&Alive!", "&Finger", "&Lookup", "&Ping", "&Scan", "P&ort Scan",
                                                  "T&ime", "&Trace", "&Whois", "Whois &Server...", "-", "Prefer IPv6", "-",
                                                  "Hosts"}));
        QCOMPARE(w.mm_alive->menuAction()->statusTip(), QStringLiteral("Heartwick!"));
        QCOMPARE(w.mm_ping->menuAction()->statusTip(), QStringLiteral("see if a computer is active"));
        QCOMPARE(w.mm_trace->menuAction()->statusTip(), QStringLiteral("see the routes packets take"));
        QCOMPARE(w.mm_hosttools->menuAction()->statusTip(), QStringLiteral("host tools"));
        QCOMPARE(texts(w.mm_hosttools), (QStringList{"Add Host", "Delete Host", "-", "Small Icons", "List View", "Details"}));
        QCOMPARE(texts(w.mm_view), (QStringList{"Hosts Pane", "Pages Pane"}));
        QCOMPARE(texts(w.mm_help), (QStringList{"Quillomat! Help", "-", "About Quillomat!"}));
        QCOMPARE(texts(w.pm_panes), (QStringList{"Hide Hosts", "Show Hosts", "Hide Pages", "Show Pages"}));
        QCOMPARE(texts(w.pm_hosts), (QStringList{"Add Host", "Delete Host", "-", "Small Icons", "List View", "Details"}));
        QCOMPARE(texts(w.pm_tray), (QStringList{"Restore Quillomat!", "-", "Heartwick!", "-", "&Exit Quillomat!"}));
        QCOMPARE(texts(w.pm_trayalive), (QStringList{"Start", "Stop"}));
        // Menu buttons open their menus; ping and trace are split buttons.
        QCOMPARE(w.b_ping->menu(), w.pm_ping);
        QCOMPARE(w.b_ping->popupMode(), QToolButton::MenuButtonPopup);
        QCOMPARE(w.b_trace->menu(), w.pm_trace);
        QCOMPARE(w.b_trace->popupMode(), QToolButton::MenuButtonPopup);
        // Scan Range... under Ping's Scanner, and on the scan button's own drop-down.
        QCOMPARE(texts(w.mm_ping), (QStringList{"Single Host", "Selected Hosts", "Scanner", "Scan Range\u2026", "Scanner Settings\u2026",
                                                  "IP Address Range"}));
        QCOMPARE(texts(w.pm_ping), (QStringList{"Single", "&Selected", "Scanner", "Scan Range\u2026", "IP Address &Range"}));
        QVERIFY(w.b_scanner->menu() && w.b_scanner->menu()->actions() == QList<QAction*>{w.pm_scanrange});
        QCOMPARE(w.b_scanner->popupMode(), QToolButton::MenuButtonPopup);
        for (auto [b, m] : {std::pair{w.b_alive, w.pm_alive}, {w.b_panes, w.pm_panes}, {w.b_hosts, w.pm_hosts}}) {
            QCOMPARE(b->menu(), m);
            QCOMPARE(b->popupMode(), QToolButton::InstantPopup);
        }
        QSystemTrayIcon* icon = fx.form->trayIcon();
        QCOMPARE(icon->contextMenu(), w.pm_tray);
        QCOMPARE(icon->toolTip(), QStringLiteral("Ostravell Quillomat! v2.0"));
        QCOMPARE(icon->icon().cacheKey(), w.windowIcon().cacheKey());
    }

    void barsAndPagesAsDesigned()
    {
        const Tform_pingmain& w = *fx.form;
        const QList<QPair<QToolButton*, QString>> captions = {
            {w.b_exit, "exit"}, {w.b_setup, "config"}, {w.b_ping, "ping"}, {w.b_trace, "trace"},
            {w.b_finger, "finger"}, {w.b_lookup, "lookup"}, {w.b_time, "time"}, {w.b_stoptcp, "stop"},
            {w.b_alive, "alive!"}, {w.b_scanner, "scan"}, {w.b_copy, "copy"}, {w.b_panes, "panes"},
            {w.b_hosts, "hosts"}, {w.b_webback, "back"}, {w.b_webforward, "forward"}, {w.b_stop, "stop"},
            {w.b_refresh, "refresh"}, {w.b_home, "home"}, {w.b_search, "search"}};
        for (const auto& [b, caption] : captions) {
            QCOMPARE(b->text(), caption);
            QVERIFY2(!b->icon().isNull(), qPrintable(caption));
        }
        // Disabled at start: the tools, stop, scan, copy and the web bar's first four.
        for (QToolButton* b : {w.b_ping, w.b_trace, w.b_finger, w.b_lookup, w.b_time, w.b_stoptcp, w.b_scanner,
                               w.b_copy, w.b_webback, w.b_webforward, w.b_stop, w.b_refresh})
            QVERIFY2(!b->isEnabled(), qPrintable(b->objectName()));
        for (QToolButton* b : {w.b_exit, w.b_setup, w.b_alive, w.b_panes, w.b_hosts, w.b_home, w.b_search})
            QVERIFY2(b->isEnabled(), qPrintable(b->objectName()));

        // Option fields: start values and hints.
        const QList<std::tuple<QLineEdit*, QString, QString>> fields = {
            {w.host, "", "IP Address/Hostname/Query"}, {w.packets, "5", "Packets"},
            {w.blocksize, "64", "Blocksize"}, {w.timeout, "5000", "Timeout"}, {w.ttl, "255", "Time To Live"}};
        for (const auto& [f, text, hint] : fields) {
            QCOMPARE(f->text(), text);
            QCOMPARE(f->toolTip(), hint);
        }
        QVERIFY(!w.cb_resolve->isChecked());
        QCOMPARE(w.cb_resolve->text(), QStringLiteral("Resolve Addresses"));

        // Pages, the statistics list and the hosts pane's first entry.
        QCOMPARE(w.page_control->count(), 3);
        QCOMPARE(w.page_control->tabText(0), QStringLiteral("Standard View"));
        QCOMPARE(w.page_control->tabText(1), QStringLiteral("E-Mail Manager"));
        QCOMPARE(w.page_control->tabText(2), QStringLiteral("Web Browser"));
        QCOMPARE(w.page_control->currentWidget(), w.ts_ping);
        QCOMPARE(w.page_control->tabPosition(), QTabWidget::South);
        QStringList headers, hidden;
        QList<int> widths;
        for (int c = 0; c < w.stats->columnCount(); ++c) {
            if (w.stats->isColumnHidden(c)) {
                hidden << w.stats->headerItem()->text(c);
                continue;
            }
            headers << w.stats->headerItem()->text(c);
            widths << w.stats->header()->sectionSize(c);
        }
        QCOMPARE(headers, (QStringList{"?", "#", "IP Address", "Hostname", "Time (ms)", "Percent"}));
        QCOMPARE(widths, (QList<int>{20, 30, 100, 100, 80, 80}));
        // The scanner's own columns follow, shown only while a scan has the list.
        QCOMPARE(hidden, (QStringList{"Sent", "Answered", "Available", "Last (ms)", "Down since", "MAC", "Vendor"}));
        QVERIFY(w.stats_chart && w.stats_chart->isHidden()); // no run has data yet
        QCOMPARE(w.hosts->topLevelItemCount(), 1);
        QCOMPARE(w.hosts->topLevelItem(0)->text(0), QStringLiteral("localhost"));
        QCOMPARE(w.hosts->topLevelItem(0)->text(1), QStringLiteral("127.0.0.1"));
        QCOMPARE(w.image_hosts->Count(), 5);
        for (int i = 0; i < 5; ++i)
            QVERIFY(!w.image_hosts->icon(i).pixmap(16, 16).isNull());

        // Status bar: four panels, nothing in them, the progress bar over panel 1.
        for (int i = 0; i < 4; ++i)
            QVERIFY(w.status_panels[i]->text().isEmpty());
        QCOMPARE(w.status_panels[0]->width(), 300);
        QCOMPARE(w.progress_bar->parentWidget(), w.status_panels[1]);
        QCOMPARE(w.progress_bar->minimum(), 0);
        QCOMPARE(w.progress_bar->maximum(), 100);
        QCOMPARE(w.play_avi->size(), QSize(36, 36));
    }

    void paneCommands_data()
    {
        // Each step is a menu item that the user chooses; afterwards: hosts shown, pages shown.
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("hostsShown");
        QTest::addColumn<bool>("pagesShown");
        QTest::newRow("start") << QStringList{} << true << true;
        QTest::newRow("hide hosts from the panes button") << QStringList{"pm_hidehosts"} << false << true;
        QTest::newRow("hide hosts from the View menu") << QStringList{"mm_hidehosts"} << false << true;
        QTest::newRow("hide, show from the other menu") << QStringList{"pm_hidehosts", "mm_showhosts"} << true << true;
        QTest::newRow("hide pages") << QStringList{"mm_hidepages"} << true << false;
        QTest::newRow("hide pages, show them") << QStringList{"pm_hidepages", "pm_showpages"} << true << true;
        QTest::newRow("hide both") << QStringList{"pm_hidehosts", "mm_hidepages"} << false << false;
        QTest::newRow("hide both, show hosts") << QStringList{"pm_hidehosts", "mm_hidepages", "mm_showhosts"} << true << false;
    }
    void paneCommands()
    {
        QFETCH(QStringList, items);
        QFETCH(bool, hostsShown);
        QFETCH(bool, pagesShown);
        Tform_pingmain& w = *fx.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (const QString& name : items) {
            auto* a = named<QAction>(qPrintable(name));
            QVERIFY(a);
            QVERIFY2(a->isEnabled(), qPrintable(name + " should be usable here"));
            a->trigger();
        }
        QCOMPARE(w.hosts->isVisible(), hostsShown);
        QCOMPARE(w.page_control->isVisible(), pagesShown);
        QVERIFY(w.split_pane->isVisible()); // the bar stays whatever is hidden
        // Each "Show" item is usable exactly while its pane is hidden, "Hide" while shown.
        QCOMPARE(w.mm_hidehosts->isEnabled(), hostsShown);
        QCOMPARE(w.pm_hidehosts->isEnabled(), hostsShown);
        QCOMPARE(w.mm_showhosts->isEnabled(), !hostsShown);
        QCOMPARE(w.pm_showhosts->isEnabled(), !hostsShown);
        QCOMPARE(w.mm_hidepages->isEnabled(), pagesShown);
        QCOMPARE(w.pm_hidepages->isEnabled(), pagesShown);
        QCOMPARE(w.mm_showpages->isEnabled(), !pagesShown);
        QCOMPARE(w.pm_showpages->isEnabled(), !pagesShown);
        if (!hostsShown && !pagesShown) {
            // Nothing but the bar, at the left edge.
            QTRY_COMPARE(w.split_pane->x(), 0);
        }
    }

    void menuHintsGoToPanelZero()
    {
        Tform_pingmain& w = *fx.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A menu sends the hint of its highlighted item to the menu bar it hangs from.
        w.mm_lookup->showStatusText(w.mm_main);
        QCOMPARE(w.status_panels[0]->text(), QStringLiteral("execute an nslookup"));
        w.mm_alive->menuAction()->showStatusText(w.mm_main);
        QCOMPARE(w.status_panels[0]->text(), QStringLiteral("Heartwick!"));
        QVERIFY(w.status_bar->currentMessage().isEmpty());
        for (int i = 1; i < 4; ++i)
            QVERIFY(w.status_panels[i]->text().isEmpty());
    }

    void urlFieldStaysNarrowerThanItsPanel()
    {
        Tform_pingmain& w = *fx.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto check = [&] {
            w.page_control->setCurrentWidget(w.ts_web);
            QTRY_COMPARE(w.weburl->width(), w.p_url->width() - 35);
            w.page_control->setCurrentWidget(w.ts_ping);
        };
        check();
        // Resized while another page was shown.
        w.resize(900, 500);
        QTRY_COMPARE(w.width(), 900);
        check();
        // The bar beside the hosts pane dragged to the right.
        const QPoint grip(1, w.split_pane->height() / 2);
        const int hostsBefore = w.hosts->width();
        QTest::mousePress(w.split_pane, Qt::LeftButton, {}, grip);
        QMouseEvent move(QEvent::MouseMove, QPointF(grip + QPoint(60, 0)), w.split_pane->mapToGlobal(QPointF(grip + QPoint(60, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w.split_pane, &move);
        QTest::mouseRelease(w.split_pane, Qt::LeftButton, {}, grip + QPoint(60, 0));
        QCOMPARE(w.hosts->width(), hostsBefore + 60);
        check();
    }

    void minimizingWithoutATrayKeepsTheWindow()
    {
        if (QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("a tray is available here; this is the case without one");
        Tform_pingmain& w = *fx.form;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.MinimizeApplication();
        QTRY_VERIFY(w.isMinimized());
        QVERIFY(w.pm_trayrestore->isEnabled());
        QTest::qWait(50); // let any deferred hide run; it must not
        QVERIFY(w.isVisible());
        QVERIFY(!w.tray_icon); // no tray, so none was made
        w.pm_trayrestore->trigger();
        QTRY_VERIFY(!w.isMinimized());
        QVERIFY(!w.pm_trayrestore->isEnabled());
    }

    void exitCommandsEndTheApplication_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("exit button") << "b_exit";
        QTest::newRow("File > Exit") << "mm_exit";
        QTest::newRow("Ctrl+F4") << "key";
        QTest::newRow("tray menu") << "pm_trayexit";
    }
    void exitCommandsEndTheApplication()
    {
        QFETCH(QString, how);
        Tform_pingmain& w = *fx.form;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTimer::singleShot(0, &w, [&] {
            if (how == "b_exit")
                QTest::mouseClick(w.b_exit, Qt::LeftButton);
            else if (how == "key")
                QTest::keyClick(&w, Qt::Key_F4, Qt::ControlModifier);
            else
                named<QAction>(qPrintable(how))->trigger();
        });
        // A loop that the command fails to end is ended here, with a code that fails the test.
        QTimer backstop;
        backstop.setSingleShot(true);
        connect(&backstop, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        backstop.start(5000);
        QCOMPARE(QApplication::exec(), 0);
    }
};

QUILLOMAT_APP_TEST_MAIN(TestWindow)
#include "test_window.moc"
