// The port scan in the real main window against listeners on the lab's target: Tools > Port
// Scan, the Ports field, the rows under the port scan's headers, the summary line, File >
// Export of the rows, bad fields, a newer command taking the list, and a double click on an
// open web port.
#include "commands_fixture.h"
#include "tests/ports/port_peers.h"

#include "app/window_runs.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTabWidget>
#include <QTemporaryDir>

class TestPorts : public QObject {
    Q_OBJECT
    CommandsFixture fx;
    testpeer::PortListeners listeners;

    bool scanned(const QString& host, const QString& ports, const QString& timeout = QStringLiteral("2000"))
    {
        fx.form->host->setText(host);
        fx.form->ports->setText(ports);
        fx.form->timeout->setText(timeout);
        fx.form->mm_portscan->trigger();
        return QTest::qWaitFor([this] { return !fx.form->runs().ports.underWay(); }, 30000);
    }
    QStringList header() const
    {
        QStringList h;
        for (int c = 0; c < 6; ++c)
            h << fx.form->stats->headerItem()->text(c);
        return h;
    }

private slots:
    void initTestCase()
    {
        const QString why = listeners.start({80, 8080, 21});
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { listeners.stop(); }
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void menuRowsAndSummary()
    {
        QVERIFY(fx.form->mm_tools->actions().contains(fx.form->mm_portscan));
        QCOMPARE(fx.form->mm_portscan->text(), QString("P&ort Scan"));
        QVERIFY(scanned(q(lab::TargetIp), QStringLiteral("22, 21,8080,80,23")));
        QVERIFY(fx.errors.isEmpty());
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atPorts));
        QCOMPARE(header(), (QStringList{"?", "Port", "State", "Service", "Time (ms)", "IP Address"}));
        QCOMPARE(fx.rowCount(), 5);
        const QStringList expected[] = {{"!", "21", "open", "ftp"},
                                        {"!", "80", "open", "http"},
                                        {"!", "8080", "open", "http-alt"},
                                        {".", "22", "closed", "ssh"},
                                        {".", "23", "closed", "telnet"}};
        for (int i = 0; i < 5; ++i) {
            const QStringList row = fx.row(i);
            QCOMPARE(row.mid(0, 4), expected[i]);
            QCOMPARE(row[5], q(lab::TargetIp));
            QVERIFY(fx.rowHasImage(i, i < 3 ? TImageList::imgAnswered : TImageList::imgNotAnswered));
        }
        const QStringList lines = fx.lines();
        QVERIFY2(lines.first() == "PORTS; Port scan of " + q(lab::TargetIp) + ": 5 TCP ports, time-out 2000 ms",
                 qPrintable(lines.join('\n')));
        QVERIFY2(QRegularExpression("^PORTS; 3 open, 2 closed, 0 filtered in \\d+\\.\\d\\d s$").match(lines.last()).hasMatch(),
                 qPrintable(lines.join('\n')));
        QVERIFY(fx.form->b_stoptcp->isEnabled() == false);

        // File > Export writes the rows as the list shows them.
        QTemporaryDir dir;
        const QString file = dir.filePath("ports.csv");
        fx.form->exportTo(file, QStringLiteral("Statistics as CSV (*.csv)"));
        QTRY_VERIFY_WITH_TIMEOUT(fx.lines().last().startsWith("EXPORT; 5 rows written"), 10000);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString csv = QString::fromUtf8(f.readAll());
        QVERIFY2(csv.contains("Port,State,Service,Time (ms),IP Address"), qPrintable(csv));
        QVERIFY2(csv.contains(",80,open,http,"), qPrintable(csv));
        QVERIFY2(csv.contains(",23,closed,telnet,"), qPrintable(csv));
        QVERIFY2(csv.indexOf(",8080,open,") < csv.indexOf(",22,closed,"), qPrintable(csv));
    }

    // Bad fields: one message naming the field, nothing started, the list left as it was.
    void badFields_data()
    {
        QTest::addColumn<QString>("ports");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << "22,http" << "2000" << "'http' in Ports is not a port number";
        QTest::newRow("out of range") << "65536" << "2000" << "'65536' in Ports is out of range";
        QTest::newRow("backwards") << "90-80" << "2000" << "'90-80' in Ports is backwards";
        QTest::newRow("too many") << "1-65535,1" << "2000" << "Ports names more than 65535 ports in all";
        QTest::newRow("time-out 0") << "22" << "0" << "'0' is not a valid Timeout";
    }
    void badFields()
    {
        QFETCH(QString, ports);
        QFETCH(QString, timeout);
        QFETCH(QString, message);
        fx.form->host->setText(q(lab::TargetIp));
        fx.form->ports->setText(ports);
        fx.form->timeout->setText(timeout);
        fx.form->mm_portscan->trigger();
        QCOMPARE(fx.errors.size(), 1);
        QVERIFY2(fx.errors.first().startsWith(message), qPrintable(fx.errors.first()));
        QVERIFY(!fx.form->runs().ports.underWay());
        QVERIFY(fx.lines().filter("PORTS; ").isEmpty());
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
    }

    // A ping takes the list from a scan under way: its line, and the list's own headers back.
    void aPingEndsTheScan()
    {
        fx.form->host->setText(q(lab::DropIp));
        fx.form->ports->setText(QStringLiteral("7,13"));
        fx.form->timeout->setText(QStringLiteral("20000"));
        fx.form->mm_portscan->trigger();
        QVERIFY(fx.form->runs().ports.underWay());
        QTRY_VERIFY(fx.form->b_stoptcp->isEnabled());
        fx.form->timeout->setText(QStringLiteral("1000"));
        fx.form->packets->setText(QStringLiteral("1"));
        fx.form->b_pingClick();
        QVERIFY(!fx.form->runs().ports.underWay());
        QVERIFY2(fx.lines().contains("PORTS; Port scan of " + q(lab::DropIp) + " ended: a ping was started"),
                 qPrintable(fx.lines().join('\n')));
        QCOMPARE(header(), (QStringList{"?", "#", "IP Address", "Hostname", "Time (ms)", "Percent"}));
        QTRY_VERIFY_WITH_TIMEOUT(!fx.form->runs().ping.underWay(), 10000);
    }

    // Stop ends a scan whose attempts wait for a long time-out at once.
    void stop()
    {
        fx.form->host->setText(q(lab::DropIp));
        fx.form->ports->setText(QStringLiteral("1-100"));
        fx.form->timeout->setText(QStringLiteral("30000"));
        fx.form->mm_portscan->trigger();
        QTRY_VERIFY(fx.form->runs().ports.results().size() >= 90); // all but the five dropped
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        fx.form->b_stoptcp->click();
        QTRY_VERIFY_WITH_TIMEOUT(!fx.form->runs().ports.underWay(), 1000);
        QVERIFY(fx.lines().contains("PORTS; Cancelled!"));
        QVERIFY2(fx.lines().last().endsWith("(5 not scanned)"), qPrintable(fx.lines().last()));
        QCOMPARE(fx.rowCount(), 95);
    }

    // Only an open web port opens: by number or by its service's name, either family.
    void webPortUrl_data()
    {
        QTest::addColumn<QStringList>("row");
        QTest::addColumn<QString>("url");
        const QString ip = q(lab::TargetIp);
        QTest::newRow("80") << QStringList{"!", "80", "open", "http", "1.00", ip} << "http://" + ip + "/";
        QTest::newRow("8080") << QStringList{"!", "8080", "open", "http-alt", "1.00", ip} << "http://" + ip + ":8080/";
        QTest::newRow("443") << QStringList{"!", "443", "open", "https", "1.00", ip} << "https://" + ip + "/";
        QTest::newRow("8443") << QStringList{"!", "8443", "open", "", "1.00", ip} << "https://" + ip + ":8443/";
        QTest::newRow("named http") << QStringList{"!", "8000", "open", "http", "1.00", ip} << "http://" + ip + ":8000/";
        QTest::newRow("IPv6") << QStringList{"!", "80", "open", "http", "1.00", "2001:db8::1"} << "http://[2001:db8::1]/";
        QTest::newRow("closed") << QStringList{".", "80", "closed", "http", "1.00", ip} << "";
        QTest::newRow("not web") << QStringList{"!", "21", "open", "ftp", "1.00", ip} << "";
    }
    void webPortUrl()
    {
        QFETCH(QStringList, row);
        QFETCH(QString, url);
        QVERIFY(scanned(q(lab::TargetIp), QStringLiteral("21"))); // the list is the port scan's
        QTreeWidgetItem item(row);
        QCOMPARE(fx.form->webUrlOfPortRow(&item), url);
    }

    void doubleClickOpensAWebPort()
    {
        QVERIFY(scanned(q(lab::V6TargetIp), QStringLiteral("21,80")));
        QCOMPARE(fx.row(0).mid(1, 3), (QStringList{"21", "open", "ftp"}));
        QCOMPARE(fx.row(1).mid(1, 3), (QStringList{"80", "open", "http"}));
        const QString before = fx.form->weburl->text();
        emit fx.form->stats->itemDoubleClicked(fx.form->stats->topLevelItem(0), 1); // ftp: nothing
        QCOMPARE(fx.form->weburl->text(), before);
        QCOMPARE(fx.form->page_control->currentWidget(), fx.form->ts_ping);
        emit fx.form->stats->itemDoubleClicked(fx.form->stats->topLevelItem(1), 1);
        QCOMPARE(fx.form->page_control->currentWidget(), fx.form->ts_web);
        QCOMPARE(fx.form->weburl->text(), "http://[" + q(lab::V6TargetIp) + "]/");
        QVERIFY(fx.form->web_browser);
        QVERIFY(fx.errors.isEmpty());
    }
};

QUILLOMAT_APP_TEST_MAIN(TestPorts)
#include "test_ports.moc"
