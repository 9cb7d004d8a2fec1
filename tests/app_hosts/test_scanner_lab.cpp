#include <QtTest>

#include "echo/ping.h"
#include "hosts_fixture.h"
#include "platform/hires_timer.h"
#include "platform/widgets/log_view.h"
#include "tests/lab/lab_hosts.h"

#include <QApplication>
#include <QLineEdit>
#include <QToolButton>

#include <atomic>
#include <chrono>

// The scanner against the lab's hosts (run inside the client namespace). Only lab addresses
// and names are pinged.
class TestScannerLab : public QObject {
    Q_OBJECT
    HostsFixture fx;
    std::atomic<int> requests{0};

    static QString s(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }
    QTreeWidget* stats() const { return fx.form->stats; }
    QTreeWidgetItem* row(int i) const { return stats()->topLevelItem(i); }
    bool lit(int i) const
    {
        return row(i)->icon(0).cacheKey() == fx.form->image_hosts->icon(TImageList::imgAnswered).cacheKey();
    }
    bool answered(int i) const { return row(i)->text(4) != "START" && lit(i); }

    // A window over a book of the given hosts (name, address), all selected.
    void startWith(const QList<std::pair<QString, QString>>& book)
    {
        fx.freshStore();
        for (const auto& [name, address] : book)
            fx.put(name, "1", address);
        fx.create();
        requests = 0;
        fx.form->scanner->SetOnEchoRequest([this](QObject*) { ++requests; });
        fx.load();
        fx.pane()->selectAll();
    }

private slots:
    void cleanup() { fx.destroy(); }

    void passesMarkEveryAnsweringHost()
    {
        startWith({{"a target", s(lab::TargetIp)},
                   {"b same address", s(lab::TargetIp)},
                   {"c dropping", s(lab::DropIp)},
                   {"d unknown", s(lab::UnknownName)},
                   {"e by name", s(lab::TargetName)},
                   {"f subnet", s(lab::SubnetPrefix) + "7"}});
        fx.form->host->setText("x"); // tools enabled, so their disabling shows
        fx.form->pm_pingscannerClick();

        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atScanner));
        QVERIFY(!fx.form->b_ping->isEnabled());
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.form->ScannerActive);
        const QString last = fx.form->info->lineAt(fx.form->info->lineCount() - 1);
        QCOMPARE(last, QString("SCANNER; Starting Quillomat! Scanner."));
        QCOMPARE(stats()->topLevelItemCount(), 6);
        const QStringList addresses{s(lab::TargetIp), s(lab::TargetIp), s(lab::DropIp), "255.255.255.255",
                                    s(lab::TargetIp), s(lab::SubnetPrefix) + "7"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(row(i)->text(2), addresses[i]);
            QCOMPARE(row(i)->text(4), QString("START"));
            QCOMPARE(row(i)->text(5), QString("START"));
            QVERIFY(!lit(i));
        }
        QCOMPARE(row(1)->text(3), QString("b same address"));
        // No pass before the first interval.
        QCOMPARE(requests.load(), 0);

        // The first pass answers: the dropping host holds it for 5 s after that.
        QTRY_VERIFY_WITH_TIMEOUT(answered(0) && answered(1) && answered(4) && answered(5), 9000);
        const QString time = fx.form->TimeStampText("time");
        QVERIFY(row(0)->text(4).size() == 8 && row(0)->text(5).size() == 10);
        Q_UNUSED(time);
        // Never answered: unlit and "START". The unknown name is never pinged at all.
        QTRY_VERIFY_WITH_TIMEOUT(requests.load() >= 5, 9000);
        QCOMPARE(row(2)->text(4), QString("START"));
        QCOMPARE(row(3)->text(4), QString("START"));
        QVERIFY(!lit(2) && !lit(3));

        // A later pass updates the time again.
        const QString firstDate = row(5)->text(5);
        fx.form->clock = [] { return QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)); };
        QTRY_COMPARE_WITH_TIMEOUT(row(5)->text(5), QString("02.03.2031"), 12000);
        QCOMPARE(row(5)->text(4), QString("04:05:06"));
        QCOMPARE(row(0)->text(5), QString("02.03.2031")); // same address: both rows change
        QCOMPARE(row(1)->text(5), QString("02.03.2031"));
        QVERIFY(firstDate != "02.03.2031");
        QVERIFY(fx.errors.isEmpty());
    }

    void stopAndRestart()
    {
        startWith({{"t", s(lab::TargetIp)}, {"u", s(lab::SubnetPrefix) + "1"}, {"v", s(lab::SubnetPrefix) + "2"}});
        fx.select({"t", "u"});
        fx.form->pm_pingscannerClick();
        QTRY_VERIFY_WITH_TIMEOUT(answered(0) && answered(1), 6000);

        fx.form->b_stoptcpClick();
        QVERIFY(!fx.form->ScannerActive);
        QVERIFY(fx.form->b_ping->isEnabled());
        QCOMPARE(fx.form->info->lineAt(fx.form->info->lineCount() - 1), QString("SCANNER; Cancelled!"));
        QVERIFY(fx.form->timer_scanner->Enabled()); // the timer goes on; its passes do nothing
        QTest::qWait(300); // a running pass of two answering hosts ends in far less
        const int count = requests;
        const auto ticks = fx.form->timer_scanner->TickCount();
        QTRY_VERIFY_WITH_TIMEOUT(fx.form->timer_scanner->TickCount() >= ticks + 2, 6000);
        QCOMPARE(requests.load(), count);
        QCOMPARE(stats()->topLevelItemCount(), 2); // the rows stay

        // Started again: the list is rebuilt from the current selection, passes resume.
        fx.select({"v"});
        fx.form->pm_pingscannerClick();
        QCOMPARE(stats()->topLevelItemCount(), 1);
        QCOMPARE(row(0)->text(2), s(lab::SubnetPrefix) + "2");
        QCOMPARE(row(0)->text(4), QString("START"));
        QTRY_VERIFY_WITH_TIMEOUT(answered(0), 4500);
    }

    void nothingSelectedScansNothing()
    {
        startWith({{"t", s(lab::TargetIp)}});
        fx.pane()->clearSelection();
        fx.form->pm_pingscannerClick();
        QCOMPARE(stats()->topLevelItemCount(), 0);
        QVERIFY(!fx.form->b_ping->isEnabled());
        const auto ticks = fx.form->timer_scanner->TickCount();
        QTRY_VERIFY_WITH_TIMEOUT(fx.form->timer_scanner->TickCount() > ticks, 5000);
        QCOMPARE(requests.load(), 0);
    }

    void rowsClearedDuringAPassAreSkipped()
    {
        startWith({{"a", s(lab::DropIp)}, {"b", s(lab::TargetIp)}});
        fx.form->pm_pingscannerClick();
        // The pass is waiting for the dropping host; another command clears the list.
        QTRY_VERIFY_WITH_TIMEOUT(requests.load() == 1, 5000);
        stats()->clear();
        auto* other = new QTreeWidgetItem(stats());
        other->setText(2, s(lab::TargetIp));
        QTest::qWait(5500);
        // The target's row went with the clear: it was never pinged in that pass.
        QCOMPARE(requests.load(), 1);
        QCOMPARE(other->text(4), QString());
    }

    // Closing the window while a pass waits for an answer neither hangs nor crashes.
    void closingDuringAPass_data()
    {
        QTest::addColumn<bool>("inPing");
        QTest::newRow("while a ping waits") << true;
        QTest::newRow("while a reply waits for the window") << false;
    }
    void closingDuringAPass()
    {
        QFETCH(bool, inPing);
        startWith({{"a", inPing ? s(lab::DropIp) : s(lab::TargetIp)},
                   {"b", inPing ? s(lab::DropIp) : s(lab::SubnetPrefix) + "3"}});
        fx.form->pm_pingscannerClick();
        if (inPing) {
            QTRY_VERIFY_WITH_TIMEOUT(requests.load() == 1, 5000);
        } else {
            // Both hosts answer at once, so the pass spends its time handing over to the main
            // thread: stop processing events once it is under way, and it is left waiting
            // for a window that is being destroyed.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (requests.load() == 0 && std::chrono::steady_clock::now() < deadline)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            QVERIFY(requests.load() >= 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        QElapsedTimer t;
        t.start();
        fx.destroy();
        QVERIFY2(t.elapsed() < 6000, qPrintable(QString::number(t.elapsed())));
        QCoreApplication::processEvents();
    }
};

QTEST_MAIN(TestScannerLab)
#include "test_scanner_lab.moc"
