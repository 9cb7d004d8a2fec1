#include <QtTest>

#include "../hostbook/store_faults.h"
#include "platform/errors.h"
#include "platform/registry_store.h"

#include <sqlite3.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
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

int mode(const QString& path)
{
    struct stat st{};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Starts copies of registry_writer that wait for a line on standard input, lets them all go
// at once and waits for them; true when every one wrote everything.
bool writeAtOnce(const QString& store, int copies, int hostsEach, QString* report)
{
    const QString writer = QCoreApplication::applicationDirPath() + "/registry_writer";
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < copies; ++i) {
        auto& p = processes.emplace_back(std::make_unique<QProcess>());
        p->setProcessChannelMode(QProcess::MergedChannels);
        p->start(writer, {store, QStringLiteral("c%1_").arg(i), QString::number(hostsEach), "--wait"});
        if (!p->waitForStarted(10000))
            return false;
    }
    for (auto& p : processes)
        p->write("go\n");
    bool ok = true;
    for (auto& p : processes) {
        p->closeWriteChannel();
        const bool ended = p->waitForFinished(120000);
        if (!ended || p->exitCode() != 0) {
            ok = false;
            *report += QString::fromUtf8(p->readAll()) + ' ';
        }
    }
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
        QTest::addColumn<QString>("problem");
        QTest::newRow("directory") << "directory" << "can't be opened (it is a folder)";
        QTest::newRow("under a file") << "under a file" << "can't be opened (unable to open database file)";
        QTest::newRow("not a database") << "not a database" << "can't be opened (file is not a database)";
        QTest::newRow("corrupt") << "corrupt" << "can't be opened (file is not a database)";
        QTest::newRow("empty path") << "empty path" << "can't be opened (no file is named)";
    }
    void badStoreFilesBehaveAsKeysThatCannotBeOpened()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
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
        QCOMPARE(reg.store().problem(), problem);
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
        QCOMPARE(reg.store().problem(), QString("can't be opened (it is read-only)"));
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
        // The existing key opens without the lock; a new one can't be made.
        QVERIFY(reg.OpenKey(Hosts, true));
        QVERIFY(!reg.store().createKey(Hosts + "\\new"));
        QCOMPARE(reg.store().problem(), QString("can't be written (database is locked)"));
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

    // A new store's switch to the write-ahead log needs the file's write lock, and SQLite
    // refuses it at once, without the busy wait, while another copy holds that lock: the open
    // must wait for the lock within the busy time-out instead of failing.
    void openingANewStoreWaitsForAnotherCopysLock()
    {
        const QString path = fresh();
        QDir().mkpath(QFileInfo(path).absolutePath());
        StoreHolder other;
        QVERIFY(other.hold(path, 400)); // a new file, still in rollback-journal mode
        RegistryStore store(path);
        store.setBusyTimeout(60000);
        QVERIFY2(store.createKey(Hosts + "\\Localhost"), qPrintable(store.problem()));
        QVERIFY(store.setValue(Hosts + "\\Localhost", "type", RegType::Sz, "1"));
        QVERIFY(other.release());
        QCOMPARE(TRegistry1632(path).ReadString(Hosts + "\\Localhost", "type"), QString("1"));
        QVERIFY(integrityOk(path));
    }

    // Held past the busy time-out, the lock is reported, and the store opens once it's free.
    void aLockHeldPastTheTimeOutIsReportedAndTheStoreOpensLater()
    {
        const QString path = fresh();
        QDir().mkpath(QFileInfo(path).absolutePath());
        StoreHolder other;
        QVERIFY(other.hold(path));
        TRegistry reg(path);
        reg.store().setBusyTimeout(300);
        QVERIFY(!reg.OpenKey(Hosts, true));
        QCOMPARE(reg.store().problem(), QString("can't be opened (database is locked)"));
        QVERIFY(other.release());
        QVERIFY(reg.OpenKey(Hosts, true));
        QVERIFY(reg.store().problem().isEmpty());
    }

    // Several copies started together on a store that doesn't exist yet: each opens it, and
    // every write of each one is kept.
    void copiesOpeningANewStoreTogetherLoseNothing()
    {
        constexpr int Rounds = 8, Copies = 4, Hosts_ = 5;
        for (int round = 0; round < Rounds; ++round) {
            const QString path = fresh();
            QString report;
            QVERIFY2(writeAtOnce(path, Copies, Hosts_, &report), qPrintable(report));
            RegistryStore store(path);
            QCOMPARE(store.subKeys(Hosts).value_or(QStringList{}).size(), Copies * Hosts_);
        }
    }

    void twoRunningCopiesWritingAtOnceLoseNothing()
    {
        const QString path = fresh();
        constexpr int Count = 300;
        QString report;
        QVERIFY2(writeAtOnce(path, 2, Count, &report), qPrintable(report));

        RegistryStore store(path);
        const QStringList names = store.subKeys(Hosts).value();
        QCOMPARE(names.size(), 2 * Count);
        TRegistry1632 reg(path);
        for (const QString& n : names) {
            QCOMPARE(reg.ReadString(Hosts + "\\" + n, "address"), n + ".example");
            QCOMPARE(reg.ReadString(Hosts + "\\" + n, "type"), QString("1"));
        }
        const QString last = reg.ReadString(Hosts, "last");
        QVERIFY2(last == QString("c0_%1").arg(Count - 1) || last == QString("c1_%1").arg(Count - 1),
                 qPrintable(last));
        QVERIFY(integrityOk(path));
    }

    // The store is the user's own: what it creates is private, and an older store that others
    // can read is left as it is (and said to be so).
    void aNewStoreIsPrivateAndAnOlderOneIsLeftAsItIs()
    {
        const QString top = dir_.filePath("private");
        const QString path = top + "/a/b/registry.sqlite";
        {
            RegistryStore store(path);
            QVERIFY(store.createKey(Hosts + "\\Localhost"));
            QVERIFY(store.setValue(Hosts + "\\Localhost", "type", RegType::Sz, "1"));
            // The database's files beside it exist while it is open.
            for (const QString& part : {top, top + "/a", top + "/a/b"})
                QCOMPARE(mode(part), 0700);
            for (const char* suffix : {"", "-wal", "-shm"})
                QVERIFY2(mode(path + suffix) == 0600, suffix);
            QCOMPARE(platform::registryPartsOpenToOthers(path), QStringList{});
        }

        const QString older = fresh();
        {
            RegistryStore store(older);
            QVERIFY(store.createKey(Hosts));
        }
        QVERIFY(::chmod(QFile::encodeName(QFileInfo(older).absolutePath()).constData(), 0755) == 0);
        QVERIFY(::chmod(QFile::encodeName(older).constData(), 0644) == 0);
        RegistryStore store(older);
        QVERIFY(store.createKey(Hosts + "\\Localhost"));
        QCOMPARE(mode(older), 0644);
        QCOMPARE(mode(QFileInfo(older).absolutePath()), 0755);
        const QString folder = QFileInfo(QFileInfo(older).absolutePath()).fileName();
        QCOMPARE(platform::registryPartsOpenToOthers(older),
                 (QStringList{"folder " + folder + " 0755", "registry.sqlite 0644",
                              "registry.sqlite-wal 0644", "registry.sqlite-shm 0644"}));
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
        QVERIFY(platform::isDefaultRegistryPath("/data/home/ostravell-quillomat/registry.sqlite"));
        QVERIFY(!platform::isDefaultRegistryPath("/data/home/other/registry.sqlite"));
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
