// quillomat-cli ports against listeners on the lab's target and the drop host: its lines, its
// --json rows, its exit statuses, and bad port lists refused before anything starts.
#include "cli_fixture.h"
#include "tests/ports/port_peers.h"

#include <QJsonArray>

class TestCliPorts : public QObject {
    Q_OBJECT
    testpeer::PortListeners listeners;
    const QString Target = q(lab::TargetIp);

private slots:
    void initTestCase()
    {
        const QString why = listeners.start({21, 80});
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { listeners.stop(); }

    void lines()
    {
        const CliResult r = runCli({"ports", "-p", "80,22,21", "-W", "2000", q(lab::TargetName)});
        QCOMPARE(r.status, 0);
        QVERIFY2(r.lines.size() == 5, r.out.constData());
        QCOMPARE(r.lines[0], "PORTS; Port scan of " + q(lab::TargetName) + ": 3 TCP ports, time-out 2000 ms");
        QVERIFY(r.lines[1].startsWith("PORTS; Scanning " + Target + " (" + q(lab::TargetName) + "), up to "));
        QStringList open = r.lines.mid(2, 2);
        open.sort();
        QVERIFY2(open[0].startsWith("PORTS; 21/tcp open (ftp) in ") && open[1].startsWith("PORTS; 80/tcp open (http) in "),
                 r.out.constData());
        QVERIFY2(QRegularExpression("^PORTS; 2 open, 1 closed, 0 filtered in \\d+\\.\\d\\d s$").match(r.lines[4]).hasMatch(),
                 r.out.constData());
    }

    void json()
    {
        const CliResult r = runCli({"--json", "ports", "-p", "7,22,80", "-W", "500", "-6", q(lab::V6DropName)});
        QCOMPARE(r.status, 1); // nothing open
        QCOMPARE(r.lines.size(), 4);
        const QString v6 = q(lab::V6DropIp);
        const QStringList expected[] = {{"7", "filtered", "echo", ""}, {"22", "closed", "ssh", "t"},
                                        {"80", "filtered", "http", ""}};
        for (int i = 0; i < 3; ++i) {
            const QJsonObject o = QJsonDocument::fromJson(r.lines[i].toUtf8()).object();
            QCOMPARE(o.value("row").toInt(), i + 1);
            QCOMPARE(o.value("port").toString(), expected[i][0]);
            QCOMPARE(o.value("state").toString(), expected[i][1]);
            QCOMPARE(o.value("service").toString(), expected[i][2]);
            QCOMPARE(o.value("time").toString().isEmpty(), expected[i][3].isEmpty());
            QCOMPARE(o.value("address").toString(), v6);
            QCOMPARE(o.value("open").toBool(), false);
        }
        const QJsonObject summary = QJsonDocument::fromJson(r.lines[3].toUtf8()).object();
        QCOMPARE(summary.value("command").toString(), "ports");
        QCOMPARE(summary.value("status").toInt(), 1);
        QVERIFY(summary.value("lines").toArray().last().toString().startsWith("PORTS; 0 open, 1 closed, 2 filtered in "));
    }

    void unknownName()
    {
        const CliResult r = runCli({"ports", "-p", "80", q(lab::UnknownName)});
        QCOMPARE(r.status, 1);
        QCOMPARE(r.lines.last(), "PORTS; Unable to resolve " + q(lab::UnknownName) + " (no such name)");
    }

    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << QStringList{"ports", "-p", "22,ssh", Target} << "-p: 'ssh' in Ports is not a port number";
        QTest::newRow("port 0") << QStringList{"ports", "-p", "0", Target} << "-p: '0' in Ports is out of range";
        QTest::newRow("port 65536") << QStringList{"ports", "-p", "65536", Target} << "-p: '65536' in Ports is out of range";
        QTest::newRow("backwards") << QStringList{"ports", "-p", "443-80", Target} << "-p: '443-80' in Ports is backwards";
        QTest::newRow("too many") << QStringList{"ports", "-p", "1-65535,22", Target}
                                  << "-p: Ports names more than 65535 ports in all";
        QTest::newRow("time-out 0") << QStringList{"ports", "-W", "0", Target} << "-W: '0' is not a valid Timeout";
        QTest::newRow("no host") << QStringList{"ports", "-p", "22"} << "ports: no target given";
        QTest::newRow("list missing") << QStringList{"ports", Target, "-p"} << "-p: a value is missing";
    }
    void badUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        const CliResult r = runCli(args, 10000);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        const QStringList err = splitLines(r.err);
        QCOMPARE(err.size(), 1);
        QVERIFY2(err[0].startsWith("quillomat-cli: " + message), qPrintable(err[0]));
    }
};

QUILLOMAT_APP_TEST_MAIN(TestCliPorts)
#include "test_cli_ports.moc"
