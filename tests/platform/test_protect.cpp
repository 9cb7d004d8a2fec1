#include <QtTest>

#include "platform/errors.h"
#include "platform/protect.h"

#include <sys/stat.h>
#include <unistd.h>

using platform::ProtectText;
using platform::UnprotectText;

// Secrets are compared with QVERIFY(a == b) so that a failure never prints them.
class TestProtect : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString keyFile_;
    int n_ = 0;

    void useFreshKeyFile()
    {
        keyFile_ = dir_.filePath(QStringLiteral("k%1/protect.key").arg(++n_));
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(keyFile_));
    }

private slots:
    void init() { useFreshKeyFile(); }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("secret");
        QTest::newRow("empty") << QString();
        QTest::newRow("ascii") << QStringLiteral("hunter2-not-real");
        QTest::newRow("non-ASCII") << QStringLiteral("p\u00e4ssw\u00f6rd \u2713");
        QTest::newRow("blanks kept") << QStringLiteral("  two  blanks ");
        QTest::newRow("long") << QString(300, 'q');
    }
    void roundTrip()
    {
        QFETCH(QString, secret);
        QVERIFY(!QFileInfo::exists(keyFile_));
        const QByteArray blob = ProtectText(secret);
        QVERIFY(platform::looksProtected(blob));
        QVERIFY(blob.startsWith("QMPB\x01"));
        if (!secret.isEmpty())
            QVERIFY(!blob.contains(secret.toUtf8()));
        const auto back = UnprotectText(blob);
        QVERIFY(back.has_value());
        QVERIFY(*back == secret);
        // A fresh nonce each time: the same text never gives the same bytes.
        QVERIFY(ProtectText(secret) != blob);
    }

    void keyFileIsCreatedPrivateOnFirstProtection()
    {
        QVERIFY(!UnprotectText(QByteArray("QMPB\x01") + QByteArray(60, 'x')));
        QVERIFY2(!QFileInfo::exists(keyFile_), "reading must not create a key");
        ProtectText(QStringLiteral("secret-one"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(keyFile_).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0600);
        QCOMPARE(qint64(st.st_size), qint64(32));
        QCOMPARE(st.st_uid, ::geteuid());
        // Later protections keep the key.
        const QByteArray key = [&] {
            QFile f(keyFile_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        ProtectText(QStringLiteral("secret-two"));
        QFile f(keyFile_);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QVERIFY(f.readAll() == key);
    }

    void blobsThatThisKeyCannotOpenReadAsNothing_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* k : {"another key", "key file gone", "flipped byte", "truncated",
                              "plain text", "other version", "empty"})
            QTest::newRow(k) << QString(k);
    }
    void blobsThatThisKeyCannotOpenReadAsNothing()
    {
        QFETCH(QString, kind);
        QByteArray blob = ProtectText(QStringLiteral("stolen-secret"));
        if (kind == "another key") {
            useFreshKeyFile();
            ProtectText(QStringLiteral("makes a key of its own"));
        } else if (kind == "key file gone") {
            QVERIFY(QFile::remove(keyFile_));
        } else if (kind == "flipped byte") {
            blob[blob.size() - 3] = char(blob[blob.size() - 3] ^ 0x40);
        } else if (kind == "truncated") {
            blob.chop(1);
        } else if (kind == "plain text") {
            blob = "stolen-secret";
        } else if (kind == "other version") {
            blob[4] = 2;
        } else {
            blob.clear();
        }
        QVERIFY(!UnprotectText(blob).has_value());
    }

    // A key file that can't be trusted or read: protecting says what is wrong (and never
    // the secret), unprotecting gives nothing, and the file is left alone.
    void unusableKeyFiles_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("directory") << "directory" << "is not a regular file";
        QTest::newRow("wrong size") << "wrong size" << "does not hold a key";
        QTest::newRow("open to others") << "open to others" << "must have mode 0600";
        QTest::newRow("symbolic link") << "symbolic link" << "can't be read";
        QTest::newRow("another user's") << "another user's" << "belongs to another user";
        QTest::newRow("folder not writable") << "folder not writable" << "can't be created";
    }
    void unusableKeyFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QByteArray blob = ProtectText(QStringLiteral("kept-secret"));
        const QByteArray path = QFile::encodeName(keyFile_);
        if (kind == "directory") {
            QVERIFY(QFile::remove(keyFile_));
            QVERIFY(QDir().mkpath(keyFile_));
        } else if (kind == "wrong size") {
            QVERIFY(::truncate(path.constData(), 16) == 0);
        } else if (kind == "open to others") {
            QVERIFY(::chmod(path.constData(), 0644) == 0);
        } else if (kind == "symbolic link") {
            QVERIFY(QFile::rename(keyFile_, keyFile_ + ".real"));
            QVERIFY(QFile::link(keyFile_ + ".real", keyFile_));
        } else if (kind == "another user's") {
            if (::geteuid() != 0)
                QSKIP("only root can give a file to another user");
            QVERIFY(::chown(path.constData(), 65534, 65534) == 0);
        } else {
            if (::geteuid() == 0)
                QSKIP("root writes into any folder");
            QVERIFY(QFile::remove(keyFile_));
            QVERIFY(::chmod(QFile::encodeName(QFileInfo(keyFile_).absolutePath()).constData(),
                            0500) == 0);
        }
        const QString secret = QStringLiteral("never-in-a-message");
        try {
            ProtectText(secret);
            QFAIL("protected under an unusable key file");
        } catch (const platform::Exception& e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(message.contains(reason), qPrintable(message));
            QVERIFY2(message.contains(keyFile_), qPrintable(message));
            QVERIFY(!message.contains(secret));
        }
        QVERIFY(!UnprotectText(blob).has_value());
        if (kind == "folder not writable")
            ::chmod(QFile::encodeName(QFileInfo(keyFile_).absolutePath()).constData(), 0700);
    }
};

QTEST_GUILESS_MAIN(TestProtect)
#include "test_protect.moc"
