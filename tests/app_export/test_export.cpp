#include <QtTest>

#include "tests/app/window_fixture.h"

#include "app/form_pingmain.h"
#include "platform/widgets/log_view.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

// The export in the real window: what each format writes, read back; the file appearing only
// when whole; a list taken over during the export; the folder the dialog remembers.
class TestExport : public QObject {
    Q_OBJECT
    WindowFixture fx;
    QTemporaryDir dir;

    QString path(const QString& name) const { return dir.filePath(name); }

    void addRow(const QStringList& cells, bool answered)
    {
        auto* row = new QTreeWidgetItem(fx.form->stats, cells);
        row->setIcon(0, fx.form->image_hosts->icon(answered ? TImageList::imgAnswered : TImageList::imgNotAnswered));
    }

    // Runs an export to its end (or its failure) through the event loop.
    bool exportAndWait(const QString& file, const QString& filter = {})
    {
        const int before = fx.errors.size();
        if (!platform::guarded([&] { fx.form->exportTo(file, filter); }))
            return false;
        return QTest::qWaitFor([&] { return fx.form->mm_export->isEnabled(); }, 20000)
               && fx.errors.size() == before;
    }

    QByteArray read(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void menuItemSitsBeforeExit()
    {
        QAction* item = fx.form->findChild<QAction*>("mm_export");
        QVERIFY(item);
        const QList<QAction*> actions = fx.form->mm_file->actions();
        QCOMPARE(actions.size(), 3);
        QCOMPARE(actions[0], item);
        QVERIFY(actions[1]->isSeparator());
        QCOMPARE(actions[2], fx.form->mm_exit);
        QVERIFY(!item->statusTip().isEmpty());
    }

    void csvOfTheListReadsBack()
    {
        fx.form->noteStatsOrigin("ping", "alpha");
        addRow({"!", "1", "127.0.0.1", "router, \"first\" floor", "0", "100%"}, true);
        addRow({".", "2", "127.0.0.1", "127.0.0.1", "0", "50%"}, false);
        QVERIFY(exportAndWait(path("list.csv")));
        QCOMPARE(read(path("list.csv")),
                 QByteArray("?,#,IP Address,Hostname,Time (ms),Percent,Answered\r\n"
                            "!,1,127.0.0.1,\"router, \"\"first\"\" floor\",0,100%,yes\r\n"
                            ".,2,127.0.0.1,127.0.0.1,0,50%,no\r\n"));
        QVERIFY(fx.form->info->lineAt(fx.form->info->lineCount() - 1).startsWith("EXPORT; 2 rows written to "));
    }

    void jsonCarriesCommandTargetStartAndRows()
    {
        const QDateTime at(QDate(2026, 12, 15), QTime(10, 0, 0));
        fx.form->clock = [at] { return at; };
        fx.form->noteStatsOrigin("trace", "target.qm.test");
        for (int i = 1; i <= 3; ++i)
            addRow({QString::number(i), QString::number(i), "10.201.0." + QString::number(i), "hop", "1", ""}, true);
        // The name filter decides the format; the suffix follows it.
        QVERIFY(exportAndWait(path("route"), "Statistics as JSON (*.json)"));
        QJsonParseError error;
        const QJsonObject o = QJsonDocument::fromJson(read(path("route.json")), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(o["command"].toString(), "trace");
        QCOMPARE(o["target"].toString(), "target.qm.test");
        QCOMPARE(QDateTime::fromString(o["started"].toString(), Qt::ISODate), at);
        const QJsonArray rows = o["rows"].toArray();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(o["columns"].toArray()[2].toString(), "IP Address");
        QCOMPARE(rows[2].toArray()[2].toString(), "10.201.0.3");
        QVERIFY(rows[0].toArray()[6].toBool());
    }

    void textIsTheWholeLog()
    {
        const qsizetype before = fx.form->info->lineCount();
        for (int i = 0; i < 5000; ++i) // several slices
            fx.form->AddLogLine("PING; line " + QString::number(i) + QString::fromUtf8(" bücher"));
        QVERIFY(exportAndWait(path("log.txt")));
        const QList<QByteArray> lines = read(path("log.txt")).split('\n');
        QCOMPARE(lines.size(), before + 5000 + 1); // the last line ends in a line feed too
        QCOMPARE(lines[before + 4999], QByteArray("PING; line 4999 bücher"));
        QVERIFY(lines.last().isEmpty());
    }

    // Nothing half-written under the chosen name, an existing file kept, the message naming it.
    void unwritableTargetLeavesNothing()
    {
        addRow({"!", "1", "127.0.0.1", "h", "0", "100%"}, true);
        QVERIFY(!exportAndWait(path("missing/folder/x.csv")));
        QCOMPARE(fx.errors.size(), 1);
        QVERIFY2(fx.errors[0].contains(path("missing/folder/x.csv")), qPrintable(fx.errors[0]));
        QVERIFY(!QFileInfo::exists(path("missing/folder/x.csv")));
        QVERIFY(fx.form->mm_export->isEnabled());

        if (geteuid() != 0) { // root writes through modes
            QDir().mkpath(path("ro"));
            QFile old(path("ro/keep.csv"));
            QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
            old.close();
            chmod(QFile::encodeName(path("ro")).constData(), 0555);
            QVERIFY(!exportAndWait(path("ro/keep.csv")));
            chmod(QFile::encodeName(path("ro")).constData(), 0755);
            QCOMPARE(read(path("ro/keep.csv")), QByteArray("old"));
        }
    }

    // A command that clears the list during the export ends it: the file is not created.
    void listTakenOverEndsTheExport()
    {
        for (int i = 0; i < 200000; ++i)
            addRow({"!", QString::number(i), "127.0.0.1", "h", "0", "100%"}, true);
        fx.form->exportTo(path("big.csv"), {});
        QVERIFY(!fx.form->mm_export->isEnabled());
        fx.form->stats->clear();
        fx.form->noteStatsOrigin("ping", "other");
        QTRY_VERIFY_WITH_TIMEOUT(fx.form->mm_export->isEnabled(), 20000);
        QCOMPARE(fx.errors.size(), 1);
        QVERIFY2(fx.errors[0].contains("cleared"), qPrintable(fx.errors[0]));
        QVERIFY(!QFileInfo::exists(path("big.csv")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter("big").size(), 0);
    }

    void secondExportWaitsForTheFirst()
    {
        for (int i = 0; i < 100000; ++i)
            addRow({"!", QString::number(i), "127.0.0.1", "h", "0", "100%"}, true);
        fx.form->exportTo(path("one.csv"), {});
        QVERIFY(!platform::guarded([&] { fx.form->exportTo(path("two.csv"), {}); }));
        QCOMPARE(fx.errors.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(fx.form->mm_export->isEnabled(), 20000);
        QCOMPARE(read(path("one.csv")).count('\n'), 100001);
        QVERIFY(!QFileInfo::exists(path("two.csv")));
    }

    // The dialog opens in the folder of the last export, also in a window made afterwards,
    // and choosing a file there writes it.
    void dialogRemembersItsFolder()
    {
        QDir().mkpath(path("exports"));
        addRow({"!", "1", "127.0.0.1", "h", "0", "100%"}, true);
        QVERIFY(exportAndWait(path("exports/first.csv")));
        fx.destroy();
        fx.create();

        addRow({"!", "1", "127.0.0.1", "h", "0", "100%"}, true);
        fx.form->mm_export->trigger();
        fx.form->mm_export->trigger(); // a second click while the folder is read opens no second dialog
        QTRY_VERIFY(fx.form->findChild<QFileDialog*>("dlg_export")); // once the setting is read
        QCOMPARE(fx.form->findChildren<QFileDialog*>("dlg_export").size(), 1);
        auto* dialog = fx.form->findChild<QFileDialog*>("dlg_export");
        QCOMPARE(QDir(dialog->directory()).absolutePath(), path("exports"));
        dialog->selectNameFilter("Statistics as CSV (*.csv)");
        // Typed into the name field, in the folder it opened in.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        name->setText("second.csv");
        static_cast<QDialog*>(dialog)->accept(); // what the Save button does
        QTRY_VERIFY2(QFileInfo::exists(path("exports/second.csv")), qPrintable(fx.errors.join("; ")));
        QVERIFY(fx.errors.isEmpty());
    }
};

QUILLOMAT_APP_TEST_MAIN(TestExport)
#include "test_export.moc"
