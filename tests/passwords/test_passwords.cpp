// Stored POP3 passwords: in the desktop's Secret Service where one answers, with the key file
// where none does; older values still read; unreadable ones shown and reported, never taken
// for empty; a lost key file never silently replaced.
//
// The same tests run once per kind of session bus ($QUILLOMAT_SECRETS):
//   unlocked  a real Secret Service with an unlocked keyring (tests/passwords/with-secret-service)
//   locked    a real Secret Service whose keyring can't be used without asking somebody
//   nobus     no session bus at all
//   silent    a bus that accepts the connection and never answers (set up here)
//
// Secrets are compared with QVERIFY(a == b) so that a failure never prints them.

// glib's headers use "signals" as a name, which Qt's headers make a keyword: glib's first.
#include <libsecret/secret.h>

#include <QtTest>

#include "hostbook/host_book.h"
#include "hostbook/host_store.h"
#include "platform/errors.h"
#include "platform/protect.h"
#include "platform/registry_store.h"
#include "platform/secret_store.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace hostbook;
using platform::RegType;
using platform::TRegistry;
using platform::TRegistry1632;

namespace {

const QString MailPass = QStringLiteral("mail_pass");

struct Book {
    QString path;
    TRegistry reg;
    TRegistry1632 values;
    explicit Book(const QString& p) : path(p), reg(p), values(p) {}

    void store(const QString& name, const QString& password)
    {
        THostEntry e;
        e.Name = name;
        e.Type = THostType::htMail;
        e.Address = QStringLiteral("pop.example");
        e.MailPort = QStringLiteral("110");
        e.MailUser = QStringLiteral("joe");
        e.MailPass = password;
        StoreHost(values, e);
    }
    // A mail host whose "mail_pass" is given as it was stored by someone else.
    void put(const QString& name, RegType type, const QByteArray& pass)
    {
        QVERIFY(reg.OpenKey(HostsKey, true));
        reg.CreateKey(name);
        reg.CloseKey();
        QVERIFY(values.WriteString(HostPath(name), QStringLiteral("type"), QStringLiteral("2")));
        QVERIFY(values.WriteString(HostPath(name), QStringLiteral("address"), QStringLiteral("pop.example")));
        if (type == RegType::Binary)
            QVERIFY(values.WriteBinary(HostPath(name), MailPass, pass));
        else
            QVERIFY(values.WriteString(HostPath(name), MailPass, QString::fromUtf8(pass)));
    }
    QByteArray raw(const QString& name)
    {
        const auto v = values.ReadValue(HostPath(name), MailPass);
        return v ? v->data : QByteArray();
    }
    // The "Password" column of each listed host.
    QMap<QString, QString> column()
    {
        QMap<QString, QString> out;
        QStringList notes;
        ReadHosts(
            reg, values, [&](THostItem item) { out[item.Caption] = item.SubItems.value(3); },
            [&](const QString& note) { notes << note; });
        [&] { QVERIFY2(notes.isEmpty(), qPrintable(notes.join('\n'))); }();
        return out;
    }
    QStringList notices(QObject& window)
    {
        QStringList lines;
        ReportPasswordProblems(window, values, [&](const QString& l) { lines << l; });
        return lines;
    }
};

// A listening socket that takes connections into its backlog and never says a word.
class SilentBus {
public:
    explicit SilentBus(const QString& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = QFile::encodeName(path);
        std::memcpy(addr.sun_path, p.constData(), std::min(size_t(p.size()), sizeof addr.sun_path - 1));
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
            && ::listen(fd_, 16) == 0;
    }
    ~SilentBus()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

// What the Secret Service holds under this program's id attribute, as another program
// (secret-tool) finds it, locked items included.
bool keyringHasItem(const QByteArray& reference)
{
    const QString id = QString::fromLatin1(reference.mid(5));
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("secret-tool"), {"search", "--all", "id", id});
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        qFatal("secret-tool search failed");
    return QString::fromUtf8(tool.readAll()).contains(QStringLiteral("attribute.id = ") + id);
}

// Locks the default keyring, as the desktop does after a while or on the user's asking.
bool lockDefaultKeyring()
{
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) {
        g_clear_error(&error);
        return false;
    }
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) {
        g_object_unref(service);
        g_clear_error(&error);
        return false;
    }
    GList* objects = g_list_append(nullptr, collection);
    const gint locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    g_clear_error(&error);
    return locked == 1;
}

} // namespace

class TestPasswords : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString scenario_;
    std::unique_ptr<SilentBus> silent_;
    QString keyFile_;
    int n_ = 0;

    bool serviceExpected() const { return scenario_ == "unlocked"; }
    QString freshPath() { return dir_.filePath(QStringLiteral("s%1/registry.sqlite").arg(++n_)); }
    void useKeyFile(const QString& name)
    {
        keyFile_ = dir_.filePath(name);
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(keyFile_));
    }

private slots:
    void initTestCase()
    {
        scenario_ = qEnvironmentVariable("QUILLOMAT_SECRETS", QStringLiteral("nobus"));
        QVERIFY2(QStringList({"unlocked", "locked", "nobus", "silent"}).contains(scenario_),
                 qPrintable(scenario_));
        if (scenario_ == "silent") {
            const QString socket = dir_.filePath(QStringLiteral("silent-bus"));
            silent_ = std::make_unique<SilentBus>(socket);
            QVERIFY(silent_->ok());
            qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QFile::encodeName(socket));
        }
    }
    void init() { useKeyFile(QStringLiteral("k%1.key").arg(n_ + 1)); }

    void theServiceIsFoundWhereOneAnswers()
    {
        const auto problem = platform::secretServiceProblem();
        qInfo("Secret Service problem: %s", qPrintable(problem.value_or(QStringLiteral("none"))));
        QVERIFY2(problem.has_value() != serviceExpected(), qPrintable(problem.value_or("none")));
        if (scenario_ == "silent")
            QVERIFY2(problem->contains(QStringLiteral("within 2 s")), qPrintable(*problem));
        if (scenario_ == "locked")
            QVERIFY2(problem->contains(QStringLiteral("keyring")), qPrintable(*problem));
    }

    // Where a service answers the book keeps only a reference, and the password is an item
    // of the service under attributes naming the host; elsewhere the key file protects it.
    void storedAndReadBack()
    {
        Book book(freshPath());
        const QString secret = QStringLiteral("p\u00e4ss-word 1");
        book.store(QStringLiteral("Mailer"), secret);
        QVERIFY(ReadPassword(book.values, QStringLiteral("Mailer")) == secret);
        QCOMPARE(book.column().value(QStringLiteral("Mailer")), PasswordMask);
        QCOMPARE(book.values.ReadValue(HostPath("Mailer"), MailPass)->type, RegType::Binary);

        const QByteArray value = book.raw(QStringLiteral("Mailer"));
        QVERIFY(!value.contains(secret.toUtf8()));
        if (serviceExpected()) {
            QVERIFY(platform::isSecretReference(value));
            QVERIFY2(!QFileInfo::exists(keyFile_), "no key file where the service keeps it");
            // Asked of the service by another program, by the attributes alone.
            QProcess tool;
            tool.start(QStringLiteral("secret-tool"),
                       {"lookup", "id", QString::fromLatin1(value.mid(5)), "host", "Mailer"});
            QVERIFY(tool.waitForFinished(10000));
            QCOMPARE(tool.exitCode(), 0);
            QVERIFY(QString::fromUtf8(tool.readAllStandardOutput()) == secret);

            // Stored again: the same item, the new password.
            book.store(QStringLiteral("mailer"), QStringLiteral("second"));
            QCOMPARE(book.raw(QStringLiteral("Mailer")), value);
            QVERIFY(ReadPassword(book.values, QStringLiteral("Mailer")) == QStringLiteral("second"));
        } else {
            QVERIFY(platform::looksProtected(value));
            QVERIFY(QFileInfo::exists(keyFile_));
        }
    }

    // Values of older stores: plain text and key-file blobs read as before, with any bus.
    void olderValuesStillRead()
    {
        Book book(freshPath());
        book.put(QStringLiteral("Plain"), RegType::Sz, "plain-secret");
        book.put(QStringLiteral("Blob"), RegType::Binary, platform::ProtectText(QStringLiteral("blob-secret")));
        book.put(QStringLiteral("Empty"), RegType::Binary, platform::ProtectText(QString()));
        QVERIFY(ReadPassword(book.values, QStringLiteral("Plain")) == QStringLiteral("plain-secret"));
        QVERIFY(ReadPassword(book.values, QStringLiteral("Blob")) == QStringLiteral("blob-secret"));
        const auto column = book.column();
        QCOMPARE(column.value("Plain"), PasswordMask);
        QCOMPARE(column.value("Blob"), PasswordMask);
        QCOMPARE(column.value("Empty"), QString());
        QObject window;
        const QStringList notices = book.notices(window);
        QVERIFY2(notices.filter(QStringLiteral("can't be read")).isEmpty(), qPrintable(notices.join('\n')));
    }

    // A value that is there but can't be read is shown as such, and the log is told once
    // which host and why.
    void unreadablePasswords_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("key file gone") << "key file gone" << "is missing";
        QTest::newRow("a key that isn't this store's") << "other key" << "does not open it";
        QTest::newRow("key file open to others") << "open key" << "mode 0600";
        QTest::newRow("reference without its item")
            << "lost item" << (serviceExpected() ? "has no entry for it" : "Secret Service can't be used");
        QTest::newRow("damaged value") << "damaged" << "damaged";
    }
    void unreadablePasswords()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        Book book(freshPath());
        const QString secret = QStringLiteral("never-shown");
        QByteArray value = platform::ProtectText(secret);
        if (kind == "key file gone") {
            QVERIFY(QFile::remove(keyFile_));
        } else if (kind == "other key") {
            useKeyFile(QStringLiteral("other%1.key").arg(n_));
            platform::ProtectText(QStringLiteral("makes a key of its own"));
        } else if (kind == "open key") {
            QVERIFY(QFile::setPermissions(keyFile_, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                        | QFileDevice::ReadOther));
        } else if (kind == "lost item") {
            value = "QMPS\x01" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
            QVERIFY(platform::isSecretReference(value));
        } else {
            value = "QMPB\x01" + QByteArray(10, 'x');
        }
        book.put(QStringLiteral("Box"), RegType::Binary, value);
        book.put(QStringLiteral("Fine"), RegType::Sz, "fine");

        QCOMPARE(book.column().value("Box"), UnreadablePasswordText);
        QCOMPARE(book.column().value("Fine"), PasswordMask);
        const TPasswordRead read = ReadPasswordState(book.values, QStringLiteral("Box"));
        QVERIFY(read.Text.isEmpty());
        QVERIFY(read.Unreadable.has_value());

        QObject window;
        const QStringList first = book.notices(window);
        const QStringList lines = first.filter(QStringLiteral("\"Box\""));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("HOSTS; The password of host \"Box\" can't be read: ")),
                 qPrintable(lines[0]));
        QVERIFY2(lines[0].contains(why), qPrintable(lines[0]));
        QVERIFY(first.filter(QStringLiteral("\"Fine\"")).isEmpty());
        for (const QString& l : first)
            QVERIFY(!l.contains(secret));
        // Loading again says nothing new; another window is told again.
        QVERIFY(book.notices(window).isEmpty());
        QObject other;
        QCOMPARE(book.notices(other), first);
    }

    // The key file is gone while values protected with it are in the book: a new password
    // must not make a new key (which would lose them for good) where it would go to the key
    // file. Where a service answers, it takes the new password and the old values stay.
    void lostKeyFileIsNotReplaced()
    {
        Book book(freshPath());
        book.put(QStringLiteral("Old"), RegType::Binary, platform::ProtectText(QStringLiteral("old-one")));
        const QByteArray old = book.raw(QStringLiteral("Old"));
        QVERIFY(QFile::remove(keyFile_));
        const QString secret = QStringLiteral("new-one");
        if (serviceExpected()) {
            book.store(QStringLiteral("New"), secret);
            QVERIFY(ReadPassword(book.values, QStringLiteral("New")) == secret);
        } else {
            try {
                book.store(QStringLiteral("New"), secret);
                QFAIL("a new key file replaced the lost one");
            } catch (const platform::Exception& e) {
                const QString message = QString::fromUtf8(e.what());
                QVERIFY2(message.contains(keyFile_) && message.contains(QStringLiteral("missing")),
                         qPrintable(message));
                QVERIFY(!message.contains(secret));
            }
            QVERIFY(!book.values.ReadValue(HostPath("New"), QStringLiteral("type")));
        }
        QVERIFY2(!QFileInfo::exists(keyFile_), "no new key file");
        QCOMPARE(book.raw(QStringLiteral("Old")), old);
    }

    // Without a usable service the log says so once, when the book has a mail host.
    void fallbackIsSaidOnce()
    {
        Book book(freshPath());
        QObject window;
        book.put(QStringLiteral("Web"), RegType::Sz, "");
        book.values.WriteString(HostPath("Web"), QStringLiteral("type"), QStringLiteral("3"));
        QVERIFY2(book.notices(window).isEmpty(), "no mail host, nothing to say");
        book.store(QStringLiteral("Mail"), QStringLiteral("x"));
        const QStringList lines = book.notices(window).filter(QStringLiteral("No usable Secret Service"));
        if (serviceExpected()) {
            QVERIFY(lines.isEmpty());
            return;
        }
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("HOSTS; No usable Secret Service (")) && lines[0].contains(keyFile_),
                 qPrintable(lines[0]));
        QVERIFY(book.notices(window).isEmpty());
    }

    // A key file put back that is a valid key, but not the one the book's passwords were
    // protected with: where the password would go to the key file, it is refused as a
    // missing key is, and nothing is stored. A key that opens one of the values counts as
    // theirs (the others may be damaged), and a host's own value is replaced, so it doesn't
    // count. Where a service answers, the password goes there and the key file is not used.
    void aKeyFileThatIsNotTheBooksIsNotUsed_data()
    {
        QTest::addColumn<QStringList>("underOldKey"); // hosts whose password the old key protects
        QTest::addColumn<QStringList>("underNewKey");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("refused"); // where the key file would take the password
        QTest::newRow("another host's password") << QStringList{"Old"} << QStringList{} << "New" << true;
        QTest::newRow("the host's own password, stored again") << QStringList{"Old"} << QStringList{} << "old"
                                                              << false;
        QTest::newRow("one of two opens") << QStringList{"Old"} << QStringList{"Other"} << "New" << false;
    }
    void aKeyFileThatIsNotTheBooksIsNotUsed()
    {
        QFETCH(QStringList, underOldKey);
        QFETCH(QStringList, underNewKey);
        QFETCH(QString, stored);
        QFETCH(bool, refused);
        Book book(freshPath());
        for (const QString& name : underOldKey)
            book.put(name, RegType::Binary, platform::ProtectText(QStringLiteral("old-one")));
        // The key file in place becomes another valid key (a copy from elsewhere).
        const QString oldKey = keyFile_;
        useKeyFile(QStringLiteral("new%1.key").arg(n_));
        for (const QString& name : underNewKey)
            book.put(name, RegType::Binary, platform::ProtectText(QStringLiteral("new-one")));
        platform::ProtectText(QStringLiteral("makes the key file if none was made"));
        QFile newKey(keyFile_);
        QVERIFY(newKey.open(QIODevice::ReadOnly));
        const QByteArray keyBytes = newKey.readAll();
        QMap<QString, QByteArray> before;
        for (const QString& name : underOldKey + underNewKey)
            before[name] = book.raw(name);

        const QString secret = QStringLiteral("never-shown");
        if (refused && !serviceExpected()) {
            try {
                book.store(stored, secret);
                QFAIL("stored under a key that isn't the book's");
            } catch (const platform::Exception& e) {
                const QString message = QString::fromUtf8(e.what());
                QVERIFY2(message.startsWith(QStringLiteral("Unable to protect the password: the key file ")
                                            + keyFile_ + QStringLiteral(" is not the one")),
                         qPrintable(message));
                QVERIFY(!message.contains(secret));
                QVERIFY(!message.contains(oldKey));
            }
            QVERIFY(!book.values.ReadValue(HostPath(stored), QStringLiteral("type")));
        } else {
            book.store(stored, secret);
            QVERIFY(ReadPassword(book.values, stored) == secret);
        }
        // Nothing else changed: the other values and the key file in place.
        for (const QString& name : before.keys())
            if (name.compare(stored, Qt::CaseInsensitive) != 0)
                QCOMPARE(book.raw(name), before[name]);
        QVERIFY(newKey.seek(0));
        QCOMPARE(newKey.readAll(), keyBytes);
    }

    // Deleting a mail host through the host book deletes its stored password, and the item of
    // the Secret Service with it, but only once the host has left the store and only when no
    // other host refers to the same item. An item that can't be removed is left with a log
    // line that says why; the host is deleted all the same.
    void deletingAMailHostRemovesItsPassword()
    {
        Book book(freshPath());
        const QString secret = QStringLiteral("to-be-forgotten");
        book.store(QStringLiteral("Mailer"), secret);
        const QByteArray value = book.raw(QStringLiteral("Mailer"));
        QCOMPARE(platform::isSecretReference(value), serviceExpected());
        // A value kept from a keyring this session can't reach (nothing to remove where the
        // service answers: a missing item is no failure).
        const QByteArray foreign = "QMPS\x01" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1();
        book.put(QStringLiteral("Foreign"), RegType::Binary, foreign);

        THostBook hosts(book.path);
        QObject asker;
        QSignalSpy lines(&hosts, &THostBook::logLine);
        QStringList failures;
        const auto remove = [&](const QStringList& names) {
            hosts.Remove(&asker, names, [&](const THostBook::Failure& f) {
                if (f)
                    failures << *f;
            });
            QTRY_COMPARE(hosts.pending(), 0);
        };
        if (serviceExpected()) {
            QVERIFY(keyringHasItem(value));
            // A copy of the value in another host keeps the item alive.
            book.put(QStringLiteral("Copy"), RegType::Binary, value);
            remove({QStringLiteral("mailer")});
            QVERIFY(!book.values.store().keyExists(HostPath("Mailer")));
            QVERIFY(keyringHasItem(value));
            QVERIFY(ReadPassword(book.values, QStringLiteral("Copy")) == secret);
            remove({QStringLiteral("Copy")});
            QVERIFY(!keyringHasItem(value));
        } else {
            QVERIFY(platform::looksProtected(value));
            remove({QStringLiteral("mailer")});
            QVERIFY(!book.values.ReadValue(HostPath("Mailer"), MailPass));
        }
        QVERIFY(lines.isEmpty());
        remove({QStringLiteral("Foreign")});
        QVERIFY(!book.values.store().keyExists(HostPath("Foreign")));
        if (serviceExpected()) {
            QVERIFY(lines.isEmpty());
        } else {
            QCOMPARE(lines.size(), 1);
            const QString line = lines[0][0].toString();
            QVERIFY2(line.startsWith(QStringLiteral("HOSTS; The password of host \"Foreign\" was left in the "
                                                    "Secret Service: "))
                         && line.endsWith(*platform::secretServiceProblem()),
                     qPrintable(line));
        }
        QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    }

    // Last: the keyring refuses what this test asks of it from now on, and this process
    // keeps that answer. Locked after the service was found usable (the desktop locks it
    // after a while): deleting a host leaves its item with a line that says so; a new
    // password goes to the key file with one line that says so and why.
    void aLockedKeyringIsSaidOnce()
    {
        if (!serviceExpected())
            QSKIP("needs a Secret Service that answers");
        Book book(freshPath());
        book.store(QStringLiteral("Before"), QStringLiteral("in-the-keyring"));
        const QByteArray item = book.raw(QStringLiteral("Before"));
        QVERIFY(platform::isSecretReference(item));
        QVERIFY(lockDefaultKeyring());

        QStringList lines;
        const auto note = [&](const QString& line) { lines << line; };
        RemoveHosts(book.reg, {QStringLiteral("Before")}, note);
        QVERIFY(!book.values.store().keyExists(HostPath("Before")));
        QVERIFY(keyringHasItem(item));
        QCOMPARE(lines, QStringList{"HOSTS; The password of host \"Before\" was left in the Secret Service: "
                                    "the keyring that holds it is locked"});

        lines.clear();
        const QString secret = QStringLiteral("to-the-key-file");
        THostEntry e{QStringLiteral("After"), THostType::htMail, "pop.example", "110", "joe", secret};
        StoreHost(book.values, e, note);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(QStringLiteral("HOSTS; The Secret Service did not take the password of host "
                                                    "\"After\" ("))
                     && lines[0].contains(QStringLiteral("locked"))
                     && lines[0].endsWith(QStringLiteral("): it is protected with the key file ") + keyFile_),
                 qPrintable(lines[0]));
        QVERIFY(!lines[0].contains(secret));
        QVERIFY(platform::looksProtected(book.raw(QStringLiteral("After"))));
        QVERIFY(ReadPassword(book.values, QStringLiteral("After")) == secret);
    }
};

QTEST_GUILESS_MAIN(TestPasswords)
#include "test_passwords.moc"
