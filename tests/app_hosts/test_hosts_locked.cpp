// The host book while another running copy holds its store's write lock: the window's thread
// goes on serving its timers and input throughout; what the store can't take within its busy
// time-out is reported with the message of a store that can't be written, and what it can
// take once the other copy is done is stored and listed.
#include <QtTest>

#include "../hostbook/store_faults.h"
#include "hostbook/form_pingadd.h"
#include "hosts_fixture.h"
#include "lateness_probe.h"
#include "platform/widgets/log_view.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QToolButton>

class TestHostsLocked : public QObject {
    Q_OBJECT
    HostsFixture fx;

    QStringList log() const
    {
        QStringList out;
        for (qsizetype i = 0; i < fx.form->info->lineCount(); ++i)
            out << fx.form->info->lineAt(i);
        return out;
    }

private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    void init()
    {
        fx.freshStore();
        fx.put("old", "1", "127.0.0.1");
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
    }
    void cleanup() { fx.destroy(); }

    void whileAnotherCopyHoldsTheStore_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("holdMs"); // -1: until released by the test
        QTest::addColumn<int>("busyMs");
        // Held past the busy time-out, the message is the one of a store that can't be
        // written; released in time, nothing is lost.
        for (const char* op : {"add", "delete", "prefer IPv6"}) {
            QTest::addRow("%s, released in time", op) << QString(op) << 400 << 5000;
            QTest::addRow("%s, held past the busy time-out", op) << QString(op) << -1 << 1000;
        }
    }
    void whileAnotherCopyHoldsTheStore()
    {
        QFETCH(QString, operation);
        QFETCH(int, holdMs);
        QFETCH(int, busyMs);
        const bool inTime = holdMs >= 0;
        fx.form->host_book->setBusyTimeout(busyMs);
        StoreHolder holder;
        QVERIFY(holder.hold(fx.store, holdMs));

        LatenessProbe probe;
        probe.start();
        QElapsedTimer waited;
        waited.start();
        if (operation == "add") {
            fx.form->host_addClick();
            form_pingadd->host_name->setText("New");
            form_pingadd->host_type->setCurrentIndex(0);
            form_pingadd->host_address->setText("127.0.0.9");
            form_pingadd->b_ok->click();
            // Open until the store has answered, its OK saying why it can't be pressed.
            QVERIFY(form_pingadd->isVisible());
            QVERIFY(!form_pingadd->b_ok->isEnabled());
            QCOMPARE(form_pingadd->b_ok->text(), Tform_pingadd::SavingCaption);
        } else if (operation == "delete") {
            fx.select({"old"});
            fx.form->host_deleteClick();
        } else {
            fx.form->mm_preferipv6->trigger();
            QVERIFY(fx.form->PreferIPv6); // in effect at once, whatever the store does
        }
        // Input goes on meanwhile: typed into the main window's address field (or, behind
        // the window-modal dialog, into the dialog).
        QLineEdit* field = operation == "add" ? form_pingadd->host_mail_user : fx.form->host;
        field->setFocus();
        QTest::keyClicks(field, "typed");
        QCOMPARE(field->text().right(5), QString("typed"));
        QVERIFY(fx.settled());
        probe.stop();
        const qint64 answeredAfter = waited.elapsed();
        qInfo("worst lateness of a %d ms timer: %.1f ms over %lld ms (%d ticks)", LatenessProbe::IntervalMs,
              probe.worstMs(), answeredAfter, probe.ticks());
        // A sanity bound only, for a busy machine: the figure itself is in the benchmark.
        QVERIFY2(probe.worstMs() < 500, qPrintable(QString::number(probe.worstMs())));
        if (!inTime)
            QVERIFY2(answeredAfter >= busyMs * 9 / 10, "the store answered before its busy time-out");

        const QString stored = "the host book's store " + fx.store + " can't be written (database is locked).";
        platform::TRegistry1632 values(fx.store);
        if (operation == "add") {
            if (inTime) {
                QVERIFY(fx.errors.isEmpty());
                QVERIFY(!form_pingadd->isVisible());
            } else {
                QCOMPARE(fx.errors, QStringList{"The host \"New\" was not stored: " + stored});
                QVERIFY(form_pingadd->isVisible());
                QVERIFY(form_pingadd->b_ok->isEnabled());
                QCOMPARE(form_pingadd->b_ok->text(), Tform_pingadd::OkCaption);
                QCOMPARE(form_pingadd->host_name->text(), QString("New"));
                QCOMPARE(fx.captions(), QStringList{"old"});
                // Once the other copy is done, the same showing stores it.
                QVERIFY(holder.release());
                fx.errors.clear();
                form_pingadd->b_ok->click();
                QVERIFY(fx.settled());
                QVERIFY(fx.errors.isEmpty());
                QVERIFY(!form_pingadd->isVisible());
            }
            QCOMPARE(fx.captions(), (QStringList{"New", "old"}));
            QCOMPARE(values.ReadString(hostbook::HostPath("New"), "address"), QString("127.0.0.9"));
        } else if (operation == "delete") {
            if (inTime) {
                QVERIFY(fx.errors.isEmpty());
                QCOMPARE(fx.captions(), QStringList{"Localhost"}); // the last one gone brings it back
            } else {
                QCOMPARE(fx.errors, QStringList{"The host \"old\" was not deleted: " + stored});
                QCOMPARE(fx.captions(), QStringList{"old"});
            }
        } else {
            QVERIFY(fx.errors.isEmpty()); // no box: the log says what wasn't kept
            const QStringList said = log().filter(QStringLiteral("SETTINGS; "));
            if (inTime)
                QVERIFY2(said.isEmpty(), qPrintable(said.join('\n')));
            else
                QCOMPARE(said, QStringList{"SETTINGS; The setting \"prefer_ipv6\" was not stored: " + stored});
            if (!inTime)
                QVERIFY(holder.release());
            QCOMPARE(values.ReadString(hostbook::ConfigKey, "prefer_ipv6"), inTime ? QString("1") : QString());
            QVERIFY(fx.form->PreferIPv6);
        }
    }

    // Closed while Add Host waits for the lock: the window goes at once, the store's write
    // gives up and is rolled back (nothing of the host is stored), and no answer or box
    // comes after.
    void closingWhileTheStoreIsWaitedForNeitherWaitsNorLeavesHalfAHost()
    {
        StoreHolder holder;
        QVERIFY(holder.hold(fx.store));
        fx.form->host_addClick();
        form_pingadd->host_name->setText("New");
        form_pingadd->host_type->setCurrentIndex(1);
        form_pingadd->host_mail_address->setText("pop.example");
        form_pingadd->b_ok->click();
        QCOMPARE(form_pingadd->b_ok->text(), Tform_pingadd::SavingCaption);
        QTest::qWait(200); // the worker is inside the store's wait by now
        QElapsedTimer closing;
        closing.start();
        fx.form.reset();
        const qint64 closedAfter = closing.elapsed();
        qInfo("closed after %lld ms", closedAfter);
        QVERIFY2(closedAfter < 1000, qPrintable(QString::number(closedAfter)));
        QVERIFY(!form_pingadd);
        QVERIFY(fx.errors.isEmpty());
        QVERIFY(holder.release());
        platform::RegistryStore raw(fx.store);
        QVERIFY(!raw.keyExists(hostbook::HostPath("New")));
        QVERIFY(raw.keyExists(hostbook::HostPath("old")));
    }
};

QTEST_MAIN(TestHostsLocked)
#include "test_hosts_locked.moc"
