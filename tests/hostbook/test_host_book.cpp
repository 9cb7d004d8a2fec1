// The host book asked off the asking thread: operations answer in the order asked, with what
// the store operations give; a setting's read that a later write overtakes is not answered;
// and a book closed while another copy holds the store's lock neither waits for it nor leaves
// half a host behind.
#include "hostbook/host_book.h"
#include "platform/registry_store.h"
#include "store_faults.h"

#include <QtTest>

using namespace hostbook;

class TestHostBook : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    int n_ = 0;
    QString store_;

private slots:
    void init()
    {
        store_ = dir_.filePath(QStringLiteral("s%1/registry.sqlite").arg(++n_));
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(dir_.filePath("protect.key")));
    }

    void operationsAnswerInTheOrderAsked()
    {
        THostBook book(store_);
        QObject asker;
        QStringList said;
        const auto listed = [&](const THostBookRead& read) {
            QStringList out;
            for (const THostItem& item : read.Items)
                out << item.Caption + "=" + item.SubItems.join(',');
            said << out.join(' ');
        };
        THostEntry mail{"Mail", THostType::htMail, "pop.example", "110", "joe", "secret"};
        book.Store(&asker, mail, [&](const THostBook::Failure& f) { said << "stored " + f.value_or("ok"); });
        book.Load(&asker, listed);
        book.Remove(&asker, {"Mail"}, [&](const THostBook::Failure& f) { said << "removed " + f.value_or("ok"); });
        book.Load(&asker, listed);
        book.Store(&asker, THostEntry{"bad\\name"}, [&](const THostBook::Failure& f) { said << f.value_or("ok"); });
        QVERIFY(said.isEmpty()); // nothing answers within the asking
        QTRY_COMPARE(book.pending(), 0);
        QCOMPARE(said, (QStringList{"stored ok", "Mail=pop.example,110,joe," + PasswordMask, "removed ok",
                                    "Localhost=127.0.0.1", "A host name can't contain a backslash (\\)."}));
    }

    void aSettingsReadOvertakenByAWriteIsNotAnswered()
    {
        THostBook book(store_);
        QObject asker;
        QStringList read;
        book.ReadSetting(&asker, "prefer_ipv6", [&](const QString& v) { read << "first:" + v; });
        book.WriteSetting("Prefer_IPv6", "1"); // names compare without regard to case
        book.ReadSetting(&asker, "prefer_ipv6", [&](const QString& v) { read << "second:" + v; });
        QTRY_COMPARE(book.pending(), 0);
        QCOMPARE(read, QStringList{"second:1"});
    }

    // A setting the store can't take is said once, by the book's log line, naming the setting
    // and the store's reason; one that is written says nothing.
    void aSettingThatIsNotWrittenIsSaidOnce_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("reason"); // in the store's reason; empty: written
        QTest::newRow("written") << "none" << "";
        QTest::newRow("held by another copy") << "held" << "can't be written (database is locked)";
        QTest::newRow("read-only file") << "read-only file" << "read-only";
        QTest::newRow("read-only file system") << "read-only file system" << "read-only";
    }
    void aSettingThatIsNotWrittenIsSaidOnce()
    {
        QFETCH(QString, fault);
        QFETCH(QString, reason);
        QString path = store_;
        std::unique_ptr<TinyDisk> disk;
        if (fault == "read-only file system") {
            const QString mountPoint = dir_.filePath(QStringLiteral("tiny%1").arg(n_));
            disk = std::make_unique<TinyDisk>(mountPoint, 256);
            if (!disk->mounted())
                QSKIP(qPrintable(disk->error()));
            path = mountPoint + "/registry.sqlite";
        }
        if (fault == "read-only file" && ::geteuid() == 0)
            QSKIP("root writes a read-only file all the same");
        {
            // The settings key is there already: what fails is the write itself.
            platform::TRegistry1632 values(path);
            QVERIFY(values.store().createKey(ConfigKey));
            QVERIFY(values.WriteString(ConfigKey, "export_folder", "/tmp"));
        }
        StoreHolder holder;
        if (fault == "held")
            QVERIFY(holder.hold(path));
        if (fault == "read-only file") {
            const QFileInfo file(path);
            QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner));
            QVERIFY(QFile::setPermissions(file.absolutePath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        if (disk)
            QVERIFY(disk->makeReadOnly());

        QStringList lines;
        {
            THostBook book(path);
            book.setBusyTimeout(300);
            connect(&book, &THostBook::logLine, this, [&](const QString& line) { lines << line; });
            book.WriteSetting("prefer_ipv6", "1");
            QTRY_COMPARE(book.pending(), 0);
            QObject asker;
            QString read = "not answered";
            book.ReadSetting(&asker, "prefer_ipv6", [&](const QString& v) { read = v; });
            QTRY_COMPARE(book.pending(), 0);
            QCOMPARE(read, reason.isEmpty() ? QString("1") : QString());
        }
        if (fault == "read-only file")
            QVERIFY(QFile::setPermissions(QFileInfo(path).absolutePath(),
                                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        if (fault == "held")
            QVERIFY(holder.release());
        if (reason.isEmpty()) {
            QVERIFY2(lines.isEmpty(), qPrintable(lines.join('\n')));
            return;
        }
        QCOMPARE(lines.size(), 1);
        const QString start = "SETTINGS; The setting \"prefer_ipv6\" was not stored: the host book's store " + path + " can't be ";
        QVERIFY2(lines[0].startsWith(start) && lines[0].contains(reason) && lines[0].endsWith(")."),
                 qPrintable(lines[0]));
    }

    void closingWhileAnotherCopyHoldsTheLockGivesUpAtOnce()
    {
        {
            platform::RegistryStore raw(store_);
            QVERIFY(raw.createKey(HostPath("old")));
        }
        StoreHolder holder;
        QVERIFY(holder.hold(store_));
        QElapsedTimer closing;
        {
            THostBook book(store_);
            QObject asker;
            bool answered = false;
            book.Store(&asker, THostEntry{"New", THostType::htStandard, "127.0.0.9"},
                       [&](const THostBook::Failure&) { answered = true; });
            book.WriteSetting("prefer_ipv6", "1");
            QTest::qWait(200); // the store is being waited for by now
            closing.start();
        }
        QVERIFY2(closing.elapsed() < 1000, qPrintable(QString::number(closing.elapsed())));
        QVERIFY(holder.release());
        platform::TRegistry1632 values(store_);
        QVERIFY(!values.store().keyExists(HostPath("New")));
        QVERIFY(values.store().keyExists(HostPath("old")));
    }
};

QTEST_GUILESS_MAIN(TestHostBook)
#include "test_host_book.moc"
