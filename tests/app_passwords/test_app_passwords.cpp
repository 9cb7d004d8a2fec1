// The window's loading of the host book with a password that can't be read: the pane says so
// instead of showing it as empty, and the log tells once which host and why. The keyring's
// library is loaded on the first password asked for.
#include "tests/app_hosts/hosts_fixture.h"

#include "hostbook/form_pingadd.h"
#include "platform/protect.h"
#include "platform/widgets/log_view.h"

#include <QtTest>

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QToolButton>

#include <mutex>

class TestAppPasswords : public QObject {
    Q_OBJECT
    HostsFixture fx;

    QStringList log() const
    {
        QStringList out;
        for (qsizetype i = 0; i < fx.form->info->lineCount(); ++i)
            out << fx.form->info->lineAt(i);
        return out;
    }

    // Two mail hosts: "Lost" with a password protected under a key file that is gone since,
    // "Kept" with a plain one.
    void putLostAndKept()
    {
        fx.put(QStringLiteral("Lost"), QStringLiteral("2"), QStringLiteral("pop.example"),
               {QStringLiteral("110"), QStringLiteral("joe")});
        fx.put(QStringLiteral("Kept"), QStringLiteral("2"), QStringLiteral("pop.example"),
               {QStringLiteral("110"), QStringLiteral("ann"), QStringLiteral("plain")});
        {
            platform::TRegistry1632 values(fx.store);
            QVERIFY(values.WriteBinary(hostbook::HostPath("Lost"), QStringLiteral("mail_pass"),
                                       platform::ProtectText(QStringLiteral("gone-for-now"))));
        }
        QVERIFY(QFile::remove(platform::protectKeyPath()));
    }

private slots:
    void init() { fx.freshStore(); }
    void cleanup() { fx.destroy(); }

    // First, while nothing in this process has asked for a password: the keyring's library
    // (and GLib's GIO beneath it) is mapped once a password is asked for, not at start. A book
    // of standard hosts loads without it; a mail host brings it in, and the fallback is said
    // as before.
    void theKeyringIsLoadedOnFirstPasswordUse()
    {
        const auto mapped = [](const char* library) {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
        };
        fx.put(QStringLiteral("std"), QStringLiteral("1"), QStringLiteral("127.0.0.1"));
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        QCOMPARE(fx.captions(), QStringList{QStringLiteral("std")});
        for (const char* library : {"quillomat_keyring", "libsecret-1", "libgio-2.0"})
            QVERIFY2(!mapped(library), library);

        fx.put(QStringLiteral("Mail"), QStringLiteral("2"), QStringLiteral("pop.example"),
               {QStringLiteral("110"), QStringLiteral("ann"), QStringLiteral("plain")});
        fx.load();
        QCOMPARE(fx.item(QStringLiteral("Mail"))->text(4), hostbook::PasswordMask);
        for (const char* library : {"quillomat_keyring", "libsecret-1"})
            QVERIFY2(mapped(library), library);
        QCOMPARE(log().filter(QStringLiteral("HOSTS; No usable Secret Service (")).size(), qsizetype(1));
        QVERIFY(fx.errors.isEmpty());
    }

    void unreadablePasswordIsShownAndLoggedOnce()
    {
        putLostAndKept();
        const QString keyFile = platform::protectKeyPath();

        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        QCOMPARE(fx.item("Lost")->text(4), hostbook::UnreadablePasswordText);
        QCOMPARE(fx.item("Kept")->text(4), hostbook::PasswordMask);

        const QString expected = QStringLiteral("HOSTS; The password of host \"Lost\" can't be read: "
                                                "the key file %1 is missing")
                                     .arg(keyFile);
        QCOMPARE(log().count(expected), qsizetype(1));
        QVERIFY(log().filter(QStringLiteral("\"Kept\"")).isEmpty());
        // No session bus in tests: the fallback is said once too.
        QCOMPARE(log().filter(QStringLiteral("HOSTS; No usable Secret Service (")).size(), qsizetype(1));
        for (const QString& line : log())
            QVERIFY(!line.contains(QStringLiteral("gone-for-now")));

        // Loaded again (after an add or a delete): nothing more is said.
        const qsizetype lines = fx.form->info->lineCount();
        fx.load();
        QCOMPARE(fx.form->info->lineCount(), lines);
        QVERIFY(fx.errors.isEmpty());
    }

    // The key file was replaced by another valid key (a copy from elsewhere): Add Host of a
    // mail host refuses to store a password under it, as for a missing key, and the dialog
    // stays open with everything typed; the stored password and the key file are untouched.
    void addHostRefusesAKeyFileThatIsNotTheBooks()
    {
        const QString keyFile = platform::protectKeyPath();
        fx.put(QStringLiteral("Old"), QStringLiteral("2"), QStringLiteral("pop.example"), {QStringLiteral("110")});
        QByteArray oldValue = platform::ProtectText(QStringLiteral("old-one"));
        {
            platform::TRegistry1632 values(fx.store);
            QVERIFY(values.WriteBinary(hostbook::HostPath("Old"), QStringLiteral("mail_pass"), oldValue));
        }
        QVERIFY(QFile::remove(keyFile));
        platform::ProtectText(QStringLiteral("makes another key"));
        QFile key(keyFile);
        QVERIFY(key.open(QIODevice::ReadOnly));
        const QByteArray otherKey = key.readAll();

        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        fx.form->host_addClick();
        form_pingadd->host_name->setText(QStringLiteral("New"));
        form_pingadd->host_type->setCurrentIndex(1);
        form_pingadd->host_mail_address->setText(QStringLiteral("pop.example"));
        form_pingadd->host_mail_user->setText(QStringLiteral("joe"));
        form_pingadd->host_mail_pass->setText(QStringLiteral("new-one"));
        form_pingadd->b_ok->click();
        QVERIFY(fx.settled());

        QCOMPARE(fx.errors.size(), qsizetype(1));
        QVERIFY2(fx.errors[0].startsWith(QStringLiteral("Unable to protect the password: the key file ") + keyFile
                                         + QStringLiteral(" is not the one")),
                 qPrintable(fx.errors[0]));
        QVERIFY(!fx.errors[0].contains(QStringLiteral("new-one")));
        QVERIFY(form_pingadd->isVisible());
        QVERIFY(form_pingadd->b_ok->isEnabled());
        QCOMPARE(form_pingadd->host_mail_pass->text(), QStringLiteral("new-one"));
        platform::TRegistry1632 values(fx.store);
        QVERIFY(!values.store().keyExists(hostbook::HostPath("New")));
        QCOMPARE(values.ReadValue(hostbook::HostPath("Old"), QStringLiteral("mail_pass"))->data, oldValue);
        QVERIFY(key.seek(0));
        QCOMPARE(key.readAll(), otherKey);
        form_pingadd->b_cancelClick();
        QVERIFY(fx.settled());
        QCOMPARE(fx.captions(), QStringList{"Old"});
    }

    // A mail host whose password is an item of a keyring this session can't reach (no session
    // bus in tests) is deleted all the same, and the log says once that its item was left.
    void deletingLeavesAnUnreachableItemWithALine()
    {
        fx.put(QStringLiteral("Far"), QStringLiteral("2"), QStringLiteral("pop.example"), {QStringLiteral("110")});
        {
            platform::TRegistry1632 values(fx.store);
            QVERIFY(values.WriteBinary(hostbook::HostPath("Far"), QStringLiteral("mail_pass"),
                                       "QMPS\x01" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1()));
        }
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        fx.select({QStringLiteral("Far")});
        platform::guarded([this] { fx.form->host_deleteClick(); });
        QVERIFY(fx.settled());
        QVERIFY(fx.errors.isEmpty());
        QCOMPARE(fx.captions(), QStringList{"Localhost"});
        const QStringList lines = log().filter(QStringLiteral("\"Far\" was left"));
        QCOMPARE(lines.size(), qsizetype(1));
        QVERIFY2(lines[0].startsWith(QStringLiteral("HOSTS; The password of host \"Far\" was left in the Secret "
                                                    "Service: ")),
                 qPrintable(lines[0]));
    }

    // A load reads each mail host's password once, for its column and its log line alike
    // (a keyring item costs a call on the session bus each time), at start and on reloads.
    void eachPasswordIsReadOncePerLoad()
    {
        putLostAndKept();
        fx.create();
        std::mutex mutex;
        QMap<QString, int> reads;
        fx.form->host_book->setPasswordReader([&](platform::TRegistry1632& values, const QString& name) {
            {
                const std::lock_guard lock(mutex);
                ++reads[name];
            }
            return hostbook::ReadPasswordState(values, name);
        });
        const QMap<QString, int> once{{"Kept", 1}, {"Lost", 1}};
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QVERIFY(fx.settled());
        QCOMPARE(fx.item("Lost")->text(4), hostbook::UnreadablePasswordText);
        QCOMPARE(log().filter(QStringLiteral("\"Lost\" can't be read")).size(), qsizetype(1));
        {
            const std::lock_guard lock(mutex);
            QCOMPARE(reads, once);
            reads.clear();
        }
        fx.load();
        const std::lock_guard lock(mutex);
        QCOMPARE(reads, once);
    }
};

QTEST_MAIN(TestAppPasswords)
#include "test_app_passwords.moc"
