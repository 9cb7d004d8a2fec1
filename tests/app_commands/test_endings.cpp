// How commands end, across the commands of the main window against the lab: the closing line
// is brought into view, the stop button stays enabled only while the command it names can
// still be stopped (and a stop with nothing to stop writes nothing), and every command that
// takes a name takes an international one.
#include "commands_fixture.h"

#include <QMetaObject>

#include <memory>
#include <utility>

namespace {
const QString Target = q(lab::TargetIp);
}

class TestEndings : public QObject {
    Q_OBJECT
    CommandsFixture fx;

    // Starts a command as the user would: "ping", "trace", "lookup", "time" or "finger".
    void start(const QString& command, const QString& address)
    {
        QToolButton* tool = command == "ping"     ? fx.form->b_ping
                            : command == "trace"  ? fx.form->b_trace
                            : command == "lookup" ? fx.form->b_lookup
                            : command == "time"   ? fx.form->b_time
                                                  : fx.form->b_finger;
        fx.run(tool, address);
    }
    // Fills the log past what the window shows, so that a line not scrolled to lands below the
    // visible part.
    void fillLog()
    {
        for (int i = 0; i < 300; ++i)
            fx.form->AddLogLine(QStringLiteral("filler %1").arg(i));
        fx.form->ScrollLogToCaret();
        QVERIFY(!fx.form->info->isLineVisible(0));
        fx.firstLine = fx.form->info->lineCount();
    }
    bool lastLineVisible() const
    {
        return fx.form->info->isLineVisible(fx.form->info->lineCount() - 1);
    }

private slots:
    void init()
    {
        fx.create();
        fx.form->packets->setText("2");
    }
    void cleanup() { fx.destroy(); }

    // Each closing line is the log's last and is in view once written.
    void closingLineInView_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("stop"); // pressed once the first line is in
        QTest::addColumn<QString>("closing");
        const QString unknown = q(lab::UnknownName);
        QTest::newRow("ping: unknown host") << "ping" << unknown << false
                                            << "PING; Unknown Host: " + unknown + " (no such name)";
        QTest::newRow("ping: run complete") << "ping" << Target << false << "";
        // The closing figures follow the stop's line.
        QTest::newRow("ping: stopped") << "ping" << q(lab::DropIp) << true << "PING; 1 sent, 0 received, 100% lost";
        QTest::newRow("trace: unknown host") << "trace" << unknown << false
                                             << "TRACE; Unknown Host: " + unknown + " (no such name)";
        QTest::newRow("trace: stopped") << "trace" << q(lab::DropIp) << true << "TRACE; Cancelled!";
        QTest::newRow("lookup: unknown name") << "lookup" << unknown << false
                                              << "--> Unable to resolve " + unknown + " (no such name)";
        QTest::newRow("finger: refused") << "finger" << "nobody@" + Target << false << "FINGER; Query Completed!";
        QTest::newRow("time: unknown host") << "time" << unknown << false
                                            << "TIME; Unknown Host: " + unknown + " (no such name)";
        QTest::newRow("time: refused") << "time" << Target << false << "TIME; Connection to server has closed.";
    }
    void closingLineInView()
    {
        QFETCH(QString, command);
        QFETCH(QString, address);
        QFETCH(bool, stop);
        QFETCH(QString, closing);
        fillLog();
        start(command, address);
        if (stop) {
            QTRY_VERIFY(fx.lines().filter("Sending").size() + fx.lines().filter("Hop #").size() >= 1);
            QVERIFY(fx.form->b_stoptcp->isEnabled());
            fx.form->b_stoptcp->click();
        }
        if (closing.isEmpty()) // the run's last answer
            QTRY_VERIFY_WITH_TIMEOUT(fx.lines().filter("PING; Received").size() == 2, 10000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(fx.lines().value(fx.lines().size() - 1), closing, 10000);
        QVERIFY2(lastLineVisible(), qPrintable(fx.lines().join('\n')));
        QVERIFY(fx.errors.isEmpty());
    }

    // However a command ends, the stop button is left disabled, and a stop then (the
    // button's handler called directly, as the button can't be clicked) writes nothing.
    void nothingLeftToStop_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("packets");
        QTest::addColumn<QString>("closing"); // a pattern of the last line
        QTest::addColumn<QString>("error");
        const QString unknown = q(lab::UnknownName);
        QTest::newRow("ping: complete") << "ping" << Target << "2" << "PING; 2 sent, 2 received, 0% lost; .*" << "";
        QTest::newRow("ping: unknown host") << "ping" << unknown << "2" << "PING; Unknown Host: .*" << "";
        QTest::newRow("ping: address refused") << "ping" << "255.255.255.255" << "2" << "PING; Invalid host address"
                                               << "";
        QTest::newRow("ping: no packets") << "ping" << Target << "0" << "PING; .* resolved to: .*" << "";
        // Refused at the click: no line at all.
        QTest::newRow("ping: count not a number") << "ping" << Target << "x" << ""
                                                  << "'x' is not a valid integer value";
        QTest::newRow("trace: complete") << "trace" << Target << "2" << "TRACE; Total hop count: 10" << "";
        QTest::newRow("trace: unknown host") << "trace" << unknown << "2" << "TRACE; Unknown Host: .*" << "";
        QTest::newRow("time: refused") << "time" << Target << "2" << "TIME; Connection to server has closed\\." << "";
        QTest::newRow("time: unknown host") << "time" << unknown << "2" << "TIME; Unknown Host: .*" << "";
        QTest::newRow("finger: refused") << "finger" << "nobody@" + Target << "2" << "FINGER; Query Completed!" << "";
        QTest::newRow("finger: unknown host") << "finger" << "nobody@" + unknown << "2" << "FINGER; Query Completed!"
                                              << "";
    }
    void nothingLeftToStop()
    {
        QFETCH(QString, command);
        QFETCH(QString, address);
        QFETCH(QString, packets);
        QFETCH(QString, closing);
        QFETCH(QString, error);
        fx.form->packets->setText(packets);
        start(command, address);
        const QRegularExpression last(QRegularExpression::anchoredPattern(closing));
        QTRY_VERIFY_WITH_TIMEOUT(last.match(fx.lines().value(fx.lines().size() - 1)).hasMatch(), 15000);
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        QTest::qWait(100);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(!fx.form->activeCommandUnderWay());
        const QStringList before = fx.lines();
        fx.form->b_stoptcpClick();
        QCOMPARE(fx.lines(), before);
        QCOMPARE(fx.errors, error.isEmpty() ? QStringList{} : QStringList{error});
    }

    // The stop takes the command that ActiveTool names while it is under way; once that one has
    // ended, the most recently started command still under way: a time or finger query started
    // during a long ping and answered leaves the stop button to the ping, and a press stops it.
    void stopReachesTheRunningCommand_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("closing");
        // Nothing listens on the target: refused at once.
        QTest::newRow("time") << "time" << Target << int(Tform_pingmain::atTime) << "TIME; Connection to server has closed.";
        QTest::newRow("finger") << "finger" << "nobody@" + Target << int(Tform_pingmain::atFinger)
                                << "FINGER; Query Completed!";
    }
    void stopReachesTheRunningCommand()
    {
        QFETCH(QString, command);
        QFETCH(QString, address);
        QFETCH(int, tool);
        QFETCH(QString, closing);
        fx.form->packets->setText("4000");
        start("ping", q(lab::DropIp)); // 4,000 unanswered requests of 5 s each unless stopped
        QTRY_VERIFY(fx.lines().filter("PING; Sending").size() == 1);
        start(command, address);
        QCOMPARE(fx.form->ActiveTool, tool);
        QTRY_VERIFY(fx.lines().contains(closing));
        QVERIFY(fx.form->ping->PingPending()); // the ping is still under way
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        fx.form->b_stoptcp->click();
        const QStringList lines = fx.lines();
        QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("PING; Cancelled!"));
        QVERIFY2(QRegularExpression("^PING; \\d+ sent, 0 received, 100% lost$").match(lines.last()).hasMatch(),
                 qPrintable(lines.last()));
        QVERIFY(!fx.form->ping->PingPending());
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        // Nothing is left to stop, and a stop says nothing.
        fx.form->b_stoptcpClick();
        QCOMPARE(fx.lines(), lines);
        QVERIFY(fx.errors.isEmpty());
    }

    // A new ping names the ping again: its stop is taken. The click waits in the window's
    // queue behind the first answer: twenty answered packets can all be in before a test's
    // look at the log comes round.
    void stopTakesANewPing()
    {
        fx.form->packets->setText("20");
        const TICMPReply original = fx.form->ping->OnEchoReply();
        fx.form->ping->SetOnEchoReply([original, queued = std::make_shared<bool>(false), this](QObject* s, int e) {
            original(s, e);
            if (!std::exchange(*queued, true))
                QMetaObject::invokeMethod(fx.form.get(), [this] { fx.form->b_stoptcp->click(); }, Qt::QueuedConnection);
        });
        start("ping", Target);
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        fx.form->ping->SetOnEchoReply(original);
        // The stop's line, then the closing figures of what the run sent.
        const QStringList lines = fx.lines();
        QCOMPARE(lines.value(lines.size() - 2), QStringLiteral("PING; Cancelled!"));
        QVERIFY2(QRegularExpression("^PING; \\d+ sent, \\d+ received, \\d+% lost").match(lines.last()).hasMatch(),
                 qPrintable(lines.last()));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // An international name is looked up in the form the name servers hold it, by every
    // command that takes a name.
    void internationalName_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("line"); // the line that shows the name resolved
        const QString name = q(lab::IdnName);
        const QString ip = q(lab::NoPtrIp);
        QTest::newRow("ping") << "ping" << name << "PING; " + name + " resolved to: " + ip;
        QTest::newRow("trace") << "trace" << name << "TRACE; " + name + " resolved to: " + ip;
        QTest::newRow("lookup") << "lookup" << name << " --> IP Address: " + ip;
        QTest::newRow("time") << "time" << name << "TIME; Time server resolved to " + ip;
        // The finger client reaches the address (refused there, or answered where a test
        // runs a peer): its query ends without a resolver's error.
        QTest::newRow("finger") << "finger" << "nobody@" + name << "FINGER; Query Completed!";
    }
    void internationalName()
    {
        QFETCH(QString, command);
        QFETCH(QString, address);
        QFETCH(QString, line);
        start(command, address);
        QTRY_VERIFY_WITH_TIMEOUT(fx.lines().contains(line), 10000);
        if (fx.form->b_stoptcp->isEnabled())
            fx.form->b_stoptcp->click(); // the trace would go on for ten hops
        QVERIFY2(fx.lines().filter("Unknown Host").isEmpty(), qPrintable(fx.lines().join('\n')));
        QVERIFY2(fx.lines().filter("Error encountered").isEmpty(), qPrintable(fx.lines().join('\n')));
        QVERIFY(fx.errors.isEmpty());
    }
};

QTEST_MAIN(TestEndings)
#include "test_endings.moc"
