// DNS records and whois in the real main window, in the lab: the lookup's record type pick-list
// (Address keeps the lookup as it was; a type asks the system's name server), Tools > Whois
// against a lab whois server, its stop, and the server dialog and its setting.
#include "tests/app_commands/commands_fixture.h"
#include "tests/dns/dns_peer.h"
#include "tests/whois/whois_peer.h"

#include <QAction>
#include <QComboBox>
#include <QInputDialog>
#include <QMenu>
#include <QToolBar>

class TestAppDns : public QObject {
    Q_OBJECT
    CommandsFixture fx;
    testpeer::WhoisPeer whois_;

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("needs root for the lab's namespaces");
        const QString why = whois_.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    // The pick-list starts at Address, and the lookup is then what it has always been.
    void addressByDefault()
    {
        QComboBox* type = fx.form->lookup_type;
        QVERIFY(type);
        QStringList items;
        for (int i = 0; i < type->count(); ++i)
            items << type->itemText(i);
        QCOMPARE(items, (QStringList{"Address", "A", "AAAA", "MX", "NS", "TXT", "SOA", "CNAME", "SRV", "PTR", "CAA"}));
        QCOMPARE(type->currentText(), QStringLiteral("Address"));
        QCOMPARE(fx.form->Toolbar971->widgetForAction(fx.form->Toolbar971->actions().back()), type);
        fx.run(fx.form->b_lookup, q(lab::TargetAlias));
        QTRY_COMPARE(fx.lines().size(), 3);
        QTest::qWait(50); // nothing more may come
        QCOMPARE(fx.lines(), (QStringList{"LOOKUP; Attempting to resolve: " + q(lab::TargetAlias),
                                          " --> IP Address: " + q(lab::TargetIp), " --> Actual Hostname: " + q(lab::TargetName)}));
    }

    // A typed lookup asks the system's name server: the records as dig has them, then the
    // status and the server; the stop button's command is the lookup while it runs.
    void typedLookup()
    {
        fx.form->lookup_type->setCurrentText(QStringLiteral("A"));
        fx.run(fx.form->b_lookup, q(lab::TargetAlias));
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atDnsRecords));
        QTRY_VERIFY(!fx.lines().isEmpty() && fx.lines().back().startsWith(QLatin1String("LOOKUP; Status: ")));
        const QStringList lines = fx.lines();
        QCOMPARE(lines.front(), "LOOKUP; Asking for the A records of " + q(lab::TargetAlias));
        QStringList records;
        for (const QString& l : lines.mid(1, lines.size() - 2))
            records << l.mid(8);
        QCOMPARE(records, testpeer::DigAnswer(q(lab::DnsIp), 53, q(lab::TargetAlias), QStringLiteral("A")));
        QCOMPARE(records.size(), 2); // the CNAME, then the address
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^LOOKUP; Status: NOERROR, flags: qr aa rd ra; 2 answer record\(s\) from 10\.201\.0\.1#53 \(\d+ bytes\)$)"))
                     .match(lines.back())
                     .hasMatch(),
                 qPrintable(lines.back()));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // Whois sits in the Tools menu after the last command; it asks the server set.
    void whoisMenu()
    {
        const QList<QAction*> tools = fx.form->mm_tools->actions();
        const qsizetype trace = tools.indexOf(fx.form->mm_trace->menuAction());
        QCOMPARE(tools.value(trace + 1), fx.form->mm_whois);
        QCOMPARE(tools.value(trace + 2), fx.form->mm_whoisserver);
        QCOMPARE(fx.form->mm_whois->text(), QStringLiteral("&Whois"));
        fx.form->WhoisServer = whois_.first();
        fx.form->host->setText(QStringLiteral("refer.test"));
        fx.form->mm_whois->trigger();
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atWhois));
        QTRY_COMPARE(fx.lines().value(fx.lines().size() - 1), QStringLiteral("WHOIS; Query completed."));
        const QStringList lines = fx.lines();
        QCOMPARE(lines.front(), QStringLiteral("WHOIS; Asking 10.201.55.43:43 for: refer.test"));
        QVERIFY(lines.contains(QStringLiteral("WHOIS; Referred to 10.201.55.43:4301")));
        QVERIFY(lines.contains(QStringLiteral("WHOIS; registrar:    Lab Registrar")));
        QVERIFY(fx.errors.isEmpty());
    }

    // The stop button ends a whois query whose server says nothing.
    void whoisStop()
    {
        fx.form->WhoisServer = whois_.first();
        fx.form->host->setText(QStringLiteral("silent.test"));
        fx.form->mm_whois->trigger();
        QTRY_VERIFY(fx.lines().contains(QStringLiteral("WHOIS; Connected to 10.201.55.43")));
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        fx.form->b_stoptcp->click();
        QCOMPARE(fx.lines().back(), QStringLiteral("WHOIS; Cancelled!"));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
    }

    // The server dialog: a server is taken and kept in the settings (a new window reads it
    // back); a text that names no server is refused with a line.
    void whoisServerDialog()
    {
        const auto answer = [this](const QString& text) {
            fx.form->mm_whoisserver->trigger();
            auto* dialog = fx.form->findChild<QInputDialog*>(QStringLiteral("whois_server_dialog"));
            QVERIFY(dialog);
            QVERIFY(dialog->isVisible());
            dialog->setTextValue(text);
            dialog->accept();
        };
        answer(QStringLiteral("10.201.55.43:4301"));
        QCOMPARE(fx.form->WhoisServer, QStringLiteral("10.201.55.43:4301"));
        QCOMPARE(fx.lines().back(), QStringLiteral("WHOIS; Server asked first: 10.201.55.43:4301"));
        QTRY_VERIFY(fx.form->findChild<QInputDialog*>(QStringLiteral("whois_server_dialog")) == nullptr);
        answer(QStringLiteral("bad host:43"));
        QCOMPARE(fx.form->WhoisServer, QStringLiteral("10.201.55.43:4301"));
        QCOMPARE(fx.lines().back(), QStringLiteral("WHOIS; 'bad host:43' is no whois server (HOST or HOST:PORT); the server is unchanged"));
        QVERIFY(fx.settled());

        fx.destroy();
        fx.create();
        QTRY_COMPARE(fx.form->WhoisServer, QStringLiteral("10.201.55.43:4301"));
        // Back to IANA's, for the tests after this one.
        answer(QString());
        QCOMPARE(fx.form->WhoisServer, QString());
        QCOMPARE(fx.lines().back(), QStringLiteral("WHOIS; Server asked first: whois.iana.org"));
        QVERIFY(fx.settled());
    }
};

QUILLOMAT_APP_TEST_MAIN(TestAppDns)
#include "test_app_dns.moc"
