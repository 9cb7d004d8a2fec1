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
