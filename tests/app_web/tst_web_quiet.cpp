// Nothing goes out on its own: neither the browser engine once started nor the keep-alive
// mode. The test runs in a network namespace of its own whose only way out is one end of a
// veth pair whose other end is in the same namespace with no address (so it drops
// everything): every packet the process tree tries to send anywhere but loopback is counted
// there, and none can reach a real network.
#include "app/form_pingmain.h"
#include "app/web_browser.h"
#include "local_pages.h"
#include "platform/guard.h"
#include "platform/hires_timer.h"
#include "web_test_main.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sched.h>
#include <unistd.h>

namespace {

QString isolationError; // empty once the private namespace is in place

// Called first thing in main, before any thread exists (unshare needs a single thread).
QString isolateNetwork()
{
    if (geteuid() != 0)
        return QStringLiteral("needs root to create its network namespace");
    if (unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET): ") + QString::fromLocal8Bit(std::strerror(errno));
    // IPv6 off before the pair exists, so the kernel's own neighbour discovery doesn't count.
    for (const char* path : {"/proc/sys/net/ipv6/conf/all/disable_ipv6", "/proc/sys/net/ipv6/conf/default/disable_ipv6"}) {
        QFile f(QString::fromLatin1(path));
        if (f.open(QIODevice::WriteOnly))
            f.write("1");
    }
    // A documentation address and a default route into a pair that leads nowhere.
    for (const char* cmd : {"ip link set lo up", "ip link add qmquiet0 type veth peer name qmquiet1",
                            "ip link set qmquiet1 up", "ip link set qmquiet0 up",
                            "ip addr add 192.0.2.1/24 dev qmquiet0", "ip route add default dev qmquiet0"}) {
        if (std::system(cmd) != 0)
            return QStringLiteral("failed: ") + QString::fromLatin1(cmd);
    }
    return {};
}

// Packets sent so far on an interface of this namespace.
qulonglong txPackets(const QByteArray& name)
{
    QFile f(QStringLiteral("/proc/self/net/dev"));
    if (!f.open(QIODevice::ReadOnly))
        return ~0ull;
    for (const QByteArray& line : f.readAll().split('\n')) {
        const int colon = line.indexOf(':');
        if (colon < 0 || line.left(colon).trimmed() != name)
            continue;
        const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
        // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit.
        return fields.size() > 9 ? fields[9].toULongLong() : ~0ull;
    }
    return ~0ull;
}

const QByteArray page = "<html><head><title>Quiet</title></head><body>a local page</body></html>";

} // namespace

class TestWebQuiet : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void engineSendsNothingOnItsOwn();
    void keepAliveSendsNothing_data();
    void keepAliveSendsNothing();

private:
    std::unique_ptr<LocalPages> pages_;
    std::unique_ptr<Tform_pingmain> w_;
    QStringList errors_;
    void showLocalPage();
};

void TestWebQuiet::initTestCase()
{
    if (!isolationError.isEmpty()) {
        if (qEnvironmentVariable("CI") == QLatin1String("true"))
            QFAIL(qPrintable("no private network namespace: " + isolationError));
        QSKIP(qPrintable("no private network namespace: " + isolationError));
    }
    QCOMPARE(txPackets("qmquiet0"), 0ull);
}

void TestWebQuiet::init()
{
    errors_.clear();
    platform::setErrorReporter([this](const std::string& m) { errors_ << QString::fromStdString(m); });
    pages_ = std::make_unique<LocalPages>();
    pages_->addPage("/quiet.html", page);
    w_ = std::make_unique<Tform_pingmain>();
    w_->localHostName = [] { return std::optional<std::string>("quiet"); };
    w_->localHostAddresses = [](const std::string&) { return std::vector<std::string>{"127.0.0.1"}; };
    w_->show();
    QVERIFY(QTest::qWaitForWindowExposed(w_.get()));
}

void TestWebQuiet::cleanup()
{
    w_.reset();
    pages_.reset();
    platform::setErrorReporter({});
    QCOMPARE(errors_, QStringList());
}

void TestWebQuiet::showLocalPage()
{
    w_->page_control->setCurrentWidget(w_->ts_web);
    w_->weburl->setText(pages_->url("/quiet.html").toString());
    QTest::keyClick(w_->weburl, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(w_->windowTitle(), QStringLiteral("Ostravell Quillomat v2.0; Quiet"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!w_->b_stop->isEnabled(), 20000);
}

void TestWebQuiet::engineSendsNothingOnItsOwn()
{
    showLocalPage();
    // Start-up, the load and a few idle seconds of the engine: nothing but loopback.
    QTest::qWait(3000);
    QCOMPARE(txPackets("qmquiet0"), 0ull);
    // On loopback it asked our responder for the page (and the site's icon), nothing else.
    for (const QString& path : pages_->requests())
        QVERIFY2(path == "/quiet.html" || path == "/favicon.ico", qPrintable(path));
}

void TestWebQuiet::keepAliveSendsNothing_data()
{
    QTest::addColumn<bool>("pageShown");
    QTest::newRow("web page never opened") << false;
    QTest::newRow("after a page was shown") << true;
}

void TestWebQuiet::keepAliveSendsNothing()
{
    QFETCH(bool, pageShown);
    if (pageShown) {
        showLocalPage();
        QTest::qWait(1000); // the page's own connections end first
    }
    const qulonglong out = txPackets("qmquiet0");
    const qulonglong lo = txPackets("lo");
    const auto ticks = w_->timer_alive->TickCount();

    w_->mm_alivestart->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(w_->timer_alive->TickCount() >= ticks + 20, 20000);
    w_->mm_alivestop->trigger();

    QCOMPARE(txPackets("qmquiet0"), out);
    QCOMPARE(txPackets("lo"), lo);
}

int main(int argc, char** argv)
{
    isolationError = isolateNetwork();
    prepareWebEngine();
    QApplication app(argc, argv);
    TestWebQuiet test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_web_quiet.moc"
