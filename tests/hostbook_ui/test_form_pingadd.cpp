#include <QtTest>

#include "../hostbook/store_faults.h"
#include "hostbook/form_pingadd.h"
#include "hostbook/host_book.h"
#include "hostbook/host_entry.h"
#include "hostbook/host_store.h"
#include "platform/guard.h"
#include "platform/registry_store.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStackedWidget>
#include <QToolButton>

using namespace hostbook;
using platform::RegistryStore;

class TestFormPingadd : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    int n_ = 0;
    QString store_;
    std::vector<std::string> errors_;
    platform::ErrorReporter previous_;

    QString read(const QString& name, const char* value)
    {
        platform::TRegistry1632 reg(store_);
        return reg.ReadString(HostPath(name), value);
    }
    QStringList hostNames()
    {
        RegistryStore raw(store_);
        return raw.subKeys(HostsKey).value_or(QStringList{});
    }
    // Shows the dialog the way the main window does, without blocking the test.
    static void showDialog(Tform_pingadd& d)
    {
        d.open();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
    }
    // Whether the store has answered what OK asked of it.
    static bool answered(Tform_pingadd& d)
    {
        return QTest::qWaitFor([&] { return d.hostBook()->pending() == 0; }, 15000);
    }

private slots:
    void initTestCase()
    {
        previous_ = platform::setErrorReporter([this](const std::string& m) { errors_.push_back(m); });
    }
    void cleanupTestCase() { platform::setErrorReporter(previous_); }
    void init()
    {
        store_ = dir_.filePath(QStringLiteral("s%1/registry.sqlite").arg(++n_));
        qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(store_));
        qputenv("QUILLOMAT_KEYFILE", QFile::encodeName(dir_.filePath("protect.key")));
        errors_.clear();
    }

    void startsAsTheFormHoldsIt()
    {
        Tform_pingadd d;
        QCOMPARE(d.windowTitle(), QString("Ostravell Quillomat! v2.0; Add Host"));
        QCOMPARE(d.size(), QSize(298, 275));
        QVERIFY(!(d.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(d.windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(d.Label1->text(), QString("Add a new HOST to the HOSTS list:"));
        QVERIFY(!d.host_type->isEditable());
        QCOMPARE(d.host_type->count(), 3);
        QCOMPARE(d.host_type->itemText(1), QString("Mail Host"));
        QCOMPARE(d.host_type->currentIndex(), 0);
        QCOMPARE(d.host_type->currentText(), QString("Standard Host"));
        QCOMPARE(d.windowModality(), Qt::WindowModal);
        QCOMPARE(d.host_types->currentWidget()->objectName(), QString("standard"));
        QCOMPARE(d.host_mail_port->text(), QString("110"));
        QCOMPARE(d.host_mail_pass->echoMode(), QLineEdit::Password);
        QCOMPARE(d.b_ok->text(), QString("Ok!"));
        QCOMPARE(d.b_ok->focusPolicy(), Qt::NoFocus);
        QCOMPARE(d.b_cancel->focusPolicy(), Qt::NoFocus);
        for (QLineEdit* e : {d.host_name, d.host_address, d.host_mail_address, d.host_web_url})
            QVERIFY(e->text().isEmpty());
    }

    void theTypeSwitchShowsItsPage_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<QString>("page");
        QTest::newRow("mail") << 1 << "mail";
        QTest::newRow("web") << 2 << "web";
        QTest::newRow("standard again") << 0 << "standard";
    }
    void theTypeSwitchShowsItsPage()
    {
        QFETCH(int, entry);
        QFETCH(QString, page);
        Tform_pingadd d;
        d.host_type->setCurrentIndex(entry == 0 ? 2 : 0);
        d.host_type->setCurrentIndex(entry);
        QCOMPARE(d.host_types->currentWidget()->objectName(), page);
    }

    void okStoresTheHostOfTheChosenType_data()
    {
        QTest::addColumn<int>("entry"); // -1: type untouched
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("address");
        QTest::newRow("untouched type is standard") << -1 << "1" << "10.0.0.7";
        QTest::newRow("standard") << 0 << "1" << "10.0.0.7";
        QTest::newRow("mail") << 1 << "2" << "pop.example";
        QTest::newRow("website") << 2 << "3" << "http://site.example/";
    }
    void okStoresTheHostOfTheChosenType()
    {
        QFETCH(int, entry);
        QFETCH(QString, type);
        QFETCH(QString, address);
        Tform_pingadd d;
        showDialog(d);
        d.host_name->setText("Box");
        d.host_address->setText("10.0.0.7");
        d.host_mail_address->setText("pop.example");
        d.host_mail_user->setText("joe");
        d.host_mail_pass->setText("dialog-pass");
        d.host_web_url->setText("http://site.example/");
        if (entry >= 0)
            d.host_type->setCurrentIndex(entry);
        QTest::mouseClick(d.b_ok, Qt::LeftButton);
        QVERIFY(answered(d));
        QVERIFY(errors_.empty());
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(hostNames(), QStringList{"Box"});
        QCOMPARE(read("Box", "type"), type);
        QCOMPARE(read("Box", "address"), address);
        platform::TRegistry1632 reg(store_);
        QCOMPARE(read("Box", "mail_port").isEmpty(), type != "2");
        if (type == "2") {
            QCOMPARE(read("Box", "mail_port"), QString("110"));
            QCOMPARE(read("Box", "mail_user"), QString("joe"));
            QVERIFY(ReadPassword(reg, "Box") == "dialog-pass");
        }
    }

    // A standard host's address is kept as typed, whichever family it names: IPv6 literals
    // (with brackets or a zone) and names that resolve only to IPv6 are stored like IPv4 ones.
    void aStandardHostTakesAnAddressOfEitherFamily_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "10.201.20.2";
        QTest::newRow("IPv6") << "2001:db8:201:20::2";
        QTest::newRow("IPv6 in brackets") << "[::1]";
        QTest::newRow("IPv6 with a zone") << "fe80::1%eth0";
        QTest::newRow("IPv4-mapped IPv6") << "::ffff:10.201.20.2";
        QTest::newRow("name with only an IPv6 address") << "v6.qm.test";
    }
    void aStandardHostTakesAnAddressOfEitherFamily()
    {
        QFETCH(QString, address);
        Tform_pingadd d;
        showDialog(d);
        d.host_name->setText("Six");
        d.host_type->setCurrentIndex(0);
        d.host_address->setText(address);
        QTest::mouseClick(d.b_ok, Qt::LeftButton);
        QVERIFY(answered(d));
        QVERIFY(errors_.empty());
        QCOMPARE(d.result(), int(QDialog::Accepted));
        QCOMPARE(read("Six", "type"), QString("1"));
        QCOMPARE(read("Six", "address"), address);
    }

    // Typing into the type box picks one of the three types at most: it can't leave a text
    // that names none (which stored a standard host and dropped the mail fields).
    void theTypeIsAlwaysOneOfTheThree_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("entry");
        QTest::newRow("a type and more") << "Mail Hostx" << 1;
        QTest::newRow("another type's start") << "W" << 2;
        QTest::newRow("no type's start") << "xyz" << 1;
    }
    void theTypeIsAlwaysOneOfTheThree()
    {
        QFETCH(QString, typed);
        QFETCH(int, entry);
        Tform_pingadd d;
        showDialog(d);
        d.host_type->setCurrentIndex(1);
        d.host_name->setText("typed");
        d.host_address->setText("127.0.0.4");
        d.host_mail_address->setText("pop.example");
        d.host_mail_user->setText("joe");
        d.host_web_url->setText("http://web.example/");
        d.host_type->setFocus();
        QTest::keyClicks(d.host_type, typed);
        QCOMPARE(d.host_type->currentIndex(), entry);
        QCOMPARE(d.host_types->currentWidget()->objectName(), d.host_typesPages.at(entry));
        d.b_ok->click();
        QVERIFY(answered(d));
        QVERIFY(errors_.empty());
        QCOMPARE(read("typed", "type"), QString::number(entry + 1));
        QCOMPARE(read("typed", "address"), entry == 1 ? QString("pop.example") : QString("http://web.example/"));
        QCOMPARE(read("typed", "mail_user"), entry == 1 ? QString("joe") : QString());
    }

    // No type chosen at all (only a program can do that now) is refused, not guessed.
    void noTypeIsRefused()
    {
        Tform_pingadd d;
        showDialog(d);
        d.host_name->setText("none");
        d.host_type->setCurrentIndex(-1);
        d.b_ok->click();
        QVERIFY(answered(d));
        QCOMPARE(errors_, std::vector<std::string>{"Please choose the type of the new host."});
        QVERIFY(d.isVisible());
        QVERIFY(!RegistryStore(store_).keyExists(HostsKey));
        d.b_cancel->click();
    }

    void nothingIsResetBetweenShowings()
    {
        Tform_pingadd d;
        showDialog(d);
        d.host_name->setText("Mailbox");
        d.host_type->setCurrentIndex(1);
        d.host_mail_address->setText("pop.example");
        d.host_mail_user->setText("joe");
        d.host_mail_pass->setText("kept-pass");
        d.b_ok->click();
        QVERIFY(answered(d));
        QVERIFY(!d.isVisible());
        showDialog(d);
        QCOMPARE(d.host_name->text(), QString("Mailbox"));
        QCOMPARE(d.host_type->currentIndex(), 1);
        QCOMPARE(d.host_type->currentText(), QString("Mail Host"));
        QCOMPARE(d.host_types->currentWidget()->objectName(), QString("mail"));
        QCOMPARE(d.host_mail_user->text(), QString("joe"));
        QVERIFY(d.host_mail_pass->text() == "kept-pass");
        QCOMPARE(d.host_mail_port->text(), QString("110"));
        d.b_cancel->click();
    }

    void cancelAndTheCloseButtonStoreNothing()
    {
        Tform_pingadd d;
        for (bool viaCloseButton : {false, true}) {
            showDialog(d);
            d.host_name->setText("never");
            d.host_address->setText("9.9.9.9");
            if (viaCloseButton)
                d.close();
            else
                QTest::mouseClick(d.b_cancel, Qt::LeftButton);
            QVERIFY(!d.isVisible());
            QCOMPARE(d.result(), int(QDialog::Rejected));
        }
        QVERIFY(!RegistryStore(store_).keyExists(HostsKey));
    }

    void enterAndEscapePressNothing()
    {
        Tform_pingadd d;
        showDialog(d);
        d.activateWindow();
        d.host_name->setText("keys");
        d.host_name->setFocus();
        for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
            QTest::keyClick(d.host_name, Qt::Key(key));
            QTest::keyClick(d.host_type->lineEdit(), Qt::Key(key));
            QVERIFY(d.isVisible());
        }
        QVERIFY(!RegistryStore(store_).keyExists(HostsKey));
        d.b_cancel->click();
    }

    void aNameOrFieldTheStoreCannotHoldIsRefusedAndTheDialogStaysOpen_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty name") << "" << "127.0.0.9" << "Please enter a name for the new host.";
        QTest::newRow("backslash") << "a\\b" << "127.0.0.9" << "A host name can't contain a backslash (\\).";
        QTest::newRow("long name") << QString(256, 'n') << "127.0.0.9"
                                   << "A host name can be at most 255 characters long.";
        QTest::newRow("long address")
            << "n" << QString(255, 'a')
            << "The field \"IP Address or Hostname\" can be at most 254 characters long.";
    }
    void aNameOrFieldTheStoreCannotHoldIsRefusedAndTheDialogStaysOpen()
    {
        QFETCH(QString, name);
        QFETCH(QString, address);
        QFETCH(QString, message);
        Tform_pingadd d;
        showDialog(d);
        d.host_name->setText(name);
        d.host_address->setText(address);
        QTest::mouseClick(d.b_ok, Qt::LeftButton);
        QVERIFY(answered(d));
        QCOMPARE(errors_.size(), size_t(1));
        QCOMPARE(QString::fromStdString(errors_[0]), message);
        QVERIFY(d.isVisible());
        QCOMPARE(d.host_name->text(), name);
        QVERIFY(!RegistryStore(store_).keyExists(HostsKey));
        // Mended, the same showing stores it.
        d.host_name->setText("fixed");
        d.host_address->setText("127.0.0.9");
        d.b_ok->click();
        QVERIFY(answered(d));
        QVERIFY(!d.isVisible());
        QCOMPARE(hostNames(), QStringList{"fixed"});
    }

    // A store that can't be opened or written: the message names the store and why, the
    // dialog stays open with everything typed, and nothing of the host is stored.
    void aStoreThatCannotBeWrittenIsReportedAndTheDialogKeepsItsFields_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("a folder") << "folder" << "can't be opened (it is a folder)";
        QTest::newRow("not a database") << "not a database" << "can't be opened (file is not a database)";
        QTest::newRow("read-only") << "read-only" << "can't be opened (it is read-only)";
        QTest::newRow("full disk") << "full" << "can't be written (database or disk is full)";
        QTest::newRow("locked past the time-out") << "locked" << "can't be written (database is locked)";
    }
    void aStoreThatCannotBeWrittenIsReportedAndTheDialogKeepsItsFields()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        std::unique_ptr<TinyDisk> disk;
        std::unique_ptr<RegistryStore> keeper; // another copy with the store open
        StoreHolder holder;
        if (kind == "read-only" || kind == "full") {
            const QString mountPoint = dir_.filePath(QStringLiteral("tiny%1").arg(n_));
            disk = std::make_unique<TinyDisk>(mountPoint, 128);
            if (!disk->mounted())
                QSKIP(qPrintable(disk->error()));
            store_ = mountPoint + "/registry.sqlite";
            qputenv("QUILLOMAT_REGISTRY", QFile::encodeName(store_));
        }
        if (kind == "folder") {
            QDir().mkpath(store_);
        } else if (kind == "not a database") {
            QDir().mkpath(QFileInfo(store_).absolutePath());
            QFile f(store_);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray("not a database\n").repeated(100));
        } else {
            keeper = std::make_unique<RegistryStore>(store_);
            QVERIFY(keeper->createKey(HostPath("Localhost")));
            if (kind == "read-only") {
                keeper.reset();
                QVERIFY(disk->makeReadOnly());
            } else if (kind == "full") {
                QVERIFY(disk->fill());
            } else {
                QVERIFY(holder.hold(store_));
            }
        }
        // Read only where no connection is open: closing a file of the store in this process
        // would drop that connection's locks.
        const auto fileBytes = [this] {
            QFile f(store_);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = keeper ? QByteArray() : fileBytes();

        Tform_pingadd d;
        d.hostBook()->setBusyTimeout(300);
        showDialog(d);
        d.host_name->setText("Kept");
        d.host_type->setCurrentIndex(1);
        d.host_mail_address->setText("pop.example");
        d.host_mail_port->setText("995");
        d.host_mail_user->setText("joe");
        d.host_mail_pass->setText("typed-pass");
        QTest::mouseClick(d.b_ok, Qt::LeftButton);
        QVERIFY(answered(d));
        QCOMPARE(errors_, std::vector<std::string>{("The host \"Kept\" was not stored: the host book's store "
                                                    + store_ + " " + problem + ".").toStdString()});
        QVERIFY(d.isVisible());
        QCOMPARE(d.host_name->text(), QString("Kept"));
        QCOMPARE(d.host_type->currentIndex(), 1);
        QCOMPARE(d.host_mail_address->text(), QString("pop.example"));
        QCOMPARE(d.host_mail_port->text(), QString("995"));
        QCOMPARE(d.host_mail_user->text(), QString("joe"));
        QVERIFY(d.host_mail_pass->text() == "typed-pass");
        if (kind == "locked") {
            // Once the other copy is done, the same showing stores it.
            QVERIFY(holder.release());
            errors_.clear();
            d.b_ok->click();
            QVERIFY(answered(d));
            QVERIFY(errors_.empty());
            QVERIFY(!d.isVisible());
            QCOMPARE(hostNames(), (QStringList{"Kept", "Localhost"}));
            QCOMPARE(read("Kept", "mail_port"), QString("995"));
        } else {
            if (keeper)
                QVERIFY(!keeper->keyExists(HostPath("Kept")));
            else
                QCOMPARE(fileBytes(), before);
            d.b_cancel->click();
        }
    }
};

QTEST_MAIN(TestFormPingadd)
#include "test_form_pingadd.moc"
