// Ping, trace and scanner where no echo socket can be had: run in the lab's namespace whose
// ping_group_range admits no group, as an unprivileged user (no raw sockets either). Each
// writes the failure and what to do about it, and ends cleanly: no error box, tools enabled,
// stop disabled.
#include "commands_fixture.h"
#include "tests/lab/drop_root.h"

#include <QTimer>


class TestNoSocket : public QObject {
    Q_OBJECT
    CommandsFixture fx;

    void checkFailure(const QString& tag, qsizetype at)
    {
        const QStringList lines = fx.lines();
        QCOMPARE(lines.value(at), tag + "Unable to get ping handle");
        const QString remedy = lines.value(at + 1);
        QVERIFY2(remedy.startsWith(tag), qPrintable(remedy));
        // Both ways out, the second naming this very program.
        QVERIFY2(remedy.contains("net.ipv4.ping_group_range"), qPrintable(remedy));
        QVERIFY2(remedy.contains("setcap cap_net_raw+ep " + QCoreApplication::applicationFilePath()), qPrintable(remedy));
        QCOMPARE(lines.size(), at + 2); // nothing after it
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.form->b_ping->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

private slots:
    void initTestCase()
    {
        if (geteuid() == 0)
            QSKIP("still root: the privileges could not be dropped");
    }
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void ping()
    {
        const QString target = q(lab::TargetIp);
        fx.run(fx.form->b_ping, target);
        QTRY_COMPARE(fx.lines().size(), 4);
        QTest::qWait(100);
        QCOMPARE(fx.lines().mid(0, 2), (QStringList{"PING; Attempting resolution of " + target,
                                                   "PING; " + target + " resolved to: " + target}));
        checkFailure("PING; ", 2);
        QCOMPARE(fx.rowCount(), 0);
    }

    void trace()
    {
        const QString target = q(lab::TargetIp);
        fx.run(fx.form->b_trace, target);
        QTRY_COMPARE(fx.lines().size(), 3);
        QTest::qWait(100);
        QCOMPARE(fx.lines().value(0), "TRACE; " + target + " resolved to: " + target);
        checkFailure("TRACE; ", 1);
        QCOMPARE(fx.rowCount(), 0);
    }

    void scanner()
    {
        fx.form->host->setText("x");
        auto* host = new QTreeWidgetItem(fx.form->hosts, QStringList{"t", q(lab::TargetIp)});
        host->setSelected(true);
        fx.form->pm_pingscannerClick();
        QVERIFY(fx.form->ScannerActive());
        // The first pass, at the first tick, finds no socket.
        QTRY_VERIFY_WITH_TIMEOUT(!fx.form->ScannerActive(), 5000);
        QCOMPARE(fx.lines().value(0), QStringLiteral("SCANNER; Starting Quillomat! Scanner."));
        checkFailure("SCANNER; ", 1);
        QCOMPARE(fx.rowCount(), 1);
        QCOMPARE(fx.row(0)[4], QStringLiteral("START"));
    }
};

// Drops root before anything else runs: the test is about a user without ICMP rights.
int main(int argc, char** argv)
{
    if (!lab::dropRootToNobody())
        return 1;
    QApplication app(argc, argv);
    TestNoSocket test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_no_socket.moc"
