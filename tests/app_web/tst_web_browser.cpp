// The browser control against pages served on 127.0.0.1 by the test itself.
#include "app/web_browser.h"
#include "local_pages.h"
#include "web_test_main.h"

#include <QSignalSpy>
#include <QTest>
#include "app/web_view.h"
#include <csignal>
#include <memory>

namespace {

const QByteArray pageA = R"(<html><head><title>Alpha</title></head><body style="margin:0">
<a id="link" href="/b.html" style="display:block;width:300px;height:200px">to beta</a>
<p style="height:200px">plain text</p></body></html>)";
const QByteArray pageB = "<html><head><title>Beta</title></head><body>second page</body></html>";
const QByteArray pageHome = "<html><head><title>Home page</title></head><body>home</body></html>";
const QByteArray pageSearch = "<html><head><title>Search page</title></head><body>search</body></html>";

// Every event of the control as one line of text, in order of arrival.
struct EventLog {
    QStringList lines;
    TWebBrowser* expectedSender = nullptr;
    bool wrongSender = false;

    void attach(TWebBrowser& b)
    {
        expectedSender = &b;
        auto check = [this](TWebBrowser* s) { wrongSender = wrongSender || s != expectedSender; };
        b.OnDownloadBegin = [=, this](TWebBrowser* s) { check(s); lines << "begin"; };
        b.OnDownloadComplete = [=, this](TWebBrowser* s) { check(s); lines << "complete"; };
        b.OnProgressChange = [=, this](TWebBrowser* s, int p, int max) {
            check(s);
            lines << QStringLiteral("progress %1/%2").arg(p).arg(max);
        };
        b.OnTitleChange = [=, this](TWebBrowser* s, const QString& t) { check(s); lines << "title " + t; };
        b.OnNavigateComplete2 = [=, this](TWebBrowser* s, const QString& u) { check(s); lines << "url " + u; };
        b.OnStatusTextChange = [=, this](TWebBrowser* s, const QString& t) { check(s); lines << "status " + t; };
        b.OnCommandStateChange = [=, this](TWebBrowser* s, int c, bool e) {
            check(s);
            lines << QStringLiteral("csc %1 %2").arg(c).arg(e);
        };
        b.OnRenderProcessTerminated = [=, this](TWebBrowser* s, const QString& t) {
            check(s);
            lines << "terminated " + t;
        };
    }
    bool has(const QString& line) const { return lines.contains(line); }
    qsizetype count(const QString& line) const { return lines.count(line); }
};

// Moves the mouse inside the engine's view; the events go to the widget that receives input.
// It moves by one pixel each time, since a move to where the pointer already is gets dropped.
void hover(TWebView* view, QPoint at)
{
    static int wiggle = 0;
    wiggle = 1 - wiggle;
    QWidget* target = view->inputWidget();
    QTest::mouseMove(target, at + QPoint(wiggle, wiggle));
}

void click(TWebView* view, QPoint at)
{
    QWidget* target = view->inputWidget();
    QTest::mouseMove(target, at);
    QTest::mouseClick(target, Qt::LeftButton, {}, at);
}

} // namespace

class TestWebBrowser : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void engineCreatedOnlyWhenNeeded();
    void pageLoadRaisesEventsInOrder();
    void historyDrivesCommandState();
    void hoveringLinkSetsStatusText();
    void stopEndsStalledLoad();
    void homeAndSearchLoadTheirPages();
    void pageProcessCrashIsReportedAndPaneStaysUsable_data();
    void pageProcessCrashIsReportedAndPaneStaysUsable();

private:
    std::unique_ptr<LocalPages> pages_;
    std::unique_ptr<TWebBrowser> browser_;
    EventLog log_;
    bool loadAndWait(const QString& text, const QString& title);
};

void TestWebBrowser::init()
{
    pages_ = std::make_unique<LocalPages>();
    pages_->addPage("/a.html", pageA);
    pages_->addPage("/b.html", pageB);
    pages_->addPage("/home.html", pageHome);
    pages_->addPage("/search.html", pageSearch);
    pages_->addStalledPage("/slow.html", "<html><head><title>Slow</title></head><body>first part");
    browser_ = std::make_unique<TWebBrowser>();
    browser_->resize(640, 480);
    log_ = EventLog{};
    log_.attach(*browser_);
}

void TestWebBrowser::cleanup()
{
    if (QTest::currentTestFailed())
        qInfo().noquote() << "events:" << log_.lines.join(" | ");
    QVERIFY(!log_.wrongSender);
    browser_.reset();
    pages_.reset();
}

bool TestWebBrowser::loadAndWait(const QString& text, const QString& title)
{
    log_.lines.clear();
    browser_->Navigate(text);
    return QTest::qWaitFor([&] { return log_.has("complete") && log_.has("title " + title); }, 20000);
}

void TestWebBrowser::engineCreatedOnlyWhenNeeded()
{
    // Not shown, not navigated: no engine; commands that need history do not create it.
    QVERIFY(!browser_->view());
    browser_->GoBack();
    browser_->GoForward();
    browser_->Stop();
    QVERIFY(!browser_->view());

    browser_->show();
    QVERIFY(browser_->view());

    TWebBrowser other;
    QVERIFY(!other.view());
    other.Navigate(pages_->url("/b.html").toString());
    QVERIFY(other.view());

    // The built-in destinations can never leave the reserved documentation domain.
    for (const QUrl& u : {browser_->HomeURL(), browser_->SearchURL()})
        QVERIFY2(u.host().endsWith(".example"), qPrintable(u.toString()));
}

void TestWebBrowser::pageLoadRaisesEventsInOrder()
{
    browser_->show();
    const QUrl url = pages_->url("/a.html");
    QVERIFY(loadAndWait(url.toString(), "Alpha"));
    QTRY_VERIFY(log_.has("url " + url.toString()));

    const auto& l = log_.lines;
    QCOMPARE(l.count("begin"), 1);
    QCOMPARE(l.count("complete"), 1);
    QVERIFY(l.indexOf("begin") < l.indexOf("complete"));
    // Progress always reports against 100 and reaches it before the load completes.
    qsizetype last = -1;
    for (qsizetype i = 0; i < l.size(); ++i)
        if (l[i].startsWith("progress "))
            last = i;
    QVERIFY(last >= 0);
    QCOMPARE(l[last], QStringLiteral("progress 100/100"));
    QVERIFY(last < l.indexOf("complete"));
    for (const QString& line : l)
        if (line.startsWith("progress "))
            QVERIFY2(line.endsWith("/100"), qPrintable(line));
    // A first page has nowhere to go back to.
    QVERIFY(!log_.has("csc 2 1"));
    QVERIFY(!log_.has("csc 1 1"));

    // Text without a scheme is completed to http, like an address bar does.
    const QUrl b = pages_->url("/b.html");
    QVERIFY(loadAndWait(b.authority() + b.path(), "Beta"));
    QTRY_VERIFY(log_.has("url " + b.toString()));
}

void TestWebBrowser::historyDrivesCommandState()
{
    browser_->show();
    QVERIFY(loadAndWait(pages_->url("/a.html").toString(), "Alpha"));
    log_.lines.clear();

    // Follow the link with a real click: a navigation without a user's gesture would be
    // skipped by the engine when going back.
    QVERIFY(QTest::qWaitForWindowExposed(browser_.get()));
    click(browser_->view(), QPoint(20, 20));
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("title Beta") && log_.has("complete"), 20000);
    QTRY_VERIFY(log_.has("csc 2 1"));
    QVERIFY(!log_.has("csc 1 1"));

    log_.lines.clear();
    browser_->GoBack();
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("title Alpha"), 20000);
    QTRY_VERIFY(log_.has("csc 1 1"));
    QTRY_VERIFY(log_.has("csc 2 0"));
    QVERIFY(log_.has("url " + pages_->url("/a.html").toString()));

    log_.lines.clear();
    browser_->GoForward();
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("title Beta"), 20000);
    QTRY_VERIFY(log_.has("csc 1 0"));
    QTRY_VERIFY(log_.has("csc 2 1"));
    // Each change is reported once, not on every unrelated action update.
    QCOMPARE(log_.count("csc 1 0"), 1);
    QCOMPARE(log_.count("csc 2 1"), 1);
}

void TestWebBrowser::hoveringLinkSetsStatusText()
{
    browser_->show();
    QVERIFY(QTest::qWaitForWindowExposed(browser_.get()));
    QVERIFY(loadAndWait(pages_->url("/a.html").toString(), "Alpha"));
    log_.lines.clear();

    const QString target = "status " + pages_->url("/b.html").toString();
    // The renderer may need a moment after the load before it hit-tests; move until it answers.
    QVERIFY(QTest::qWaitFor([&] {
        hover(browser_->view(), QPoint(20, 20));
        return log_.has(target);
    }, 20000));
    QVERIFY(QTest::qWaitFor([&] {
        hover(browser_->view(), QPoint(20, 300));
        return log_.has("status ");
    }, 20000));
}

void TestWebBrowser::stopEndsStalledLoad()
{
    browser_->show();
    browser_->Navigate(pages_->url("/slow.html").toString());
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("begin"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(pages_->requests().contains("/slow.html"), 20000);
    QTest::qWait(200);
    QVERIFY2(!log_.has("complete"), "the stalled page must still be loading");
    browser_->Stop();
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("complete"), 20000);
    QCOMPARE(log_.count("complete"), 1);
}

void TestWebBrowser::homeAndSearchLoadTheirPages()
{
    browser_->setHomeURL(pages_->url("/home.html"));
    browser_->setSearchURL(pages_->url("/search.html"));
    browser_->GoHome();
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("title Home page"), 20000);
    browser_->GoSearch();
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("title Search page"), 20000);
    QTRY_VERIFY(log_.has("url " + pages_->url("/search.html").toString()));
}

void TestWebBrowser::pageProcessCrashIsReportedAndPaneStaysUsable_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("loaded"); // the load has completed before the crash
    QTest::newRow("idle, page shown") << "/a.html" << "Alpha" << true;
    QTest::newRow("in the middle of a load") << "/slow.html" << "Slow" << false;
}

void TestWebBrowser::pageProcessCrashIsReportedAndPaneStaysUsable()
{
    QFETCH(QString, path);
    QFETCH(QString, title);
    QFETCH(bool, loaded);
    browser_->show();
    browser_->Navigate(pages_->url(path).toString());
    QTRY_VERIFY_WITH_TIMEOUT(log_.has("title " + title), 20000);
    if (loaded)
        QTRY_VERIFY_WITH_TIMEOUT(log_.has("complete"), 20000);
    else
        QVERIFY(!log_.has("complete")); // the page stalls after its title
    const qint64 pid = browser_->view()->renderProcessPid();
    QVERIFY(pid > 0);
    log_.lines.clear();
    QCOMPARE(::kill(pid_t(pid), SIGKILL), 0);
    auto terminatedAt = [this] {
        for (qsizetype i = 0; i < log_.lines.size(); ++i)
            if (log_.lines[i].startsWith("terminated "))
                return i;
        return qsizetype(-1);
    };
    QTRY_VERIFY_WITH_TIMEOUT(terminatedAt() >= 0, 20000);
    const qsizetype at = terminatedAt();
    QVERIFY2(log_.lines[at].contains("killed"), qPrintable(log_.lines[at]));
    // The engine learns of the crash when the process's end reaches it, and progress the
    // page reported before it died may still be on its way then: progress may come first,
    // and nothing else.
    for (qsizetype i = 0; i < at; ++i)
        QVERIFY2(log_.lines[i].startsWith("progress "), qPrintable(log_.lines.join(" | ")));
    // A load cut short by the crash still ends, so the pane's busy state is released.
    if (!loaded)
        QTRY_VERIFY_WITH_TIMEOUT(log_.has("complete"), 20000);
    QCOMPARE(log_.count(log_.lines[at]), 1);

    QVERIFY(loadAndWait(pages_->url("/b.html").toString(), "Beta"));
    QVERIFY(browser_->view()->renderProcessPid() != pid);
}

QUILLOMAT_WEB_TEST_MAIN(TestWebBrowser)
#include "tst_web_browser.moc"
