// The start-up lines: the local host's name and addresses, and the failure path when the name
// can't be had; which of the machine's addresses are listed; what the first window loads and
// the images it shows. Also the guard: an exception from a handler is shown and the program goes on.
#include "window_fixture.h"

#include "app/local_host.h"
#include "app/rendered_icon.h"
#include "hostbook/host_book.h"
#include "platform/widgets/log_view.h"

#include <QFile>
#include <QHostInfo>
#include <QImage>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QtMath>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

Q_DECLARE_METATYPE(std::vector<quillomat::InterfaceAddress>)

class TestStartup : public QObject {
    Q_OBJECT
    WindowFixture fx;

    QStringList log() const
    {
        QStringList out;
        for (qsizetype i = 0; i < fx.form->info->lineCount(); ++i)
            out << fx.form->info->lineAt(i);
        return out;
    }

private slots:
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    // First, while nothing else has run in this process: the window, shown and settled, has
    // mapped none of the libraries it loads only on first use (the keyring's, the browser
    // engine's) nor any SVG renderer; its images are pre-rendered PNG. No tray icon yet either.
    void theFirstWindowMapsOnlyWhatItShows()
    {
        fx.form->resize(1280, 800); // the size of the screen the start-up is measured on
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        QCOMPARE(fx.form->hosts->topLevelItem(0)->text(0), QStringLiteral("Localhost")); // the book's answer
        fx.form->grab(); // every image of the first paint drawn
        QFile maps(QStringLiteral("/proc/self/maps"));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        for (const char* library : {"libsecret-1", "libgio-2.0", "quillomat_keyring", "libQt6Svg", "libqsvg",
                                    "quillomat_webengine", "libQt6WebEngine"})
            QVERIFY2(!mapped.contains(library), library);
        // Nor has it made the tray icon, whose making asks the session bus for a tray host.
        QVERIFY(fx.form->findChildren<QSystemTrayIcon*>().isEmpty());
    }

    // Every glyph the window shows comes in each size a screen scale asks for, read from its
    // own rendering rather than scaled: 16 and 20 pixels at scales 1 to 3.
    void glyphsAreCrispAtEveryScale_data()
    {
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<int>("side");
        QTest::addColumn<qreal>("scale");
        const char* glyphs[] = {"exit", "config", "ping", "trace", "finger", "lookup", "time", "stop", "alive",
                                "scan", "copy", "panes", "hosts", "host_standard", "host_mail", "host_web",
                                "lamp_on", "lamp_off", "host_add", "host_delete"};
        for (const char* g : glyphs)
            for (int side : {16, 20})
                for (qreal scale : {1.0, 1.25, 1.5, 2.0, 3.0})
                    QTest::addRow("%s %d@%.2f", g, side, scale) << QString::fromLatin1(g) << side << scale;
    }
    void glyphsAreCrispAtEveryScale()
    {
        QFETCH(QString, glyph);
        QFETCH(int, side);
        QFETCH(qreal, scale);
        const int pixels = qCeil(side * scale);
        QVERIFY2(glyphIconSizes().contains(pixels), "no rendering of that size");
        const QImage rendered(QStringLiteral(":/icons/%1_%2.png").arg(glyph).arg(pixels));
        QCOMPARE(rendered.size(), QSize(pixels, pixels));
        const QPixmap shown = renderedIcon(glyph).pixmap(QSize(side, side), scale);
        QCOMPARE(shown.size(), QSize(pixels, pixels));
        QCOMPARE(shown.devicePixelRatio(), scale);
        QImage pixelsShown = shown.toImage().convertToFormat(QImage::Format_ARGB32);
        pixelsShown.setDevicePixelRatio(1);
        QCOMPARE(pixelsShown, rendered.convertToFormat(QImage::Format_ARGB32));
    }

    // The window's icon, for the window manager and the tray, from the icon theme's files.
    void theWindowIconHasItsThemeSizes()
    {
        const QIcon icon = fx.form->windowIcon();
        QVERIFY(!icon.isNull());
        for (int size : windowIconSizes())
            QCOMPARE(icon.pixmap(QSize(size, size), 1.0).size(), QSize(size, size));
    }

    void startupLines_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("no address: the name line only")
            << QStringList{} << QStringList{"STARTUP; Hostname Detected: testhost"};
        QTest::newRow("one address")
            << QStringList{"192.0.2.7"}
            << QStringList{"STARTUP; Hostname Detected: testhost", "STARTUP; Following IP Address(es) detected:",
                           " ->192.0.2.7"};
        QTest::newRow("two addresses: exactly four lines, resolver's order")
            << QStringList{"198.51.100.20", "192.0.2.1"}
            << QStringList{"STARTUP; Hostname Detected: testhost", "STARTUP; Following IP Address(es) detected:",
                           " ->198.51.100.20", " ->192.0.2.1"};
    }
    void startupLines()
    {
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, expected);
        std::string askedFor;
        fx.form->localHostAddresses = [&](const std::string& name) {
            askedFor = name;
            std::vector<std::string> out;
            for (const QString& a : addresses)
                out.push_back(a.toStdString());
            return out;
        };
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        // The addresses are found off the window's thread: their lines come with the answer.
        QTRY_COMPARE(fx.form->host_book->pending(), 0);
        QCOMPARE(log(), expected);
        QCOMPARE(askedFor, std::string("testhost"));
        QVERIFY(fx.errors.isEmpty());

        // Showing the window again (as a restore from the tray does) writes nothing more.
        fx.form->hide();
        fx.form->show();
        QCoreApplication::processEvents();
        QCOMPARE(log(), expected);
    }

    void hostNameFailureIsShownAndTheProgramGoesOn()
    {
        bool addressesAsked = false;
        fx.form->localHostName = [] { return std::optional<std::string>(); };
        fx.form->localHostAddresses = [&](const std::string&) {
            addressesAsked = true;
            return std::vector<std::string>{"192.0.2.7"};
        };
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QCOMPARE(fx.errors, QStringList{"Winsock.GetHostName failed"});
        // The rest of the start-up is skipped.
        QVERIFY(log().isEmpty());
        QVERIFY(!addressesAsked);
        QCOMPARE(fx.form->hosts->topLevelItemCount(), 1);
        QCOMPARE(fx.form->hosts->topLevelItem(0)->text(0), QStringLiteral("localhost"));

        // The window still works.
        fx.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fx.form.get()));
        fx.form->host->setFocus();
        QTest::keyClicks(fx.form->host, "x");
        QVERIFY(fx.form->b_ping->isEnabled());
        fx.form->AddLogLine(QStringLiteral("PING; still here"));
        QCOMPARE(log(), QStringList{"PING; still here"});
        QCOMPARE(fx.errors.size(), 1);
    }

    void localHostNameIsTheMachinesName()
    {
        const auto name = quillomat::localHostName();
        QVERIFY(name);
        QCOMPARE(QString::fromStdString(*name), QHostInfo::localHostName());
    }

    void nameThatFillsTheBufferIsAFailure_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<bool>("obtained");
        QTest::newRow("63 characters fit") << 63 << true;
        QTest::newRow("64 characters leave no room for the end") << 64 << false;
    }
    void nameThatFillsTheBufferIsAFailure()
    {
        // The name is set in a private UTS namespace of a child process, so the machine's
        // own name is never touched.
        QFETCH(int, length);
        QFETCH(bool, obtained);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (unshare(CLONE_NEWUTS) != 0)
                _exit(77);
            const std::string name(std::size_t(length), 'q');
            if (sethostname(name.data(), name.size()) != 0)
                _exit(78);
            const auto got = quillomat::localHostName();
            _exit(got ? (*got == name ? 0 : 2) : 1);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77 || WEXITSTATUS(status) == 78)
            QSKIP("no private host name here (needs root)");
        QCOMPARE(WEXITSTATUS(status), obtained ? 0 : 1);
    }

    void machineAddressesPickUpInterfacesLoopbackOnlyAlone_data()
    {
        using quillomat::InterfaceAddress;
        QTest::addColumn<std::vector<InterfaceAddress>>("interfaces");
        QTest::addColumn<QStringList>("expected");
        const InterfaceAddress lo{"127.0.0.1", true, true};
        QTest::newRow("loopback alone is listed") << std::vector{lo} << QStringList{"127.0.0.1"};
        QTest::newRow("others leave loopback out, in their order")
            << std::vector{lo, InterfaceAddress{"198.51.100.4", true, false},
                           InterfaceAddress{"192.0.2.9", true, false}}
            << QStringList{"198.51.100.4", "192.0.2.9"};
        QTest::newRow("an interface that is down is not listed, nor does it hide loopback")
            << std::vector{InterfaceAddress{"192.0.2.9", false, false}, lo}
            << QStringList{"127.0.0.1"};
        QTest::newRow("an address on two interfaces is listed once")
            << std::vector{InterfaceAddress{"192.0.2.9", true, false},
                           InterfaceAddress{"192.0.2.9", true, false}}
            << QStringList{"192.0.2.9"};
        QTest::newRow("nothing up: nothing") << std::vector{InterfaceAddress{"127.0.0.1", false, true}}
                                             << QStringList{};
        // IPv6 after every IPv4 address, whatever the interfaces' order; loopback left out by
        // family: an IPv4 address elsewhere doesn't hide ::1 when no other IPv6 address is up.
        const InterfaceAddress lo6{"::1", true, true, true};
        QTest::newRow("IPv6 after IPv4, loopback by family")
            << std::vector{lo6, InterfaceAddress{"2001:db8::5", true, false, true}, lo,
                           InterfaceAddress{"fe80::1%eth0", true, false, true},
                           InterfaceAddress{"192.0.2.9", true, false}}
            << QStringList{"192.0.2.9", "2001:db8::5", "fe80::1%eth0"};
        QTest::newRow("IPv6 loopback alone of its family")
            << std::vector{lo6, InterfaceAddress{"192.0.2.9", true, false}, InterfaceAddress{"2001:db8::7", false, false, true}}
            << QStringList{"192.0.2.9", "::1"};
    }
    void machineAddressesPickUpInterfacesLoopbackOnlyAlone()
    {
        QFETCH(std::vector<quillomat::InterfaceAddress>, interfaces);
        QFETCH(QStringList, expected);
        QStringList got;
        for (const std::string& a : quillomat::machineAddresses(interfaces))
            got << QString::fromStdString(a);
        QCOMPARE(got, expected);
    }

    // The real interfaces of a private network namespace of a child process: a veth pair
    // with known addresses, one end up and one down. Nothing is sent.
    void addressesOfTheMachinesInterfaces_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("loopback only") << "ip link set lo up" << QStringList{"127.0.0.1", "::1"};
        // The link-local address is set by hand (none made by the kernel): known in advance.
        QTest::newRow("interfaces that are up, loopback left out")
            << "ip link set lo up && ip link add qmu-a type veth peer name qmu-b"
               " && ip link set qmu-a addrgenmode none"
               " && ip addr add 192.0.2.10/24 dev qmu-a && ip addr add 198.51.100.3/24 dev qmu-a"
               " && ip addr add 2001:db8::5/64 dev qmu-a nodad && ip addr add fe80::5/64 dev qmu-a nodad"
               " && ip addr add 203.0.113.9/24 dev qmu-b && ip addr add 2001:db8::6/64 dev qmu-b nodad"
               " && ip link set qmu-a up"
            << QStringList{"192.0.2.10", "198.51.100.3", "2001:db8::5", "fe80::5%qmu-a"};
    }
    void addressesOfTheMachinesInterfaces()
    {
        QFETCH(QString, setup);
        QFETCH(QStringList, expected);
        int out[2];
        QCOMPARE(pipe(out), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(out[0]);
            if (unshare(CLONE_NEWNET) != 0)
                _exit(77);
            const std::string command = setup.toStdString() + " >/dev/null 2>&1";
            if (std::system(command.c_str()) != 0)
                _exit(78);
            std::string text;
            for (const std::string& a : quillomat::localHostAddresses("testhost"))
                text += a + "\n";
            const bool written = ::write(out[1], text.data(), text.size()) == ssize_t(text.size());
            _exit(written ? 0 : 1);
        }
        ::close(out[1]);
        QByteArray text;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, n);
        ::close(out[0]);
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 77)
            QSKIP("no private network namespace here (needs root)");
        QVERIFY2(WEXITSTATUS(status) != 78, "the namespace's interfaces could not be set up");
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(QString::fromLatin1(text).split('\n', Qt::SkipEmptyParts), expected);
    }

    void addressesOfALocalName()
    {
        // Both answered without asking a name server: the hosts file and a numeric name.
        const auto local = quillomat::resolvedAddresses("localhost");
        QVERIFY(std::find(local.begin(), local.end(), "127.0.0.1") != local.end());
        bool seenV6 = false;
        for (const auto& a : local) {
            const bool v6 = a.find(':') != std::string::npos;
            QVERIFY2(v6 || !seenV6, a.c_str());                     // IPv4 ones first
            seenV6 = seenV6 || v6;
            QCOMPARE(std::count(local.begin(), local.end(), a), 1); // each once
        }
        QCOMPARE(quillomat::resolvedAddresses("127.0.0.2"), std::vector<std::string>{"127.0.0.2"});
        QCOMPARE(quillomat::resolvedAddresses("::1"), std::vector<std::string>{"::1"});
    }
};

QUILLOMAT_APP_TEST_MAIN(TestStartup)
#include "test_startup.moc"
