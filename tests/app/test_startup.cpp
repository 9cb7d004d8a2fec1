// The start-up lines: the local host's name and addresses, and the failure path when the name
// can't be had. Also the guard: an exception from a handler is shown and the program goes on.
#include "window_fixture.h"

#include "app/local_host.h"
#include "platform/widgets/log_view.h"

#include <QHostInfo>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

    void addressesOfALocalName()
    {
        // Both answered without asking a name server: the hosts file and a numeric name.
        const auto local = quillomat::localHostAddresses("localhost");
        QVERIFY(std::find(local.begin(), local.end(), "127.0.0.1") != local.end());
        for (const auto& a : local) {
            QVERIFY2(a.find(':') == std::string::npos, a.c_str()); // IPv4 only
            QCOMPARE(std::count(local.begin(), local.end(), a), 1);  // each once
        }
        QCOMPARE(quillomat::localHostAddresses("127.0.0.2"), std::vector<std::string>{"127.0.0.2"});
    }
};

QUILLOMAT_APP_TEST_MAIN(TestStartup)
#include "test_startup.moc"
