#include <QtTest>

#include "platform/errors.h"
#include "platform/registry_store.h"

#include <sqlite3.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

using platform::RegistryStore;
using platform::RegType;
using platform::TRegistry;
using platform::TRegistry1632;

namespace {
const QString Hosts = QStringLiteral("SOFTWARE\\Ostravell\\Quillomat!\\Config\\Hosts");

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool integrityOk(const QString& path)
{
    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW)
            ok = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return ok;
}
} // namespace

class TestRegistryStore : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString fresh()
    {
        static int n = 0;
        return dir_.filePath(QStringLiteral("store%1/registry.sqlite").arg(++n));
    }

private slots:
    void keysCompareWithoutCaseAndKeepTheirFirstCase()
    {
        RegistryStore store(fresh());
        QVERIFY(store.createKey(Hosts + "\\Alpha"));
        // Every key above was created with it.
        QVERIFY(store.keyExists("SOFTWARE\\Ostravell"));
        QVERIFY(store.keyExists("software\\OSTRAVELL\\quillomat!\\config\\hosts\\aLPHA"));
        QVERIFY(store.createKey(Hosts.toUpper() + "\\ALPHA"));
        QCOMPARE(store.subKeys(Hosts).value(), QStringList{"Alpha"});
        QCOMPARE(store.subKeys("SOFTWARE\\Ostravell\\Quillomat!").value(), QStringList{"Config"});
        // Beyond ASCII too.
        QVERIFY(store.createKey(Hosts + "\\Ärger"));
        QVERIFY(store.keyExists(Hosts + "\\äRGER"));
        QCOMPARE(store.subKeys(Hosts)->size(), 2);
        // The root always exists; missing keys don't.
        QVERIFY(store.keyExists(""));
        QVERIFY(!store.keyExists(Hosts + "\\Beta"));
        QVERIFY(!store.subKeys(Hosts + "\\Beta").has_value());
    }

    void subkeysEnumerateInAscendingCaseInsensitiveOrder()
    {
        RegistryStore store(fresh());
        const QStringList created{"gamma", "Beta", "alpha", "ALPHA2", "Delta", "10", "9", "zulu"};
        for (const QString& n : created)
            QVERIFY(store.createKey(Hosts + "\\" + n));
        QCOMPARE(store.subKeys(Hosts).value(),
                 (QStringList{"10", "9", "alpha", "ALPHA2", "Beta", "Delta", "gamma", "zulu"}));
    }

    void keyNamesOutsideTheLimitsAreRefused_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("ok");
        QTest::newRow("255 characters") << Hosts + "\\" + QString(255, 'n') << true;
        QTest::newRow("256 characters") << Hosts + "\\" + QString(256, 'n') << false;
        QTest::newRow("255 non-ASCII") << Hosts + "\\" + QString(255, QChar(0x00e9)) << true;
        QTest::newRow("empty name inside") << "SOFTWARE\\\\Hosts" << false;
        QTest::newRow("trailing backslash") << Hosts + "\\" << false;
        QTest::newRow("leading backslash") << "\\" + Hosts + "\\x" << true;
        QTest::newRow("blanks are a name") << Hosts + "\\ " << true;
    }
    void keyNamesOutsideTheLimitsAreRefused()
    {
        QFETCH(QString, path);
        QFETCH(bool, ok);
        RegistryStore store(fresh());
        QCOMPARE(store.createKey(path), ok);
        QCOMPARE(store.keyExists(path), ok);
        if (!ok) // nothing above it was left behind either
            QVERIFY(!store.keyExists("SOFTWARE"));
    }

    void deletingAKeyTakesEverythingBeneathAndNothingBeside()
    {
        RegistryStore store(fresh());
        for (const char* n : {"A\\sub\\deep", "A\\other", "AB", "A]x", "A x", "a2"})
            QVERIFY(store.createKey(Hosts + "\\" + QString(n)));
        QVERIFY(store.setValue(Hosts + "\\A", "address", RegType::Sz, "1.2.3.4"));
        QVERIFY(store.setValue(Hosts + "\\A\\sub\\deep", "v", RegType::Sz, "x"));
        QVERIFY(store.setValue(Hosts + "\\AB", "address", RegType::Sz, "5.6.7.8"));

        QVERIFY(store.deleteKey(Hosts + "\\a"));
        QCOMPARE(store.subKeys(Hosts).value(), (QStringList{"A x", "a2", "A]x", "AB"}));
        QVERIFY(!store.keyExists(Hosts + "\\A\\sub\\deep"));
        QCOMPARE(store.value(Hosts + "\\AB", "address")->data, QByteArray("5.6.7.8"));
        // A key made again under the old name starts without values.
        QVERIFY(store.createKey(Hosts + "\\A\\sub\\deep"));
        QVERIFY(!store.value(Hosts + "\\A", "address"));
        QVERIFY(!store.value(Hosts + "\\A\\sub\\deep", "v"));

        QVERIFY(!store.deleteKey(Hosts + "\\missing"));
        QVERIFY(!store.deleteKey("")); // the root stays
    }

    void valuesReadBackAsText_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("read");
        const auto sz = int(RegType::Sz);
        const auto bin = int(RegType::Binary);
        QTest::newRow("text") << sz << QByteArray("127.0.0.1") << "127.0.0.1";
        QTest::newRow("empty") << sz << QByteArray() << "";
        QTest::newRow("blanks kept") << sz << QByteArray("  a b  ") << "  a b  ";
        QTest::newRow("254 characters") << sz << QByteArray(254, 'x') << QString(254, 'x');
        QTest::newRow("255 characters") << sz << QByteArray(255, 'x') << "";
        QTest::newRow("254 two-byte characters")
            << sz << QString(254, QChar(0x00e9)).toUtf8() << QString(254, QChar(0x00e9));
        QTest::newRow("255 two-byte characters") << sz << QString(255, QChar(0x00e9)).toUtf8()
                                                 << "";
        QTest::newRow("up to the first zero") << sz << QByteArray("abc\0def", 7) << "abc";
        QTest::newRow("zero first") << sz << QByteArray("\0abc", 4) << "";
        QTest::newRow("long tail after a zero")
            << sz << QByteArray("abc\0", 4) + QByteArray(400, 'y') << "abc";
        QTest::newRow("bytes that aren't UTF-8") << sz << QByteArray("a\xff") << "a\uFFFD";
        QTest::newRow("binary is not text") << bin << QByteArray("abc") << "";
        QTest::newRow("unknown type") << 7 << QByteArray("abc") << "";
    }
    void valuesReadBackAsText()
    {
        QFETCH(int, type);
        QFETCH(QByteArray, stored);
        QFETCH(QString, read);
        const QString path = fresh();
        RegistryStore store(path);
        QVERIFY(store.createKey(Hosts + "\\h"));
        QVERIFY(store.setValue(Hosts + "\\h", "address", RegType(type), stored));
        TRegistry1632 reg(path);
        QCOMPARE(reg.ReadString(Hosts + "\\h", "address"), read);
        QCOMPARE(reg.ReadValue(Hosts + "\\h", "ADDRESS")->data, stored);
    }

    void stringsAreWrittenWithoutATerminatingZero()
    {
        const QString path = fresh();
        RegistryStore store(path);
        QVERIFY(store.createKey(Hosts + "\\h"));
        TRegistry1632 reg(path);
        QVERIFY(reg.WriteString(Hosts + "\\h", "address", "héllo"));
        const auto v = store.value(Hosts + "\\h", "address");
        QCOMPARE(int(v->type), int(RegType::Sz));
        QCOMPARE(v->data, QByteArray("h\xc3\xa9llo"));
        QVERIFY(reg.WriteString(Hosts + "\\h", "empty", ""));
        QVERIFY(store.value(Hosts + "\\h", "empty").has_value());
        QCOMPARE(store.value(Hosts + "\\h", "empty")->data.size(), 0);
    }

    void valueNamesCompareWithoutCaseAndWritesNeedAnExistingKey()
    {
        const QString path = fresh();
        RegistryStore store(path);
        TRegistry1632 reg(path);
        // No key is created by a value write.
        QVERIFY(!reg.WriteString(Hosts + "\\h", "type", "1"));
        QVERIFY(!store.keyExists(Hosts + "\\h"));
        QCOMPARE(reg.ReadString(Hosts + "\\h", "type"), QString());

        QVERIFY(store.createKey(Hosts + "\\h"));
        QVERIFY(reg.WriteString(Hosts + "\\h", "Mail_Pass", "plain"));
        QVERIFY(reg.WriteBinary(Hosts + "\\H", "MAIL_PASS", QByteArray("\x01\x00\x02", 3)));
        const auto v = store.value(Hosts + "\\h", "mail_pass");
        QCOMPARE(int(v->type), int(RegType::Binary));
        QCOMPARE(v->data, QByteArray("\x01\x00\x02", 3));
        QCOMPARE(reg.ReadString(Hosts + "\\h", "mail_pass"), QString());
        QVERIFY(store.deleteValue(Hosts + "\\h", "MAIL_pass"));
        QVERIFY(!store.value(Hosts + "\\h", "mail_pass"));
        QVERIFY(!store.deleteValue(Hosts + "\\h", "mail_pass"));
    }

    void registryComponentOpensCreatesListsAndDeletes()
    {
        const QString path = fresh();
        TRegistry reg(path);
        QVERIFY(!reg.OpenKey(Hosts, false));
        QVERIFY(!reg.store().keyExists("SOFTWARE"));
        QVERIFY(reg.GetKeyNames().isEmpty());

        QVERIFY(reg.OpenKey(Hosts, true));
        QVERIFY(reg.GetKeyNames().isEmpty());
        reg.CreateKey("Localhost");
        reg.CreateKey("LOCALHOST"); // opens the existing one
        reg.CreateKey("web");
        QCOMPARE(reg.GetKeyNames(), (QStringList{"Localhost", "web"}));
        QVERIFY(reg.DeleteKey("localhost"));
        QVERIFY(!reg.DeleteKey("localhost"));
        QCOMPARE(reg.GetKeyNames(), QStringList{"web"});
        reg.CloseKey();
        QVERIFY(reg.OpenKey(Hosts, false));

        const QString tooLong(256, 'x');
        for (const QString& bad : {QString(), tooLong}) {
            try {
                reg.CreateKey(bad);
                QFAIL("CreateKey accepted a name the store can't hold");
            } catch (const platform::Exception& e) {
                QCOMPARE(QString::fromStdString(e.what()), "Failed to create key " + bad);
            }
        }
    }

    // Files that can't serve as a store: every operation fails quietly and the file is left
    // exactly as it was.
    void badStoreFilesBehaveAsKeysThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* k : {"directory", "under a file", "not a database", "corrupt", "empty path"})
            QTest::newRow(k) << QString(k);
    }
    void badStoreFilesBehaveAsKeysThatCannotBeOpened()
    {
        QFETCH(QString, kind);
        QString path = fresh();
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (kind == "directory") {
            QDir().mkpath(path);
        } else if (kind == "under a file") {
            QFile f(QFileInfo(path).absolutePath() + "/plainfile");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
            path = f.fileName() + "/registry.sqlite";
        } else if (kind == "not a database") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("[HKEY_LOCAL_MACHINE]\nthis is not a database\n").repeated(200));
        } else if (kind == "corrupt") {
            {
                RegistryStore store(path);
                QVERIFY(store.createKey(Hosts + "\\Localhost"));
                QVERIFY(store.setValue(Hosts + "\\Localhost", "address", RegType::Sz, "127.0.0.1"));
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(0);
            f.write(QByteArray(100, '\x5a')); // the header
        } else {
            path.clear();
        }
        const QByteArray before = path.isEmpty() ? QByteArray() : fileBytes(path);

        TRegistry reg(path);
        QVERIFY(!reg.OpenKey(Hosts, true));
        QVERIFY(!reg.OpenKey(Hosts, false));
        QVERIFY(reg.GetKeyNames().isEmpty());
        TRegistry1632 values(path);
        QVERIFY(!values.WriteString(Hosts + "\\Localhost", "address", "x"));
        QCOMPARE(values.ReadString(Hosts + "\\Localhost", "address"), QString());
        if (!path.isEmpty())
            QCOMPARE(fileBytes(path), before);
    }

    void aReadOnlyStoreIsAStoreThatCannotBeOpened()
    {
        const QString path = fresh();
        const QString folder = QFileInfo(path).absolutePath();
        {
            RegistryStore store(path);
            QVERIFY(store.createKey(Hosts + "\\Localhost"));
            QVERIFY(store.setValue(Hosts + "\\Localhost", "address", RegType::Sz, "127.0.0.1"));
        }
        // Root writes through file modes, so as root the store is put on a read-only mount in
        // a mount namespace of this process.
        if (::geteuid() == 0) {
            if (::unshare(CLONE_NEWNS) != 0
                || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount(QFile::encodeName(folder).constData(), QFile::encodeName(folder).constData(),
                           nullptr, MS_BIND, nullptr) != 0
                || ::mount(nullptr, QFile::encodeName(folder).constData(), nullptr,
                           MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                QSKIP("can't make a read-only mount here");
        } else {
            QFile::setPermissions(path, QFile::ReadOwner);
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        }
        // Undone on every way out, so the temporary folder can be removed.
        const auto restore = qScopeGuard([&] {
            if (::geteuid() == 0)
                ::umount(QFile::encodeName(folder).constData());
            else
                QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        const QByteArray before = fileBytes(path);
        TRegistry reg(path);
        QVERIFY(!reg.OpenKey(Hosts, true));
        QVERIFY(!reg.OpenKey(Hosts, false));
        TRegistry1632 values(path);
        QVERIFY(!values.WriteString(Hosts + "\\Localhost", "address", "10.0.0.1"));
        QCOMPARE(values.ReadString(Hosts + "\\Localhost", "address"), QString());
        QCOMPARE(fileBytes(path), before);
    }

    void aStoreLockedByAnotherCopyRefusesWritesUntilReleased()
    {
        const QString path = fresh();
        TRegistry reg(path);
        QVERIFY(reg.OpenKey(Hosts, true));
        reg.CreateKey("Localhost");
        reg.CloseKey();
        reg.store().setBusyTimeout(200);
        TRegistry1632 values(path);
        values.store().setBusyTimeout(200);
        QVERIFY(values.WriteString(Hosts + "\\Localhost", "address", "127.0.0.1"));

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        QVERIFY(!reg.OpenKey(Hosts, true) || !reg.store().createKey(Hosts + "\\new"));
        QVERIFY(!values.WriteString(Hosts + "\\Localhost", "address", "10.0.0.1"));
        // Readers still see the last committed state.
        QCOMPARE(values.ReadString(Hosts + "\\Localhost", "address"), QString("127.0.0.1"));
        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);

        QVERIFY(values.WriteString(Hosts + "\\Localhost", "address", "10.0.0.1"));
        QCOMPARE(values.ReadString(Hosts + "\\Localhost", "address"), QString("10.0.0.1"));
        QVERIFY(!reg.store().keyExists(Hosts + "\\new"));
    }

    void aStoreThatAppearsLaterIsPickedUp()
    {
        const QString path = fresh();
        const QString folder = QFileInfo(path).absolutePath();
        QDir().mkpath(path); // a directory in the way
        TRegistry reg(path);
        QVERIFY(!reg.OpenKey(Hosts, true));
        QVERIFY(QDir(path).removeRecursively());
        QVERIFY(reg.OpenKey(Hosts, true));
        QVERIFY(QFileInfo(folder).isDir());
    }

    void twoRunningCopiesWritingAtOnceLoseNothing()
    {
        const QString path = fresh();
        const QString writer = QCoreApplication::applicationDirPath() + "/registry_writer";
        QVERIFY(QFileInfo(writer).isExecutable());
        constexpr int Count = 300;
        QProcess a, b;
        a.start(writer, {path, "a", QString::number(Count)});
        b.start(writer, {path, "b", QString::number(Count)});
        QVERIFY(a.waitForFinished(120000));
        QVERIFY(b.waitForFinished(120000));
        QCOMPARE(a.exitCode(), 0);
        QCOMPARE(b.exitCode(), 0);

        RegistryStore store(path);
        const QStringList names = store.subKeys(Hosts).value();
        QCOMPARE(names.size(), 2 * Count);
        TRegistry1632 reg(path);
        for (const QString& n : names) {
            QCOMPARE(reg.ReadString(Hosts + "\\" + n, "address"), n + ".example");
            QCOMPARE(reg.ReadString(Hosts + "\\" + n, "type"), QString("1"));
        }
        const QString last = reg.ReadString(Hosts, "last");
        QVERIFY2(last == QString("a%1").arg(Count - 1) || last == QString("b%1").arg(Count - 1),
                 qPrintable(last));
        QVERIFY(integrityOk(path));
    }

    void storeFileFollowsTheEnvironment()
    {
        const QByteArray savedReg = qgetenv("QUILLOMAT_REGISTRY");
        const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
        qputenv("QUILLOMAT_REGISTRY", "/somewhere/else.sqlite");
        QCOMPARE(platform::registryPath(), QString("/somewhere/else.sqlite"));
        qunsetenv("QUILLOMAT_REGISTRY");
        qputenv("XDG_DATA_HOME", "/data/home");
        QCOMPARE(platform::registryPath(), QString("/data/home/ostravell-quillomat/registry.sqlite"));
        qputenv("XDG_DATA_HOME", "relative/not/allowed");
        QCOMPARE(platform::registryPath(),
                 QDir::homePath() + "/.local/share/ostravell-quillomat/registry.sqlite");
        qputenv("QUILLOMAT_REGISTRY", savedReg);
        qputenv("XDG_DATA_HOME", savedXdg);
        if (savedXdg.isNull())
            qunsetenv("XDG_DATA_HOME");
    }
};

QTEST_GUILESS_MAIN(TestRegistryStore)
#include "test_registry_store.moc"
