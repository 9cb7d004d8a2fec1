// The main window's web pane and keep-alive, with a real engine view against pages served
// on 127.0.0.1 by the test itself.
#include "app/application.h"
#include "app/form_pingmain.h"
#include "app/http_cli.h"
#include "app/web_browser.h"
#include "hostbook/host_book.h"
#include "local_pages.h"
#include "platform/guard.h"
#include "platform/hires_timer.h"
#include "platform/widgets/busy_animation.h"
#include "platform/widgets/log_view.h"
#include "web_test_main.h"

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include "app/web_view.h"
#include <csignal>
#include <memory>

namespace {

const QByteArray pageA = R"(<html><head><title>Alpha</title></head><body style="margin:0">
<a id="link" href="/b.html" style="display:block;width:300px;height:150px">to beta</a>
<p style="height:300px">plain text</p></body></html>)";
const QByteArray pageB = "<html><head><title>Beta</title></head><body>second page</body></html>";
const QByteArray pageHome = "<html><head><title>Home page</title></head><body>home</body></html>";
const QByteArray pageSearch = "<html><head><title>Search page</title></head><body>search</body></html>";

constexpr int kLoad = 20000; // ms allowed for a local page; generous for a loaded machine

QWidget* inputOf(TWebView* view)
{
    return view->inputWidget();
}

// Moves the pointer by a pixel each time: a move to where it already is gets dropped.
void hover(TWebView* view, QPoint at)
{
    static int wiggle = 0;
    wiggle = 1 - wiggle;
    QTest::mouseMove(inputOf(view), at + QPoint(wiggle, wiggle));
}

void click(TWebView* view, QPoint at)
{
    QTest::mouseMove(inputOf(view), at);
    QTest::mouseClick(inputOf(view), Qt::LeftButton, {}, at);
}

QStringList logLines(const Tform_pingmain& w)
{
    QStringList lines;
    for (qsizetype i = 0; i < w.info->lineCount(); ++i)
        lines << w.info->lineAt(i);
    return lines;
}

} // namespace

class TestWebPane : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startsEmptyAndCostsNothingUntilUsed();
    void enterLoadsPageIntoCaptionFieldAndProgress();
    void backAndForwardFollowHistory();
    void hoveringLinkWritesStatusPanelAndLog();
    void stopButtonEndsLoadAndAnimation();
    void refreshLoadsFieldTextNotShownPage();
    void homeAndSearchButtons();
    void commandStateOnlyMovesItsButton_data();
    void commandStateOnlyMovesItsButton();
    void crashedPageIsLoggedAndPaneGoesOn();
    void badUrlsLeaveThePaneUsable_data();
    void badUrlsLeaveThePaneUsable();

    void keepAliveMenusInStep_data();
    void keepAliveMenusInStep();
    void keepAliveTimerFailureLeavesMenusOn();

private:
    std::unique_ptr<LocalPages> pages_;
    std::unique_ptr<Tform_pingmain> w_;
    QStringList errors_;

    void showWebPage();
    bool enterUrl(const QString& text, const QString& title);
    QString caption(const QString& title) const { return "Ostravell Quillomat v2.0; " + title; }
};

void TestWebPane::init()
{
    errors_.clear();
    platform::setErrorReporter([this](const std::string& m) { errors_ << QString::fromStdString(m); });
    pages_ = std::make_unique<LocalPages>();
    pages_->addPage("/a.html", pageA);
    pages_->addPage("/b.html", pageB);
    pages_->addPage("/home.html", pageHome);
    pages_->addPage("/search.html", pageSearch);
    pages_->addStalledPage("/slow.html", "<html><head><title>Slow</title></head><body>first part");
    w_ = std::make_unique<Tform_pingmain>();
    // Start-up asks for the local host's name; keep it off the machine's resolver.
    w_->localHostName = [] { return std::optional<std::string>("webtest"); };
    w_->localHostAddresses = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    w_->resize(1000, 700);
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
    QTRY_COMPARE(w_->host_book->pending(), 0); // the start-up lines are in
}

void TestWebPane::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << "log:" << logLines(*w_).join(" | ");
    w_.reset();
    pages_.reset();
    platform::setErrorReporter({});
    QCOMPARE(errors_, QStringList());
}

void TestWebPane::showWebPage()
{
    w_->page_control->setCurrentWidget(w_->ts_web);
    QVERIFY(w_->web_browser->view());
}

bool TestWebPane::enterUrl(const QString& text, const QString& title)
{
    w_->weburl->setText(text);
    w_->weburl->setFocus();
    QTest::keyClick(w_->weburl, Qt::Key_Return);
    return QTest::qWaitFor([&] {
        return w_->windowTitle() == caption(title) && !w_->b_stop->isEnabled();
    }, kLoad);
}

void TestWebPane::startsEmptyAndCostsNothingUntilUsed()
{
    QCOMPARE(w_->weburl->text(), QString::fromLatin1(Tform_pingmain::DefaultWebURL));
    const QUrl def(w_->weburl->text());
    QVERIFY(def.host().endsWith(".example"));
    QCOMPARE(def.path(), QStringLiteral("/ostravell"));
    QVERIFY(!w_->b_webback->isEnabled());
    QVERIFY(!w_->b_webforward->isEnabled());
    QVERIFY(!w_->b_stop->isEnabled());
    QVERIFY(!w_->b_refresh->isEnabled());
    QVERIFY(w_->b_home->isEnabled());
    QVERIFY(w_->b_search->isEnabled());

    // Keys other than Enter only edit the field; the engine is not even started.
    w_->weburl->setFocus();
    QTest::keyClicks(w_->weburl, "xy");
    QCOMPARE(w_->weburl->text(), QString::fromLatin1(Tform_pingmain::DefaultWebURL) + "xy");
    QVERIFY(!w_->web_browser->view());

    // Showing the page starts the engine, and still loads nothing.
    showWebPage();
    QTest::qWait(300);
    QVERIFY(!w_->b_stop->isEnabled());
    QVERIFY(w_->web_browser->view()->url().isEmpty());
    QVERIFY(pages_->requests().isEmpty());
}

void TestWebPane::enterLoadsPageIntoCaptionFieldAndProgress()
{
    showWebPage();
    QList<int> positions;
    connect(w_->progress_bar, &QProgressBar::valueChanged, this, [&](int v) { positions << v; });
    const QUrl a = pages_->url("/a.html");
    QVERIFY(enterUrl(a.toString(), "Alpha"));

    QCOMPARE(ApplicationTitle(), caption("Alpha"));
    QTRY_COMPARE(w_->weburl->text(), a.toString());
    QVERIFY(w_->b_refresh->isEnabled());
    // Progress climbs to its end, then the completed download resets it.
    QVERIFY2(positions.contains(100), qPrintable(QString::number(positions.size())));
    QCOMPARE(positions.last(), 0);
    QCOMPARE(w_->progress_bar->maximum(), 100);
    QCOMPARE(w_->progress_bar->value(), 0);
    QVERIFY(!w_->play_avi->Active());
    // A page's first load has no history either way.
    QVERIFY(!w_->b_webback->isEnabled());
    QVERIFY(!w_->b_webforward->isEnabled());

    // A typed address without a scheme opens like in an address bar.
    QVERIFY(enterUrl(pages_->url("/b.html").authority() + "/b.html", "Beta"));
}

void TestWebPane::backAndForwardFollowHistory()
{
    showWebPage();
    const QUrl a = pages_->url("/a.html");
    const QUrl b = pages_->url("/b.html");
    QVERIFY(enterUrl(a.toString(), "Alpha"));

    click(w_->web_browser->view(), QPoint(20, 20));
    QTRY_COMPARE_WITH_TIMEOUT(w_->windowTitle(), caption("Beta"), kLoad);
    QTRY_VERIFY(w_->b_webback->isEnabled());
    QVERIFY(!w_->b_webforward->isEnabled());
    QTRY_COMPARE(w_->weburl->text(), b.toString());

    QTest::mouseClick(w_->b_webback, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w_->windowTitle(), caption("Alpha"), kLoad);
    QTRY_VERIFY(w_->b_webforward->isEnabled());
    QTRY_VERIFY(!w_->b_webback->isEnabled());
    QTRY_COMPARE(w_->weburl->text(), a.toString());

    QTest::mouseClick(w_->b_webforward, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w_->windowTitle(), caption("Beta"), kLoad);
    QTRY_VERIFY(!w_->b_webforward->isEnabled());
    QTRY_VERIFY(w_->b_webback->isEnabled());
    QTRY_COMPARE(w_->weburl->text(), b.toString());
}

void TestWebPane::hoveringLinkWritesStatusPanelAndLog()
{
    showWebPage();
    QVERIFY(enterUrl(pages_->url("/a.html").toString(), "Alpha"));
    const QString target = pages_->url("/b.html").toString();
    QVERIFY(QTest::qWaitFor([&] {
        hover(w_->web_browser->view(), QPoint(20, 20));
        return w_->status_panels[0]->text() == target;
    }, kLoad));
    QCOMPARE(logLines(*w_).last(), "BROWSER; " + target);

    // Leaving the link: an empty status text clears the panel and still writes its line.
    QVERIFY(QTest::qWaitFor([&] {
        hover(w_->web_browser->view(), QPoint(20, 300));
        return w_->status_panels[0]->text().isEmpty();
    }, kLoad));
    QCOMPARE(logLines(*w_).last(), QStringLiteral("BROWSER; "));
}

void TestWebPane::stopButtonEndsLoadAndAnimation()
{
    showWebPage();
    QVERIFY2(w_->play_avi->FrameCount() > 0, "the busy clip shipped with the program must be found");
    w_->weburl->setText(pages_->url("/slow.html").toString());
    QTest::keyClick(w_->weburl, Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(pages_->requests().contains("/slow.html"), kLoad);
    QTRY_VERIFY(w_->b_stop->isEnabled());
    QVERIFY(w_->play_avi->Active());
    // It plays the whole clip, over and over, while the page loads.
    QTRY_VERIFY_WITH_TIMEOUT(w_->play_avi->CurrentFrame() > 0, kLoad);

    QTest::mouseClick(w_->b_stop, Qt::LeftButton);
    QVERIFY(!w_->play_avi->Active());
    QTRY_VERIFY_WITH_TIMEOUT(!w_->b_stop->isEnabled(), kLoad);
    QCOMPARE(w_->play_avi->CurrentFrame(), 0);
    QCOMPARE(w_->progress_bar->value(), 0);
}

void TestWebPane::refreshLoadsFieldTextNotShownPage()
{
    showWebPage();
    QVERIFY(enterUrl(pages_->url("/a.html").toString(), "Alpha"));
    w_->weburl->setText(pages_->url("/b.html").toString());
    QTest::mouseClick(w_->b_refresh, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w_->windowTitle(), caption("Beta"), kLoad);
    // Pages only; the engine also asks for the site's icon.
    const QStringList pagesAsked = pages_->requests().filter(".html");
    QCOMPARE(pagesAsked, QStringList({"/a.html", "/b.html"}));
}

void TestWebPane::homeAndSearchButtons()
{
    w_->web_browser->setHomeURL(pages_->url("/home.html"));
    w_->web_browser->setSearchURL(pages_->url("/search.html"));
    QTest::mouseClick(w_->b_home, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w_->windowTitle(), caption("Home page"), kLoad);
    QTest::mouseClick(w_->b_search, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(w_->windowTitle(), caption("Search page"), kLoad);
    QTRY_COMPARE(w_->weburl->text(), pages_->url("/search.html").toString());
}

void TestWebPane::commandStateOnlyMovesItsButton_data()
{
    // Buttons before (back, forward), the event, buttons after.
    QTest::addColumn<bool>("backBefore");
    QTest::addColumn<bool>("forwardBefore");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("back");
    QTest::addColumn<bool>("forward");
    QTest::newRow("forward on") << false << false << 1 << true << false << true;
    QTest::newRow("back on") << false << false << 2 << true << true << false;
    QTest::newRow("forward off") << true << true << 1 << false << true << false;
    QTest::newRow("back off") << true << true << 2 << false << false << true;
    QTest::newRow("update commands, on") << false << false << -1 << true << false << false;
    QTest::newRow("update commands, off") << true << true << -1 << false << true << true;
    QTest::newRow("zero") << false << true << 0 << true << false << true;
    QTest::newRow("three") << true << false << 3 << false << true << false;
}

void TestWebPane::commandStateOnlyMovesItsButton()
{
    QFETCH(bool, backBefore);
    QFETCH(bool, forwardBefore);
    QFETCH(int, command);
    QFETCH(bool, enable);
    QFETCH(bool, back);
    QFETCH(bool, forward);
    w_->b_webback->setEnabled(backBefore);
    w_->b_webforward->setEnabled(forwardBefore);
    w_->web_browserCommandStateChange(w_->web_browser, command, enable);
    QCOMPARE(w_->b_webback->isEnabled(), back);
    QCOMPARE(w_->b_webforward->isEnabled(), forward);
}

void TestWebPane::crashedPageIsLoggedAndPaneGoesOn()
{
    showWebPage();
    QVERIFY(enterUrl(pages_->url("/a.html").toString(), "Alpha"));
    const qint64 pid = w_->web_browser->view()->renderProcessPid();
    QVERIFY(pid > 0);
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    QTRY_VERIFY_WITH_TIMEOUT(logLines(*w_).last().startsWith("BROWSER; The page's process was killed"), kLoad);
    QVERIFY(enterUrl(pages_->url("/b.html").toString(), "Beta"));
}

void TestWebPane::badUrlsLeaveThePaneUsable_data()
{
    QTest::addColumn<QString>("text");
    // A port nobody listens on: bound, then closed again.
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
    const quint16 closed = probe.serverPort();
    probe.close();
    QTest::newRow("refused") << QStringLiteral("http://127.0.0.1:%1/").arg(closed);
    QTest::newRow("empty field") << QString();
    QTest::newRow("blanks") << QStringLiteral("   ");
    QTest::newRow("not a URL") << QStringLiteral("::%%//:");
}

void TestWebPane::badUrlsLeaveThePaneUsable()
{
    QFETCH(QString, text);
    showWebPage();
    w_->weburl->setText(text);
    QTest::keyClick(w_->weburl, Qt::Key_Return);
    // Whatever the engine makes of it (its error page, or nothing), it ends, and says nothing
    // through the error box (checked in cleanup).
    QTest::qWait(500);
    QTRY_VERIFY_WITH_TIMEOUT(!w_->b_stop->isEnabled(), kLoad);
    QVERIFY(!w_->play_avi->Active());
    QVERIFY(enterUrl(pages_->url("/a.html").toString(), "Alpha"));
}

void TestWebPane::keepAliveMenusInStep_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("stop");
    QTest::newRow("Tools menu") << "mm_alivestart" << "mm_alivestop";
    QTest::newRow("alive! button menu") << "pm_alivestart" << "pm_alivestop";
    QTest::newRow("tray menu") << "pm_trayalivestart" << "pm_trayalivestop";
    QTest::newRow("started in the tray, stopped in Tools") << "pm_trayalivestart" << "mm_alivestop";
}

void TestWebPane::keepAliveMenusInStep()
{
    QFETCH(QString, start);
    QFETCH(QString, stop);
    const QList<QAction*> starts{w_->pm_alivestart, w_->mm_alivestart, w_->pm_trayalivestart};
    const QList<QAction*> stops{w_->pm_alivestop, w_->mm_alivestop, w_->pm_trayalivestop};
    auto find = [this](const QString& name) { return w_->findChild<QAction*>(name); };
    QVERIFY(find(start) && find(stop));
    QCOMPARE(w_->timer_alive->Resolution(), 60000);
    QCOMPARE(w_->timer_alive->Interval(), 100);
    QVERIFY(QUrl(w_->web_cli->URL).host().endsWith(".example"));

    find(start)->trigger();
    for (QAction* a : starts)
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    for (QAction* a : stops)
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    QTRY_VERIFY(w_->isMinimized());
    // Without a tray the minimized window must stay reachable, never hidden.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        QVERIFY(w_->isVisible());
    QVERIFY(w_->timer_alive->Enabled());
    const auto ticks = w_->timer_alive->TickCount();
    QTRY_VERIFY(w_->timer_alive->TickCount() > ticks);

    find(stop)->trigger();
    for (QAction* a : starts)
        QVERIFY2(a->isEnabled(), qPrintable(a->objectName()));
    for (QAction* a : stops)
        QVERIFY2(!a->isEnabled(), qPrintable(a->objectName()));
    QVERIFY(!w_->timer_alive->Enabled());
    QVERIFY(w_->isMinimized());
    // Nothing of the mode went through the web pane.
    QVERIFY(!w_->web_browser->view());
}

void TestWebPane::keepAliveTimerFailureLeavesMenusOn()
{
    w_->timer_alive->setInterval(0);
    w_->pm_alivestart->trigger();
    QCOMPARE(errors_.size(), 1);
    errors_.clear();
    QVERIFY(!w_->timer_alive->Enabled());
    QVERIFY(!w_->pm_alivestart->isEnabled());
    QVERIFY(w_->pm_alivestop->isEnabled());
    QTRY_VERIFY(w_->isMinimized());

    w_->pm_trayalivestop->trigger();
    QVERIFY(w_->mm_alivestart->isEnabled());
    QVERIFY(!w_->mm_alivestop->isEnabled());
    QVERIFY(!w_->timer_alive->Enabled());
    QCOMPARE(errors_, QStringList());
}

QUILLOMAT_WEB_TEST_MAIN(TestWebPane)
#include "tst_web_pane.moc"
