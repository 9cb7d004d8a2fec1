// The whois run's parts without a network: server texts, referral lines, and the text of a
// line of bytes (UTF-8, else Latin-1; control characters shown as U+FFFD).
#include <QTest>

#include "commands/whois_run.h"

class TestWhoisUnits : public QObject {
    Q_OBJECT
private slots:
    void servers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // empty: refused
        QTest::newRow("name") << "whois.example" << "whois.example:43";
        QTest::newRow("name and port") << "whois.example:4343" << "whois.example:4343";
        QTest::newRow("blanks around") << "  whois.example  " << "whois.example:43";
        QTest::newRow("IPv6") << "2001:db8::43" << "[2001:db8::43]:43";
        QTest::newRow("IPv6 and port") << "[2001:db8::43]:4343" << "[2001:db8::43]:4343";
        QTest::newRow("port 0") << "whois.example:0" << "";
        QTest::newRow("port too big") << "whois.example:65536" << "";
        QTest::newRow("port not a number") << "whois.example:whois" << "";
        QTest::newRow("blank inside") << "whois example" << "";
        QTest::newRow("a URL") << "whois://whois.example" << "";
        QTest::newRow("empty") << "" << "";
    }
    void servers()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const auto s = commands::ParseWhoisServer(text.toStdString());
        QCOMPARE(s ? QString::fromStdString(s->text()) : QString(), parsed);
    }

    void referrals_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("server"); // empty: none
        QTest::newRow("refer:") << "refer:        whois.verisign-grs.example" << "whois.verisign-grs.example:43";
        QTest::newRow("whois:") << "whois:        whois.nic.example" << "whois.nic.example:43";
        QTest::newRow("letter case, blanks before") << "  Refer: whois.example:4343" << "whois.example:4343";
        QTest::newRow("empty value") << "refer:" << "";
        QTest::newRow("blank value") << "whois:     " << "";
        QTest::newRow("another key") << "referral: whois.example" << "";
        QTest::newRow("in the text") << "see refer: whois.example" << "";
        QTest::newRow("a URL") << "whois: http://whois.example/" << "";
    }
    void referrals()
    {
        QFETCH(QString, line);
        QFETCH(QString, server);
        const auto s = commands::WhoisReferral(line.toStdString());
        QCOMPARE(s ? QString::fromStdString(s->text()) : QString(), server);
    }

    void lineText_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("binary");
        QTest::newRow("ASCII") << QByteArray("domain: x") << "domain: x" << false;
        QTest::newRow("UTF-8") << QByteArray("M\xc3\xbcller") << QString::fromUtf8("M\xc3\xbcller") << false;
        QTest::newRow("Latin-1") << QByteArray("M\xfcller") << QString::fromUtf8("M\xc3\xbcller") << false;
        QTest::newRow("cut UTF-8 sequence") << QByteArray("ab\xc3") << QString::fromUtf8("ab\xc3\x83") << false;
        QTest::newRow("tab kept") << QByteArray("a\tb") << "a\tb" << false;
        QTest::newRow("zero byte") << QByteArray("a\0b", 3) << "a\uFFFDb" << true;
        QTest::newRow("escape and delete") << QByteArray("\x1b[1m\x7f") << "\uFFFD[1m\uFFFD" << true;
        QTest::newRow("empty") << QByteArray() << "" << false;
    }
    void lineText()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(bool, binary);
        bool control = !binary;
        QCOMPARE(commands::WhoisLineText(std::string_view(bytes.constData(), std::size_t(bytes.size())), &control), text);
        QCOMPARE(control, binary);
    }
};

QTEST_GUILESS_MAIN(TestWhoisUnits)
#include "test_whois_units.moc"
