// Without its engine library the web pane says so in the error box, and the rest of the
// window goes on working. Its own process: the engine, once opened, stays open.
#include "app/form_pingmain.h"
#include "app/web_browser.h"
#include "platform/guard.h"
#include "platform/widgets/log_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cstdlib>

class TestWebNoEngine : public QObject {
    Q_OBJECT
private slots:
    void missingEngineIsReportedAndWindowGoesOn();
};

void TestWebNoEngine::missingEngineIsReportedAndWindowGoesOn()
{
    QStringList errors;
    platform::setErrorReporter([&](const std::string& m) { errors << QString::fromStdString(m); });
    Tform_pingmain w;
    w.localHostName = [] { return std::optional<std::string>("noengine"); };
    w.localHostAddresses = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(errors, QStringList());

    const QString expected = "The web browser engine could not be loaded (its library is not installed)";
    // Showing the page reports it once; each navigation reports it again.
    w.page_control->setCurrentWidget(w.ts_web);
    QCOMPARE(errors, QStringList{expected});
    w.page_control->setCurrentWidget(w.ts_ping);
    w.page_control->setCurrentWidget(w.ts_web);
    QCOMPARE(errors.size(), 1);
    w.weburl->setText("http://127.0.0.1:9/");
    QTest::keyClick(w.weburl, Qt::Key_Return);
    QCOMPARE(errors, QStringList({expected, expected}));
    QVERIFY(!w.web_browser->view());
    QVERIFY(!w.b_stop->isEnabled());

    // The rest of the window is unaffected: the address field still drives the tools.
    QTest::keyClicks(w.host, "x");
    QVERIFY(w.b_ping->isEnabled());
    platform::setErrorReporter({});
}

int main(int argc, char** argv)
{
    setenv("QUILLOMAT_WEBENGINE_PLUGIN", "/nonexistent/libquillomat_webengine.so", 1);
    QApplication app(argc, argv);
    TestWebNoEngine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web_no_engine.moc"
