// quillomat-cli for an ordinary user without ICMP rights: in the lab's namespace that admits no
// group to ICMP datagram sockets, root dropped (so no raw socket either). Ping, trace and scan
// write the window's failure and remedy lines (naming their own program) and exit with 2; an
// interval below 2 ms is refused before anything is sent.
#include "cli_fixture.h"

#include "app/window_runs.h"
#include "tests/lab/drop_root.h"

#include <QTreeWidget>


class TestCliNoIcmp : public QObject {
    Q_OBJECT
    CommandsFixture fx;

private slots:
    void initTestCase()
    {
        if (geteuid() == 0)
            QSKIP("still root: the privileges could not be dropped");
    }
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void sameRemedyAsTheWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("windowLines"); // the window's lines once it has given up
        QTest::newRow("ping") << "ping" << 4;
        QTest::newRow("trace") << "trace" << 3;
        QTest::newRow("scan") << "scan" << 3;
    }
    void sameRemedyAsTheWindow()
    {
        QFETCH(QString, command);
        QFETCH(int, windowLines);
        const QString target = q(lab::TargetIp);
        const CliResult r = runCli({command, target}, 20000);
        QVERIFY(r.finished);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.err.isEmpty(), r.err.constData());

        if (command == "scan") {
            (new QTreeWidgetItem(fx.form->hosts, QStringList{target, target}))->setSelected(true);
            fx.form->pm_pingscannerClick();
        } else {
            fx.run(command == "ping" ? fx.form->b_ping : fx.form->b_trace, target);
        }
        QTRY_COMPARE_WITH_TIMEOUT(fx.lines().size(), windowLines, 10000);
        QTRY_VERIFY(!fx.form->activeCommandUnderWay() && !fx.form->runs().scanner.underWay());
        // The remedy names the program to give the capability to: each its own.
        QStringList window = fx.lines();
        window.replaceInStrings(QCoreApplication::applicationFilePath(), QStringLiteral("PROGRAM"));
        QStringList cli = r.lines;
        cli.replaceInStrings(cliPath(), QStringLiteral("PROGRAM"));
        QVERIFY2(firstDifference(window, cli).isEmpty(), qPrintable(firstDifference(window, cli)));
        QVERIFY2(cli.last().contains("setcap cap_net_raw+ep PROGRAM") && cli.last().contains("ping_group_range"),
                 qPrintable(cli.last()));
    }

    // TCP and UDP probes need no ICMP rights: the same user reaches the target with them.
    void probesNeedNoRights_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("last"); // the run's last line, round trips masked
        const QString target = q(lab::TargetIp);
        QTest::newRow("ping --tcp") << QStringList{"ping", "-c", "2", "-n", "--tcp", "80", target}
                                    << "PING; 2 sent, 2 received, 0% lost; round trip min/avg/max/mdev = #/#/#/# ms";
        QTest::newRow("trace --udp") << QStringList{"trace", "-n", "--udp", "33434", target}
                                     << "TRACE; Total hop count: " + QString::number(lab::TargetHops);
        QTest::newRow("trace --tcp, IPv6") << QStringList{"trace", "-n", "--tcp", "443", q(lab::V6TargetIp)}
                                           << "TRACE; Total hop count: " + QString::number(lab::TargetHops);
    }
    void probesNeedNoRights()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, last);
        const CliResult r = runCli(args, 30000);
        QVERIFY(r.finished);
        QVERIFY2(r.err.isEmpty(), r.err.constData());
        QCOMPARE(r.status, 0);
        QVERIFY2(!r.lines.contains("PING; Unable to get ping handle"), r.out.constData());
        QCOMPARE(masked(r.lines.value(r.lines.size() - 1)), last);
    }

    // As iputils: below 2 ms between requests only for root. 2 ms itself is taken, and then
    // fails for want of a socket, as any ping here does.
    void interval()
    {
        const CliResult fast = runCli({"ping", "-i", "1", q(lab::TargetIp)}, 10000);
        QCOMPARE(fast.status, 2);
        QVERIFY(fast.out.isEmpty());
        const QStringList err = splitLines(fast.err);
        QCOMPARE(err.size(), 1);
        QVERIFY2(err[0].startsWith("quillomat-cli: -i"), qPrintable(err[0]));
        const CliResult allowed = runCli({"ping", "-i", "2", q(lab::TargetIp)}, 10000);
        QCOMPARE(allowed.status, 2);
        QVERIFY(allowed.err.isEmpty());
        QVERIFY2(allowed.lines.contains("PING; Unable to get ping handle"), allowed.out.constData());
    }
};

// Drops root before anything else runs: the test is about a user without ICMP rights.
int main(int argc, char** argv)
{
    if (!lab::dropRootToNobody())
        return 1;
    QApplication app(argc, argv);
    TestCliNoIcmp test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cli_no_icmp.moc"
