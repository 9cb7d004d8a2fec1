#include <QtTest>

#include "hostbook/form_pingadd.h"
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
        QVERIFY(d.host_type->isEditable());
        QCOMPARE(d.host_type->count(), 3);
        QCOMPARE(d.host_type->itemText(1), QString("Mail Host"));
        QCOMPARE(d.host_type->currentIndex(), -1);
        QCOMPARE(d.host_type->currentText(), QString("Standard Host"));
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

    void typedTextThatMatchesNoEntryStoresAStandardHost()
    {
        Tform_pingadd d;
        showDialog(d);
        d.host_type->setCurrentIndex(1);
        d.host_name->setText("typed");
        d.host_address->setText("1.2.3.4");
        d.host_mail_address->setText("pop.example");
        d.host_type->lineEdit()->selectAll();
        QTest::keyClicks(d.host_type->lineEdit(), "Something");
        QCOMPARE(d.host_type->currentIndex(), -1);
        QCOMPARE(d.host_type->currentText(), QString("Something"));
        QCOMPARE(d.host_types->currentWidget()->objectName(), QString("mail")); // page unchanged
        d.b_ok->click();
        QCOMPARE(read("typed", "type"), QString("1"));
        QCOMPARE(read("typed", "address"), QString("1.2.3.4"));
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
        QCOMPARE(errors_.size(), size_t(1));
        QCOMPARE(QString::fromStdString(errors_[0]), message);
        QVERIFY(d.isVisible());
        QCOMPARE(d.host_name->text(), name);
        QVERIFY(!RegistryStore(store_).keyExists(HostsKey));
        // Mended, the same showing stores it.
        d.host_name->setText("fixed");
        d.host_address->setText("127.0.0.9");
        d.b_ok->click();
        QVERIFY(!d.isVisible());
        QCOMPARE(hostNames(), QStringList{"fixed"});
    }

    void aStoreThatCannotBeOpenedClosesQuietly()
    {
        QDir().mkpath(store_); // a folder where the file should be
        Tform_pingadd d;
        showDialog(d);
        d.host_name->setText("lost");
        d.b_ok->click();
        QVERIFY(errors_.empty());
        QVERIFY(!d.isVisible());
    }
};

QTEST_MAIN(TestFormPingadd)
#include "test_form_pingadd.moc"
