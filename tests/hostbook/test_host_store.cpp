#include <QtTest>

#include "store_faults.h"

#include "hostbook/host_store.h"
#include "platform/errors.h"
#include "platform/protect.h"
#include "platform/registry_store.h"

using namespace hostbook;
using platform::RegType;
using platform::RegistryStore;
using platform::TRegistry;
using platform::TRegistry1632;

Q_DECLARE_METATYPE(hostbook::THostType)

namespace {
// A store file of its own, with the two components and direct access to the file.
struct Book {
    QString path;
    TRegistry reg;
    TRegistry1632 values;
    RegistryStore raw;
    explicit Book(const QString& p) : path(p), reg(p), values(p), raw(p) {}

    void put(const QString& name, std::initializer_list<std::pair<const char*, QByteArray>> vals)
    {
        QVERIFY(raw.createKey(HostPath(name)));
        for (const auto& [n, v] : vals)
            QVERIFY(raw.setValue(HostPath(name), n, RegType::Sz, v));
    }
    std::vector<THostItem> load(QStringList* notes = nullptr)
    {
        std::vector<THostItem> items;
        QStringList lines;
        ReadHosts(
            reg, values, [&](THostItem item) { items.push_back(std::move(item)); },
            [&](const QString& line) { lines << line; });
        if (notes)
            *notes = lines;
        else
            [&] { QCOMPARE(lines, QStringList{}); }();
        return items;
    }
    // StoreHost's message, or empty when it stored.
    QString store(const THostEntry& entry)
    {
        try {
            StoreHost(values, entry);
        } catch (const platform::Exception& e) {
            return QString::fromUtf8(e.what());
        }
        return {};
    }
    QString read(const QString& name, const char* value)
    {
        return values.ReadString(HostPath(name), value);
    }
};

const THostItem* find(const std::vector<THostItem>& items, const QString& caption)
{
    for (const auto& i : items)
        if (i.Caption == caption)
            return &i;
    return nullptr;
}
} // namespace

class TestHostStore : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    int n_ = 0;
    QString freshPath() { return dir_.filePath(QStringLiteral("s%1/registry.sqlite").arg(++n_)); }

private slots:
    void init()
    {
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(dir_.filePath(QStringLiteral("k%1.key").arg(n_))));
    }

    void anEmptyBookGetsLocalhost()
    {
        Book book(freshPath());
        const auto items = book.load();
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0].Caption, QString("Localhost"));
        QCOMPARE(items[0].ImageIndex, 0);
        QCOMPARE(items[0].SubItems, QStringList{"127.0.0.1"});
        QCOMPARE(book.read("Localhost", "type"), QString("1"));
        // Deleting every host brings it back at the next load.
        RemoveHosts(book.reg, {"localhost"});
        QCOMPARE(book.raw.subKeys(HostsKey)->size(), 0);
        QCOMPARE(book.load().size(), size_t(1));
    }

    void aStoreThatCannotBeOpenedListsNothingAndSaysSo()
    {
        const QString path = freshPath();
        QDir().mkpath(path); // a folder where the file should be
        Book book(path);
        QStringList notes;
        QCOMPARE(book.load(&notes).size(), size_t(0));
        QCOMPARE(notes, QStringList{"No host is listed: the host book's store " + path
                                    + " can't be opened (it is a folder)."});
        QCOMPARE(book.store({"web", THostType::htWebsite, "http://a.example/"}),
                 "The host \"web\" was not stored: the host book's store " + path
                     + " can't be opened (it is a folder).");
        QVERIFY_THROWS_EXCEPTION(platform::Exception, RemoveHosts(book.reg, {"web"}));
        QVERIFY(QFileInfo(path).isDir());
    }

    void hostsListByType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("image");
        QTest::addColumn<QStringList>("subItems");
        QTest::newRow("standard") << "std" << 0 << QStringList{"10.1.2.3"};
        QTest::newRow("mail with protected password")
            << "mail" << 1 << QStringList{"pop.example", "110", "joe", PasswordMask};
        QTest::newRow("mail without values") << "bare mail" << 1 << QStringList{"", "", "", ""};
        QTest::newRow("mail with plain-text password")
            << "plain pass" << 1 << QStringList{"pop2.example", "995", "ann", PasswordMask};
        QTest::newRow("mail with empty password") << "no pass" << 1
                                                  << QStringList{"pop3.example", "", "", ""};
        QTest::newRow("website") << "web" << 2 << QStringList{"http://www.example/"};
        QTest::newRow("type 4 is a standard host") << "four" << 0 << QStringList{"4.4.4.4"};
        QTest::newRow("type 0 is a standard host") << "zero" << 0 << QStringList{"0.0.0.0"};
        QTest::newRow("hex type 2 is a number") << "hex" << 1 << QStringList{"h", "", "", ""};
        QTest::newRow("254-character address")
            << "long ok" << 0 << QStringList{QString(254, 'a')};
        QTest::newRow("255-character address reads empty") << "too long" << 0 << QStringList{""};
    }
    void hostsListByType()
    {
        QFETCH(QString, name);
        QFETCH(int, image);
        QFETCH(QStringList, subItems);
        Book book(freshPath());
        book.put("std", {{"type", "1"}, {"address", "10.1.2.3"}});
        StoreHost(book.values,
                  {"mail", THostType::htMail, "pop.example", "110", "joe", "not-a-real-pass"});
        book.put("bare mail", {{"type", "2"}, {"address", ""}});
        book.put("plain pass", {{"type", "2"}, {"address", "pop2.example"}, {"mail_port", "995"},
                                {"mail_user", "ann"}, {"mail_pass", "plain-text-pass"}});
        StoreHost(book.values, {"no pass", THostType::htMail, "pop3.example", "", "", ""});
        book.put("web", {{"type", "3"}, {"address", "http://www.example/"}});
        book.put("four", {{"type", "4"}, {"address", "4.4.4.4"}});
        book.put("zero", {{"type", "0"}, {"address", "0.0.0.0"}});
        book.put("hex", {{"type", "$2"}, {"address", "h"}});
        book.put("long ok", {{"type", "1"}, {"address", QByteArray(254, 'a')}});
        book.put("too long", {{"type", "1"}, {"address", QByteArray(255, 'a')}});

        const auto items = book.load();
        QCOMPARE(items.size(), size_t(11));
        const THostItem* item = find(items, name);
        QVERIFY(item);
        QCOMPARE(item->ImageIndex, image);
        QCOMPARE(item->SubItems, subItems);
    }

    // A host whose values are missing or bad (a key written without its values, a value
    // changed by hand) is skipped with one line naming it; the hosts after it still load.
    void aHostWithMissingOrBadValuesIsSkippedAndTheRestLoad_data()
    {
        QTest::addColumn<int>("typeKind"); // 0 missing, 1 text, 2 binary
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("hasAddress");
        QTest::addColumn<QString>("why");
        const QString notNumber = "its \"type\" value: '%1' is not a valid integer value";
        QTest::newRow("key without values") << 0 << QByteArray() << false
                                            << "its \"type\" value is missing";
        QTest::newRow("type missing") << 0 << QByteArray() << true << "its \"type\" value is missing";
        QTest::newRow("address missing") << 1 << QByteArray("1") << false
                                         << "its \"address\" value is missing";
        QTest::newRow("empty type") << 1 << QByteArray() << true << notNumber.arg("");
        QTest::newRow("letters") << 1 << QByteArray("abc") << true << notNumber.arg("abc");
        QTest::newRow("blank after digit") << 1 << QByteArray("1 ") << true << notNumber.arg("1 ");
        QTest::newRow("beyond 32 bits") << 1 << QByteArray("4294967297") << true
                                        << notNumber.arg("4294967297");
        QTest::newRow("over 254 characters") << 1 << QByteArray(255, '1') << true << notNumber.arg("");
        QTest::newRow("binary type") << 2 << QByteArray("1") << true << notNumber.arg("");
    }
    void aHostWithMissingOrBadValuesIsSkippedAndTheRestLoad()
    {
        QFETCH(int, typeKind);
        QFETCH(QByteArray, type);
        QFETCH(bool, hasAddress);
        QFETCH(QString, why);
        Book book(freshPath());
        book.put("a", {{"type", "1"}, {"address", "127.0.0.9"}});
        book.put("b", {});
        if (typeKind != 0)
            QVERIFY(book.raw.setValue(HostPath("b"), "type",
                                      typeKind == 1 ? RegType::Sz : RegType::Binary, type));
        if (hasAddress)
            QVERIFY(book.raw.setValue(HostPath("b"), "address", RegType::Sz, "127.0.0.2"));
        book.put("c", {{"type", "3"}, {"address", "http://c.example/"}});
        QStringList notes;
        const auto items = book.load(&notes);
        QCOMPARE(notes, QStringList{"The host \"b\" is skipped: " + why + "."});
        QCOMPARE(items.size(), size_t(2));
        QCOMPARE(items[0].Caption, QString("a"));
        QCOMPARE(items[1].Caption, QString("c"));
        QCOMPARE(items[1].ImageIndex, 2);
        // Nothing was changed: the next load meets the same host again, and says so again.
        QCOMPARE(book.load(&notes).size(), size_t(2));
        QCOMPARE(notes.size(), 1);
    }

    // Another copy in the middle of a long write: loading waits for nothing, lists every
    // committed host and doesn't see the other copy's host until it is committed.
    void loadingDuringAnotherCopysWriteListsEveryHost()
    {
        const QString path = freshPath();
        {
            Book book(path);
            book.put("a", {{"type", "1"}, {"address", "127.0.0.1"}});
            book.put("b", {{"type", "3"}, {"address", "http://b.example/"}});
        }
        StoreHolder other;
        QVERIFY(other.hold(path));
        Book book(path);
        // Were a write lock needed, the load would give up after this and list nothing.
        book.reg.store().setBusyTimeout(100);
        book.values.store().setBusyTimeout(100);
        const auto items = book.load();
        QVERIFY(other.running());
        QCOMPARE(items.size(), size_t(2));
        QCOMPARE(items[0].SubItems, QStringList{"127.0.0.1"});
        QCOMPARE(items[1].ImageIndex, 2);
        QVERIFY(other.release());
        QCOMPARE(book.load().size(), size_t(2));
    }

    // A disk that fills up while hosts are stored: each host is stored whole or not at all,
    // the failure names the store, and every stored host loads. Disks of several sizes, so
    // that the disk fills up at different steps of storing a host.
    void onAFullDiskAHostIsStoredWholeOrNotAtAll_data()
    {
        QTest::addColumn<int>("kib");
        for (int kib = 128; kib <= 256; kib += 8)
            QTest::addRow("%d KiB", kib) << kib;
    }
    void onAFullDiskAHostIsStoredWholeOrNotAtAll()
    {
        QFETCH(int, kib);
        const QString mountPoint = dir_.filePath(QStringLiteral("tiny%1").arg(++n_));
        TinyDisk disk(mountPoint, kib);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.error()));
        const QString path = mountPoint + "/registry.sqlite";
        Book book(path);
        QString failure;
        QStringList stored;
        for (int i = 0; i < 400 && failure.isEmpty(); ++i) {
            const QString name = QStringLiteral("host%1").arg(i, 3, 10, QLatin1Char('0'));
            failure = book.store({name, THostType::htMail, QString(200, QLatin1Char('a' + i % 26)),
                                  "110", QString(200, 'u'), "pw"});
            if (failure.isEmpty())
                stored << name;
        }
        QVERIFY2(!failure.isEmpty(), "the small disk never filled up");
        QVERIFY(!stored.isEmpty());
        const QString failed = QStringLiteral("host%1").arg(stored.size(), 3, 10, QLatin1Char('0'));
        QCOMPARE(failure, "The host \"" + failed + "\" was not stored: the host book's store " + path
                              + " can't be written (database or disk is full).");
        QVERIFY(!book.raw.keyExists(HostPath(failed)));

        Book again(path);
        const auto items = again.load(); // no host skipped
        QCOMPARE(int(items.size()), stored.size());
        for (const auto& item : items) {
            QCOMPARE(item.ImageIndex, 1);
            QCOMPARE(item.SubItems.size(), 4);
            QCOMPARE(item.SubItems[0].size(), 200);
            QCOMPARE(item.SubItems[3], PasswordMask);
        }
    }

    void storingWritesTheValuesOfTheType_data()
    {
        QTest::addColumn<THostType>("type");
        QTest::addColumn<QString>("typeCode");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QStringList>("notWritten");
        QTest::newRow("standard") << THostType::htStandard << "1" << QStringList{"type", "address"}
                                  << QStringList{"mail_port", "mail_user", "mail_pass"};
        QTest::newRow("mail") << THostType::htMail << "2"
                              << QStringList{"type", "address", "mail_port", "mail_user", "mail_pass"}
                              << QStringList{};
        QTest::newRow("website") << THostType::htWebsite << "3" << QStringList{"type", "address"}
                                 << QStringList{"mail_port", "mail_user", "mail_pass"};
    }
    void storingWritesTheValuesOfTheType()
    {
        QFETCH(THostType, type);
        QFETCH(QString, typeCode);
        QFETCH(QStringList, written);
        QFETCH(QStringList, notWritten);
        Book book(freshPath());
        // Fields are taken as typed, blanks and all.
        StoreHost(book.values,
                  {" My Host ", type, " addr ", "not a number", "user", "pass-word-x"});
        QCOMPARE(book.raw.subKeys(HostsKey).value(), QStringList{" My Host "});
        for (const QString& v : written)
            QVERIFY2(book.raw.value(HostPath(" My Host "), v), qPrintable(v));
        for (const QString& v : notWritten)
            QVERIFY2(!book.raw.value(HostPath(" My Host "), v), qPrintable(v));
        QCOMPARE(book.read(" My Host ", "type"), typeCode);
        QCOMPARE(book.read(" My Host ", "address"), QString(" addr "));
        if (type == THostType::htMail) {
            QCOMPARE(book.read(" My Host ", "mail_port"), QString("not a number"));
            const auto pass = book.raw.value(HostPath(" My Host "), "mail_pass");
            QCOMPARE(int(pass->type), int(RegType::Binary));
            QVERIFY(!pass->data.contains("pass-word-x"));
            QVERIFY(ReadPassword(book.values, " My Host ") == "pass-word-x");
        }
    }

    void storingOverAnExistingHost()
    {
        Book book(freshPath());
        book.put("Mailer", {{"type", "2"}, {"address", "pop.example"}, {"mail_port", "110"},
                            {"mail_user", "u"}, {"mail_pass", "plain-old"}});
        // Same name in other letters: the host is updated and keeps its first case.
        StoreHost(book.values, {"MAILER", THostType::htMail, "pop2.example", "995", "v", "new-one"});
        QCOMPARE(book.raw.subKeys(HostsKey).value(), QStringList{"Mailer"});
        QCOMPARE(book.read("mailer", "address"), QString("pop2.example"));
        QCOMPARE(int(book.raw.value(HostPath("Mailer"), "mail_pass")->type), int(RegType::Binary));
        QVERIFY(ReadPassword(book.values, "Mailer") == "new-one");

        // A standard host over it keeps the mail values, which the loader no longer reads.
        StoreHost(book.values, {"mailer", THostType::htStandard, "10.0.0.9"});
        QCOMPARE(book.read("Mailer", "mail_port"), QString("995"));
        const auto items = book.load();
        QCOMPARE(items.size(), size_t(1));
        QCOMPARE(items[0].Caption, QString("Mailer"));
        QCOMPARE(items[0].ImageIndex, 0);
        QCOMPARE(items[0].SubItems, QStringList{"10.0.0.9"});
    }

    void entriesTheStoreCannotHoldAreRefusedBeforeAnythingIsWritten_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<THostType>("type");
        QTest::addColumn<int>("longField"); // -1 none, else index of the over-long field
        QTest::addColumn<QString>("message");
        const QString fieldTooLong = "The field \"%1\" can be at most 254 characters long.";
        QTest::newRow("empty name") << "" << THostType::htStandard << -1
                                    << "Please enter a name for the new host.";
        QTest::newRow("backslash") << "a\\b" << THostType::htStandard << -1
                                   << "A host name can't contain a backslash (\\).";
        QTest::newRow("256-character name") << QString(256, 'n') << THostType::htStandard << -1
                                            << "A host name can be at most 255 characters long.";
        QTest::newRow("255-character name") << QString(255, 'n') << THostType::htStandard << -1 << "";
        QTest::newRow("long address") << "h" << THostType::htStandard << 0
                                      << fieldTooLong.arg("IP Address or Hostname");
        QTest::newRow("long URL") << "h" << THostType::htWebsite << 0 << fieldTooLong.arg("Website URL");
        QTest::newRow("long port") << "h" << THostType::htMail << 1 << fieldTooLong.arg("Port");
        QTest::newRow("long user") << "h" << THostType::htMail << 2 << fieldTooLong.arg("POP3 Username");
        QTest::newRow("long password") << "h" << THostType::htMail << 3
                                       << fieldTooLong.arg("POP3 Password");
        QTest::newRow("long field of another type is ignored") << "h" << THostType::htWebsite << 2 << "";
    }
    void entriesTheStoreCannotHoldAreRefusedBeforeAnythingIsWritten()
    {
        QFETCH(QString, name);
        QFETCH(THostType, type);
        QFETCH(int, longField);
        QFETCH(QString, message);
        THostEntry entry{name, type, "addr", "110", "user", "pw"};
        QString* fields[] = {&entry.Address, &entry.MailPort, &entry.MailUser, &entry.MailPass};
        if (longField >= 0)
            *fields[longField] = QString(255, 'x');
        Book book(freshPath());
        QCOMPARE(book.store(entry), message);
        QCOMPARE(book.raw.keyExists(HostsKey), message.isEmpty());
    }

    void aKeyFileThatCannotBeUsedStoresNothing()
    {
        const QString keyFile = dir_.filePath("unusable.key");
        QDir().mkpath(keyFile);
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(keyFile));
        Book book(freshPath());
        const QString error = book.store({"m", THostType::htMail, "pop", "110", "u", "the-secret"});
        QVERIFY2(error.startsWith("Unable to protect the password"), qPrintable(error));
        QVERIFY(!error.contains("the-secret"));
        QVERIFY(!book.raw.keyExists(HostPath("m")));
        // A standard host needs no key.
        StoreHost(book.values, {"s", THostType::htStandard, "1.2.3.4"});
        QVERIFY(book.raw.keyExists(HostPath("s")));
    }

    void aPasswordOfAnotherUserIsShownUnreadable()
    {
        Book book(freshPath());
        StoreHost(book.values, {"m", THostType::htMail, "pop", "110", "u", "theirs"});
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(dir_.filePath("other-user.key")));
        platform::ProtectText("gives this user a key of its own");
        QVERIFY(ReadPassword(book.values, "m").isEmpty());
        const auto items = book.load();
        QCOMPARE(items[0].SubItems, (QStringList{"pop", "110", "u", UnreadablePasswordText}));
        // The blob is kept: the owner's key still opens it.
        QVERIFY(book.raw.value(HostPath("m"), "mail_pass")->data.startsWith("QMPB"));
    }

    void removingDeletesTheNamedHostsWithEverythingBeneath()
    {
        Book book(freshPath());
        book.put("a", {{"type", "1"}});
        book.put("b", {{"type", "1"}});
        book.put("c", {{"type", "1"}});
        QVERIFY(book.raw.createKey(HostPath("b") + "\\stray\\child"));
        RemoveHosts(book.reg, {"B", "c", "not there"});
        QCOMPARE(book.raw.subKeys(HostsKey).value(), QStringList{"a"});
        QVERIFY(!book.raw.keyExists(HostPath("b") + "\\stray"));
        // Without a hosts key nothing is created either.
        Book empty(freshPath());
        RemoveHosts(empty.reg, {"a"});
        QVERIFY(!empty.raw.keyExists("SOFTWARE"));
    }

    // A deleted mail host's protected password is gone from the store's files too, not left
    // in their free space.
    void aDeletedPasswordLeavesNothingInTheFiles()
    {
        const QString path = freshPath();
        QByteArray value;
        {
            Book book(path);
            QCOMPARE(book.store({"m", THostType::htMail, "pop", "110", "u", "to-be-forgotten"}), QString());
            value = book.raw.value(HostPath("m"), "mail_pass")->data;
            QVERIFY(platform::looksProtected(value));
        }
        const auto inFiles = [&] {
            QByteArray bytes;
            for (const QString& file : {path, path + "-wal"}) {
                QFile f(file);
                if (f.open(QIODevice::ReadOnly))
                    bytes += f.readAll();
            }
            return bytes.contains(value);
        };
        QVERIFY(inFiles()); // where it is looked for
        {
            Book book(path);
            RemoveHosts(book.reg, {"m"});
        }
        QVERIFY(!inFiles());
    }

    // A store that can't be written (another copy holding its write lock past the time-out,
    // a read-only disk): deleting raises with the store, its reason and the hosts still there,
    // and every host is kept.
    void removingFromAStoreThatCannotBeWrittenSaysSoAndKeepsTheHosts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("locked past the time-out")
            << "locked" << "The hosts \"b\", \"c\" were not deleted: the host book's store %1 can't be written (database is locked).";
        QTest::newRow("read-only")
            << "read-only" << "No host was deleted: the host book's store %1 can't be opened (it is read-only).";
    }
    void removingFromAStoreThatCannotBeWrittenSaysSoAndKeepsTheHosts()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QString path = freshPath();
        std::unique_ptr<TinyDisk> disk;
        if (kind == "read-only") {
            const QString mountPoint = dir_.filePath(QStringLiteral("tiny%1").arg(++n_));
            disk = std::make_unique<TinyDisk>(mountPoint, 128);
            if (!disk->mounted())
                QSKIP(qPrintable(disk->error()));
            path = mountPoint + "/registry.sqlite";
        }
        {
            Book book(path);
            for (const char* name : {"a", "b", "c"})
                book.put(name, {{"type", "1"}});
        }
        const auto fileBytes = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = fileBytes();
        StoreHolder other;
        if (disk)
            QVERIFY(disk->makeReadOnly());
        else
            QVERIFY(other.hold(path));

        Book book(path);
        book.reg.store().setBusyTimeout(100);
        QString failure;
        try {
            RemoveHosts(book.reg, {"b", "not there", "c"});
        } catch (const platform::Exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        QCOMPARE(failure, message.arg(path));
        if (disk) {
            QCOMPARE(fileBytes(), before); // a read-only store doesn't open, even to be read
        } else {
            QVERIFY(other.release());
            QCOMPARE(Book(path).raw.subKeys(HostsKey).value_or(QStringList{"unreadable"}), (QStringList{"a", "b", "c"}));
        }
    }
};

QTEST_GUILESS_MAIN(TestHostStore)
#include "test_host_store.moc"
