// The scanner as a monitor in the real main window, against the lab (inside the client
// namespace): a range from the Scan Range dialog (bad ones refused in the dialog), rows of a
// scan put into the host book, and a host that goes down and comes back: its lines, its
// "Down since" and the desktop notifications, as a real notification daemon (dunst, on a
// private session bus under Xvfb) receives them, read with dbus-monitor.
#include <QtTest>

#include "app/desktop_notifier.h"
#include "app/window_runs.h"
#include "history/scan_history.h"
#include "echo/ping.h"
#include "hosts_fixture.h"
#include "platform/widgets/log_view.h"
#include "platform/widgets/rtt_chart.h"
#include "tests/commands/target_addresses.h"

#include <QAction>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTimer>
#include <QToolButton>

#include <memory>

class TestScannerMonitorLab : public QObject {
    Q_OBJECT
    HostsFixture fx;
    // The private desktop: X server, session bus, notification daemon, and the bus's monitor.
    QTemporaryDir desk;
    std::unique_ptr<QProcess> xvfb, bus, daemon, monitor;
    QByteArray monitored;
    QString missing; // why there is no private desktop

    QStringList lines() const { return fx.logLines(); }

    void startWith(const QList<std::pair<QString, QString>>& book)
    {
        fx.createWithBook(book);
        fx.load();
    }

    QDialog* rangeDialog() const { return fx.form->findChild<QDialog*>(QStringLiteral("dlg_scanrange")); }
    // Types text into the dialog (opening it first) and presses OK.
    void enterRange(const QString& text)
    {
        if (!rangeDialog())
            fx.form->mm_scanrange->trigger();
        QDialog* dialog = rangeDialog();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->windowModality(), Qt::WindowModal);
        auto* field = dialog->findChild<QPlainTextEdit*>(QStringLiteral("range_text"));
        QVERIFY(field);
        field->setPlainText(text);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    }
    void waitForPass(int k)
    {
        const commands::ScannerRun& scan = fx.form->runs().scanner;
        QTRY_VERIFY_WITH_TIMEOUT(scan.pass() >= k && !scan.passRunning(), 15000);
    }

    static std::unique_ptr<QProcess> start(const QString& program, const QStringList& args,
                                           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(env);
        p->start(program, args);
        if (!p->waitForStarted(5000))
            return nullptr;
        return p;
    }
    static void stop(std::unique_ptr<QProcess>& p)
    {
        if (!p)
            return;
        p->terminate();
        if (!p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(3000);
        }
        p.reset();
    }

private slots:
    // The private desktop comes first: the window's session bus is the one the process
    // first connects to.
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "dbus-daemon", "dbus-monitor", "dunst"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                missing += QLatin1String(tool) + QLatin1Char(' ');
        if (!missing.isEmpty())
            return;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // -displayfd: the first free display, written once it listens.
        xvfb = start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"});
        bus = start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        QVERIFY(xvfb && bus);
        QVERIFY(xvfb->waitForReadyRead(10000));
        const QString display = QLatin1Char(':') + QString::fromUtf8(xvfb->readLine()).trimmed();
        QVERIFY(bus->waitForReadyRead(5000));
        const QString address = QString::fromUtf8(bus->readLine()).trimmed();
        QVERIFY(!address.isEmpty());
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);
        env.insert(QStringLiteral("DISPLAY"), display);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), desk.path()); // no user configuration
        monitor = start(QStringLiteral("dbus-monitor"),
                        {"--address", address, "interface='org.freedesktop.Notifications'"}, env);
        QVERIFY(monitor);
        connect(monitor.get(), &QProcess::readyReadStandardOutput, this,
                [this] { monitored += monitor->readAllStandardOutput(); });
        // The daemon may need a moment for the X server: started again until it owns its name.
        QDBusConnection probe = QDBusConnection::connectToBus(address, QStringLiteral("probe"));
        const QString service = QStringLiteral("org.freedesktop.Notifications");
        for (int attempt = 0; attempt < 20 && !probe.interface()->isServiceRegistered(service); ++attempt) {
            if (!daemon || daemon->state() == QProcess::NotRunning)
                daemon = start(QStringLiteral("dunst"), {}, env);
            QTest::qWait(250);
        }
        QVERIFY2(probe.interface()->isServiceRegistered(service), "dunst did not take the notification service");
        QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
    }
    void cleanupTestCase()
    {
        for (auto* p : {&monitor, &daemon, &bus, &xvfb})
            stop(*p);
    }
    void cleanup() { fx.destroy(); }

    // Bad ranges are said in the dialog, which stays open and starts nothing; a /24 of the
    // half-silent subnet: a row for each of .1 to .254 (network and broadcast address left
    // out), the lower half answering, the upper half silent, the scanner's columns shown.
    void rangeFromDialog()
    {
        startWith({});
        fx.form->scanner->SetTimeout(800);
        for (const QString bad : {"10.201.51.50-10.201.51.1", "10.201.51.1-2001:db8::1", "10.0.0.0/8", "", "no$such"}) {
            enterRange(bad);
            QDialog* dialog = rangeDialog();
            QVERIFY2(dialog && dialog->isVisible(), qPrintable(bad));
            auto* message = dialog->findChild<QLabel*>(QStringLiteral("range_message"));
            QVERIFY(message && message->isVisible() && !message->text().isEmpty());
            QCOMPARE(fx.stats()->topLevelItemCount(), 0);
            QVERIFY(!fx.form->runs().scanner.underWay());
        }
        enterRange(QStringLiteral("10.201.51.0/24"));
        QTRY_VERIFY(!rangeDialog()); // closed (and deleted) once the scan started
        QCOMPARE(fx.stats()->topLevelItemCount(), 254);
        QCOMPARE(fx.row(0)->text(2), QStringLiteral("10.201.51.1"));
        QCOMPARE(fx.row(253)->text(2), QStringLiteral("10.201.51.254"));
        QVERIFY(!fx.stats()->isColumnHidden(commands::colDownSince));
        QCOMPARE(fx.stats()->headerItem()->text(commands::colDownSince), QStringLiteral("Down since"));
        waitForPass(1);
        for (int i = 0; i < 254; ++i)
            QVERIFY2(fx.lit(i) == (i < 127), qPrintable(fx.row(i)->text(2)));
        QCOMPARE(fx.row(5)->text(commands::colAvailability), QStringLiteral("100%"));
        QCOMPARE(fx.row(200)->text(commands::colAvailability), QStringLiteral("0%"));
        QVERIFY(lines().contains(QStringLiteral("SCANNER; Starting Quillomat! Scanner.")));
        // The dialog offers the last range again.
        fx.form->mm_scanrange->trigger();
        QCOMPARE(rangeDialog()->findChild<QPlainTextEdit*>(QStringLiteral("range_text"))->toPlainText(),
                 QStringLiteral("10.201.51.0/24"));
        rangeDialog()->reject();
        fx.form->b_stoptcp->click();
        QVERIFY(fx.errors.isEmpty());
    }

    // Selected rows go into the host book in one step as standard hosts, under the name
    // they were scanned by or their address; a name the book holds already is left alone.
    void rowsIntoHostBook()
    {
        startWith({{QStringLiteral("10.201.51.2"), QStringLiteral("10.9.9.9")}});
        fx.form->scanner->SetTimeout(800);
        enterRange(QStringLiteral("10.201.51.1-10.201.51.3 ") + QString::fromUtf8(lab::TargetName.data()));
        QTRY_VERIFY(!rangeDialog());
        QCOMPARE(fx.stats()->topLevelItemCount(), 4);
        QTRY_COMPARE(fx.row(3)->text(2), QString::fromUtf8(lab::TargetIp.data())); // the name resolved
        for (int i = 0; i < 4; ++i)
            fx.row(i)->setSelected(true);
        fx.form->pm_statsaddhosts->trigger();
        QVERIFY(fx.settled());
        QTRY_VERIFY(fx.item(QStringLiteral("10.201.51.3")));
        const QString name = QString::fromUtf8(lab::TargetName.data());
        QVERIFY(fx.item(QStringLiteral("10.201.51.1")));
        QVERIFY(fx.item(name));
        QCOMPARE(fx.item(name)->text(1), name); // kept by its name, resolved again when used
        QCOMPARE(fx.item(QStringLiteral("10.201.51.2"))->text(1), QStringLiteral("10.9.9.9")); // left alone
        QVERIFY(lines().contains(QStringLiteral("HOSTS; 3 hosts added to the host book")));
        QVERIFY(lines().contains(QStringLiteral("HOSTS; Already in the host book, left as they are: 10.201.51.2")));
        fx.form->b_stoptcp->click();
        QVERIFY(fx.errors.isEmpty());
    }

    // The passes of a scan are in the history after a restart: the host's last hour shows
    // them in the history window (opened from the list's context menu), and its export
    // writes them as CSV.
    void historyAfterRestart()
    {
        const QString target = QString::fromUtf8(lab::TargetIp.data());
        startWith({{QStringLiteral("t"), target}});
        fx.pane()->selectAll();
        fx.form->timer_scanner->setInterval(300);
        fx.form->pm_pingscannerClick();
        waitForPass(3);
        fx.form->b_stoptcp->click();
        fx.destroy(); // the window closes; what it recorded is written as it goes
        fx.create();
        fx.load();
        fx.pane()->selectAll();
        fx.form->pm_pingscannerClick(); // a row to ask about; its first pass comes later
        fx.stats()->topLevelItem(0)->setSelected(true);
        fx.form->findChild<QAction*>(QStringLiteral("pm_historyhour"))->trigger();
        auto* dialog = fx.form->findChild<QDialog*>(QStringLiteral("dlg_history"));
        QVERIFY(dialog);
        auto* status = dialog->findChild<QLabel*>(QStringLiteral("history_status"));
        QTRY_VERIFY_WITH_TIMEOUT(status->text().contains(QStringLiteral("passes")), 10000);
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d+) passes, (\\d+) answered$")).match(status->text());
        QVERIFY2(m.hasMatch(), qPrintable(status->text()));
        const int passes = m.captured(1).toInt();
        QVERIFY2(passes >= 3, qPrintable(status->text()));
        QCOMPARE(m.captured(2).toInt(), passes);
        const auto* chart = dialog->findChild<TRttChart*>(QStringLiteral("history_chart"));
        QCOMPARE(chart->seriesCount(), 1);
        QCOMPARE(int(chart->series(0).answered), passes);

        auto* exportButton = dialog->findChild<QPushButton*>(QStringLiteral("history_export"));
        QVERIFY(exportButton->isEnabled());
        exportButton->click();
        auto* files = dialog->findChild<QFileDialog*>();
        QVERIFY(files);
        const QString csv = fx.dir.filePath(QStringLiteral("history.csv"));
        emit files->fileSelected(csv);
        files->close();
        QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith(QStringLiteral("Exported to")), 10000);
        QFile file(csv);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList rows = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rows.first(), QStringLiteral("time,address,answered,rtt_ms"));
        QCOMPARE(rows.size(), passes + 1);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT[0-9:.]+Z,") +
                                    QRegularExpression::escape(target) + QStringLiteral(",1,\\d+\\.\\d{3}$"))
                     .match(rows[1])
                     .hasMatch(),
                 qPrintable(rows[1]));
        fx.form->b_stoptcp->click();
        QVERIFY(fx.errors.isEmpty());
    }

    // Scanner Settings: both values used at once and read again by the next window.
    void settingsKept()
    {
        startWith({});
        QCOMPARE(fx.form->ScannerDownAfter, 2);
        QCOMPARE(fx.form->scan_history->keepDays(), 7);
        fx.form->mm_scannersettings->trigger();
        auto* dialog = fx.form->findChild<QDialog*>(QStringLiteral("dlg_scannersettings"));
        QVERIFY(dialog && dialog->isVisible());
        dialog->findChild<QSpinBox*>(QStringLiteral("down_after"))->setValue(3);
        dialog->findChild<QSpinBox*>(QStringLiteral("history_days"))->setValue(30);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        QCOMPARE(fx.form->ScannerDownAfter, 3);
        QCOMPARE(fx.form->scan_history->keepDays(), 30);
        QVERIFY(fx.settled());
        fx.destroy();
        fx.create();
        fx.load();
        QTRY_COMPARE(fx.form->ScannerDownAfter, 3);
        QTRY_COMPARE(fx.form->scan_history->keepDays(), 30);
        QVERIFY(fx.errors.isEmpty());
    }

    // A host that answers, falls silent for two passes and answers again.
    void downAndUpNotified()
    {
        if (!missing.isEmpty())
            QSKIP(qPrintable("no private desktop: " + missing));
        TargetAddresses host(220, 1);
        QVERIFY(host.setAll(true));
        startWith({{QStringLiteral("flaky"), host.at(0)}});
        fx.pane()->selectAll();
        fx.form->scanner->SetTimeout(800);
        fx.form->timer_scanner->setInterval(1000);
        QSignalSpy delivered(fx.form->notifier, &TDesktopNotifier::delivered);
        QSignalSpy fellBack(fx.form->notifier, &TDesktopNotifier::fellBack);
        fx.form->pm_pingscannerClick();
        QTRY_VERIFY_WITH_TIMEOUT(fx.form->runs().scanner.pass() >= 1 && fx.lit(0), 10000);
        QCOMPARE(host.set(host.at(0), false), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!lines().filter(QStringLiteral("SCANNER; flaky stopped answering at ")).isEmpty(), 15000);
        const QString since = fx.row(0)->text(commands::colDownSince);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d$")).match(since).hasMatch(), qPrintable(since));
        QCOMPARE(lines().filter(QStringLiteral("SCANNER; flaky stopped answering at ")),
                 QStringList{QStringLiteral("SCANNER; flaky stopped answering at ") + since});
        QCOMPARE(host.set(host.at(0), true), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!lines().filter(QStringLiteral("SCANNER; flaky answers again after ")).isEmpty(), 15000);
        QCOMPARE(fx.row(0)->text(commands::colDownSince), QString());
        // Both taken by the daemon (it answered each call with an id), none fell back.
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, 10000);
        QCOMPARE(fellBack.size(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(monitored.contains("answers again after"), 5000);
        QVERIFY(monitored.contains("member=Notify"));
        QVERIFY(monitored.contains("string \"Host stopped answering\""));
        QVERIFY(monitored.contains("flaky stopped answering at " + since.toUtf8()));
        QVERIFY(monitored.contains("string \"Host answers again\""));
        fx.form->b_stoptcp->click();
        QVERIFY(fx.errors.isEmpty());
    }
};

QTEST_MAIN(TestScannerMonitorLab)
#include "test_scanner_monitor_lab.moc"
