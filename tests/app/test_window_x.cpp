// The real window under a real X session (Xvfb, the openbox window manager and the trayer
// tray host; see x_session.sh), driven by real pointer clicks through the X server. What is
// checked is what the X server knows: whether the window is mapped, the window manager's
// WM_STATE, whether the tray icon sits embedded in the tray host, and the captions the
// platform gives the windows.
//
// The window must never be lost: at every moment it is either on screen, minimized by the
// window manager, or hidden while its tray icon is shown.
#include "window_fixture.h"

#include "app/application.h"
#include "app/desktop_notifier.h"
#include "hostbook/form_pingadd.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

#define EXPECT_FATE(w, ...)                                           \
    do {                                                              \
        const QString why = fateProblem((w), {__VA_ARGS__});          \
        QVERIFY2(why.isEmpty(), qPrintable(why));                     \
    } while (false)

namespace {

// Runs one X tool and returns what it printed; every run is bounded.
QString tool(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString hexId(WId id)
{
    return QStringLiteral("0x%1").arg(qulonglong(id), 0, 16);
}

bool viewable(WId id)
{
    return tool("xwininfo", {"-id", hexId(id)}).contains("Map State: IsViewable");
}

// The window manager's state of a top-level window: "Normal", "Iconic", "Withdrawn", or
// empty when the window manager has never managed it (or has let it go).
QString wmState(WId id)
{
    const QString out = tool("xprop", {"-id", hexId(id), "WM_STATE"});
    const auto m = QRegularExpression("window state: (\\w+)").match(out);
    return m.hasMatch() ? m.captured(1) : QString();
}

// The caption as the platform set it on the X window.
QString netWmName(WId id)
{
    const QString out = tool("xprop", {"-id", hexId(id), "-notype", "_NET_WM_NAME"}).trimmed();
    const qsizetype eq = out.indexOf(" = \"");
    if (eq < 0 || !out.endsWith('"'))
        return QStringLiteral("<no _NET_WM_NAME: %1>").arg(out);
    return out.mid(eq + 4, out.size() - eq - 5);
}

WId parentOf(WId id)
{
    const QString out = tool("xwininfo", {"-children", "-id", hexId(id)});
    const auto m = QRegularExpression("Parent window id: (0x[0-9a-fA-F]+)").match(out);
    return m.hasMatch() ? WId(m.captured(1).toULongLong(nullptr, 16)) : 0;
}

WId rootWindow()
{
    const QString out = tool("xwininfo", {"-root"});
    const auto m = QRegularExpression("Window id: (0x[0-9a-fA-F]+)").match(out);
    return m.hasMatch() ? WId(m.captured(1).toULongLong(nullptr, 16)) : 0;
}

// The X window that shows the application's tray icon, if Qt has made one.
QWidget* trayIconWidget()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (QByteArray(w->metaObject()->className()) == "QSystemTrayIconSys")
            return w;
    return nullptr;
}

// The icon counts as present when its window sits inside the tray host and is mapped there.
bool trayIconShown()
{
    QWidget* icon = trayIconWidget();
    if (!icon || !icon->testAttribute(Qt::WA_WState_Created))
        return false;
    const WId parent = parentOf(icon->winId());
    return parent != 0 && parent != rootWindow() && viewable(icon->winId());
}

enum class Fate { Shown, Iconic, InTray, Lost };

const char* fateName(Fate f)
{
    switch (f) {
    case Fate::Shown: return "on screen";
    case Fate::Iconic: return "minimized by the window manager";
    case Fate::InTray: return "hidden with its tray icon";
    case Fate::Lost: return "LOST: hidden without a tray icon";
    }
    return "?";
}

Fate fateOf(QWidget& w)
{
    const WId id = w.winId();
    if (viewable(id))
        return Fate::Shown;
    if (wmState(id) == QLatin1String("Iconic"))
        return Fate::Iconic;
    if (trayIconShown())
        return Fate::InTray;
    return Fate::Lost;
}

// A click of the real pointer, through the X server, at a point of the screen.
void clickAt(QPoint global, int button = 1)
{
    tool("xdotool", {"mousemove", "--sync", QString::number(global.x()), QString::number(global.y()), "click",
                     QString::number(button)});
}

void clickItem(QMenu* menu, QAction* action)
{
    clickAt(menu->mapToGlobal(menu->actionGeometry(action).center()));
}

// Where the X server has a window's top-left corner.
QPoint absolutePosition(WId id)
{
    const QString out = tool("xwininfo", {"-id", hexId(id)});
    const auto x = QRegularExpression("Absolute upper-left X:\\s+(-?\\d+)").match(out);
    const auto y = QRegularExpression("Absolute upper-left Y:\\s+(-?\\d+)").match(out);
    return x.hasMatch() && y.hasMatch() ? QPoint(x.captured(1).toInt(), y.captured(1).toInt()) : QPoint(-1, -1);
}

} // namespace

class TestWindowX : public QObject {
    Q_OBJECT
    WindowFixture fx;
    QProcess tray_;

    bool startTray()
    {
        if (tray_.state() == QProcess::NotRunning) {
            tray_.start("trayer", {"--edge", "top", "--align", "right", "--SetDockType", "true", "--expand", "false",
                                   "--width", "6", "--height", "24", "--transparent", "false"});
            if (!tray_.waitForStarted(5000))
                return false;
        }
        return QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
    }
    void stopTray()
    {
        if (tray_.state() == QProcess::NotRunning)
            return;
        tray_.terminate(); // this test's own trayer, by its pid
        if (!tray_.waitForFinished(5000)) {
            tray_.kill();
            tray_.waitForFinished(5000);
        }
    }

    // Shows the window maximized and waits until the window manager has it on screen, where
    // the window believes it is (clicks are aimed by the window's own idea of its place).
    bool showWindow()
    {
        Tform_pingmain& w = *fx.form;
        w.showMaximized();
        return QTest::qWaitFor(
            [&] {
                return viewable(w.winId()) && wmState(w.winId()) == "Normal" && w.isMaximized()
                       && absolutePosition(w.winId()) == w.mapToGlobal(QPoint(0, 0));
            },
            10000);
    }

    // The "alive!" button drops its menu in a loop of its own until the menu closes, so the
    // click on the item is sent from a timer, which runs inside that loop.
    void clickWhenShown(QMenu* menu, QAction* action)
    {
        auto* poll = new QTimer(this);
        connect(poll, &QTimer::timeout, this, [this, poll, menu, action] {
            if (!menu->isVisible())
                return;
            poll->deleteLater();
            const QPoint at = menu->mapToGlobal(menu->actionGeometry(action).center());
            auto* p = new QProcess(this);
            connect(p, &QProcess::finished, p, &QObject::deleteLater);
            p->start("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
        });
        poll->start(100);
        QTimer::singleShot(10000, poll, &QObject::deleteLater); // the menu never came
    }

    // "alive!", then "Start", both with the pointer.
    void startAliveByClicks()
    {
        Tform_pingmain& w = *fx.form;
        clickWhenShown(w.pm_alive, w.pm_alivestart);
        clickAt(w.b_alive->mapToGlobal(w.b_alive->rect().center()));
    }

    // Waits for one of the allowed fates, then watches that it holds: a race with the window
    // manager shows only after the first moment. Returns what went wrong, or nothing.
    QString fateProblem(QWidget& w, std::initializer_list<Fate> allowed)
    {
        auto ok = [&] { return std::find(allowed.begin(), allowed.end(), fateOf(w)) != allowed.end(); };
        if (!QTest::qWaitFor(ok, 10000))
            return QStringLiteral("the window is %1").arg(fateName(fateOf(w)));
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(150);
            if (!ok())
                return QStringLiteral("then the window became %1").arg(fateName(fateOf(w)));
        }
        return {};
    }

    bool openTrayMenu()
    {
        QWidget* icon = trayIconWidget();
        if (!icon)
            return false;
        tool("xdotool", {"mousemove", "--sync", "--window", hexId(icon->winId()), "4", "4", "click", "3"});
        return QTest::qWaitFor([this] { return fx.form->pm_tray->isVisible(); }, 5000);
    }

    // Opens the tray menu's "Heartwick!" submenu with the pointer and clicks one of its items.
    bool clickTrayAlive(QAction* item)
    {
        Tform_pingmain& w = *fx.form;
        if (!openTrayMenu())
            return false;
        clickItem(w.pm_tray, w.pm_trayalive->menuAction());
        if (!QTest::qWaitFor([&] { return w.pm_trayalive->isVisible(); }, 5000))
            return false;
        clickItem(w.pm_trayalive, item);
        return QTest::qWaitFor([&] { return !w.pm_tray->isVisible(); }, 5000);
    }

    bool aliveStateIs(bool on) const
    {
        Tform_pingmain& w = *fx.form;
        for (QAction* a : {w.pm_alivestart, w.mm_alivestart, w.pm_trayalivestart})
            if (a->isEnabled() == on)
                return false;
        for (QAction* a : {w.pm_alivestop, w.mm_alivestop, w.pm_trayalivestop})
            if (a->isEnabled() != on)
                return false;
        return true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(qEnvironmentVariableIsSet("QUILLOMAT_X_SESSION"), "run through x_session.sh");
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    }
    void init()
    {
        // Each test starts with a tray host that has been up for the whole test, but for the
        // tests of a session without one.
        if (QByteArray(QTest::currentTestFunction()).startsWith("withoutATrayHost"))
            stopTray();
        else
            QVERIFY2(startTray(), "trayer did not start");
        fx.create();
    }
    void cleanup() { fx.destroy(); }
    void cleanupTestCase() { stopTray(); }

    void keepAliveByClicksGoesToTheTray()
    {
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        startAliveByClicks();
        QTRY_VERIFY_WITH_TIMEOUT(aliveStateIs(true), 10000);
        EXPECT_FATE(w, Fate::InTray);
        QVERIFY(aliveStateIs(true));
        QVERIFY(w.pm_trayrestore->isEnabled());
    }

    void windowManagerMinimizeGoesToTheTrayAndRestoreBringsItBack()
    {
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        tool("xdotool", {"windowminimize", hexId(w.winId())});
        EXPECT_FATE(w, Fate::InTray);
        QVERIFY(w.pm_trayrestore->isEnabled());
        QVERIFY(openTrayMenu());
        clickItem(w.pm_tray, w.pm_trayrestore);
        EXPECT_FATE(w, Fate::Shown);
        QVERIFY(!trayIconShown());
        QVERIFY(!w.pm_trayrestore->isEnabled());
        QTRY_VERIFY(w.isMaximized());
    }

    // The tray icon is made on its first use: a window shown with a tray host up has none
    // (making one asks the session bus for a tray host); the first minimize makes it with its
    // tip and menu, and later ones use the same icon.
    void theTrayIconIsMadeOnItsFirstMinimize()
    {
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        w.grab();
        QVERIFY(w.findChildren<QSystemTrayIcon*>().isEmpty());
        QSystemTrayIcon* first = nullptr;
        for (int round = 0; round < 2; ++round) {
            tool("xdotool", {"windowminimize", hexId(w.winId())});
            EXPECT_FATE(w, Fate::InTray);
            const auto icons = w.findChildren<QSystemTrayIcon*>();
            QCOMPARE(icons.size(), 1);
            if (!first)
                first = icons.first();
            QCOMPARE(icons.first(), first);
            QCOMPARE(first->toolTip(), QStringLiteral("Ostravell Quillomat! v2.0"));
            QCOMPARE(first->contextMenu(), w.pm_tray);
            QVERIFY(openTrayMenu());
            clickItem(w.pm_tray, w.pm_trayrestore);
            EXPECT_FATE(w, Fate::Shown);
            QVERIFY(!trayIconShown());
        }
    }

    // No notification service (the session has no bus): the scanner's message goes to the
    // tray as a balloon, the icon made for it.
    void messagesWithoutANotificationServiceGoToTheTray()
    {
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        QVERIFY(!w.tray_icon);
        QSignalSpy fellBack(w.notifier, &TDesktopNotifier::fellBack);
        w.notifyDesktop(QStringLiteral("Host down"), QStringLiteral("gateway (192.0.2.1) stopped answering"));
        QTRY_COMPARE_WITH_TIMEOUT(fellBack.size(), 1, 10000);
        QVERIFY(w.tray_icon);
        QTRY_VERIFY_WITH_TIMEOUT(trayIconShown(), 10000);
        const auto balloonSays = [](const QString& title, const QString& text) {
            QStringList shown;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (QByteArray(top->metaObject()->className()) == "QBalloonTip" && top->isVisible())
                    for (const QLabel* label : top->findChildren<QLabel*>())
                        shown << label->text();
            return shown.contains(title) && shown.contains(text);
        };
        QTRY_VERIFY_WITH_TIMEOUT(balloonSays(QStringLiteral("Host down"), QStringLiteral("gateway (192.0.2.1) stopped answering")),
                                 10000);
        // The window stays where it was.
        QCOMPARE(fateOf(w), Fate::Shown);
    }

    // Neither a notification service nor a tray: the message stays the log's alone, and no
    // icon is made for it.
    void withoutATrayHostMessagesMakeNoTrayIcon()
    {
        QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        QSignalSpy fellBack(w.notifier, &TDesktopNotifier::fellBack);
        w.notifyDesktop(QStringLiteral("Host down"), QStringLiteral("gateway stopped answering"));
        QTRY_COMPARE_WITH_TIMEOUT(fellBack.size(), 1, 10000);
        QVERIFY(!w.tray_icon);
        QVERIFY(w.findChildren<QSystemTrayIcon*>().isEmpty());
    }

    void keepAliveFromTheTrayMenuStaysInTheTray_data()
    {
        QTest::addColumn<bool>("byKeepAlive");
        QTest::newRow("in the tray by the window manager's minimize") << false;
        QTest::newRow("in the tray by keep-alive, stopped there") << true;
    }
    void keepAliveFromTheTrayMenuStaysInTheTray()
    {
        QFETCH(bool, byKeepAlive);
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        if (byKeepAlive) {
            w.mm_alivestart->trigger();
            EXPECT_FATE(w, Fate::InTray);
            QVERIFY(clickTrayAlive(w.pm_trayalivestop));
            QVERIFY(aliveStateIs(false));
            // Stopping leaves the window where it is.
            EXPECT_FATE(w, Fate::InTray);
        } else {
            tool("xdotool", {"windowminimize", hexId(w.winId())});
            EXPECT_FATE(w, Fate::InTray);
        }
        QVERIFY(clickTrayAlive(w.pm_trayalivestart));
        QVERIFY(aliveStateIs(true));
        EXPECT_FATE(w, Fate::InTray);
        QVERIFY(w.pm_trayrestore->isEnabled());
    }

    void trayHostGoingAwayBringsTheWindowBack_data()
    {
        QTest::addColumn<bool>("byKeepAlive");
        QTest::newRow("minimized by the window manager") << false;
        QTest::newRow("minimized by keep-alive") << true;
    }
    void trayHostGoingAwayBringsTheWindowBack()
    {
        QFETCH(bool, byKeepAlive);
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        if (byKeepAlive)
            w.mm_alivestart->trigger();
        else
            tool("xdotool", {"windowminimize", hexId(w.winId())});
        EXPECT_FATE(w, Fate::InTray);
        stopTray();
        EXPECT_FATE(w, Fate::Shown, Fate::Iconic);
        // "Restore Quillomat!" is offered exactly while the window is away from the screen.
        QCOMPARE(w.pm_trayrestore->isEnabled(), fateOf(w) != Fate::Shown);
    }

    void withoutATrayHostMinimizingKeepsTheWindowReachable_data()
    {
        QTest::addColumn<bool>("byKeepAlive");
        QTest::newRow("window manager's minimize") << false;
        QTest::newRow("keep-alive by clicks") << true;
    }
    void withoutATrayHostMinimizingKeepsTheWindowReachable()
    {
        QFETCH(bool, byKeepAlive);
        QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 10000);
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        if (byKeepAlive) {
            startAliveByClicks();
            QTRY_VERIFY_WITH_TIMEOUT(aliveStateIs(true), 10000);
        } else {
            tool("xdotool", {"windowminimize", hexId(w.winId())});
        }
        EXPECT_FATE(w, Fate::Iconic);
        QVERIFY(!trayIconShown());
    }

    void captionsCarryNoSuffix()
    {
        QVERIFY(showWindow());
        Tform_pingmain& w = *fx.form;
        QTRY_COMPARE(netWmName(w.winId()), QStringLiteral("Ostravell Quillomat! v2.0"));

        QVERIFY(form_pingadd);
        form_pingadd->show();
        QTRY_VERIFY_WITH_TIMEOUT(viewable(form_pingadd->winId()), 10000);
        QTRY_COMPARE(netWmName(form_pingadd->winId()), QStringLiteral("Ostravell Quillomat! v2.0; Add Host"));
        form_pingadd->hide();

        // A page's title, as the web pane sets it.
        w.web_browserTitleChange(w.web_browser, QStringLiteral("Example Domain"));
        QTRY_COMPARE(netWmName(w.winId()), QStringLiteral("Ostravell Quillomat v2.0; Example Domain"));
        QCOMPARE(ApplicationTitle(), QStringLiteral("Ostravell Quillomat v2.0; Example Domain"));
        // The dialog shown after it keeps its own caption, with nothing of the page's added.
        form_pingadd->show();
        QTRY_VERIFY_WITH_TIMEOUT(viewable(form_pingadd->winId()), 10000);
        QTRY_COMPARE(netWmName(form_pingadd->winId()), QStringLiteral("Ostravell Quillomat! v2.0; Add Host"));
        form_pingadd->hide();
        w.web_browserTitleChange(w.web_browser, QStringLiteral("Other"));
        QTRY_COMPARE(netWmName(w.winId()), QStringLiteral("Ostravell Quillomat v2.0; Other"));
    }
};

// Outside a session of its own the program starts one (x_session.sh) and runs in it.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QUILLOMAT_X_SESSION")) {
        std::vector<char*> args{const_cast<char*>(QUILLOMAT_X_SESSION_SCRIPT), argv[0]};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(QUILLOMAT_X_SESSION_SCRIPT, args.data());
        perror("x_session.sh");
        return 1;
    }
    prepareWebEngine();
    QApplication app(argc, argv);
    InitApplication(); // as the program sets itself up: names, title, error box
    TestWindowX test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_window_x.moc"
