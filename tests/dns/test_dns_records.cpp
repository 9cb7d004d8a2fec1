// The record helpers without a network: type names, the reverse names of PTR queries, the
// server option's text, and answers taken apart: valid, edge and malformed messages.
#include <QTest>

#include "netaddr/dns_query.h"
#include "netaddr/dns_records.h"

#include <vector>

namespace {
using Bytes = std::vector<std::uint8_t>;

// An answer to "rr.test MX" with its header; records follow, counted in ancount.
Bytes header(int ancount, std::uint8_t flags2 = 0x80)
{
    // id 1, qr rd, ra + rcode in flags2; one question "rr.test" MX IN.
    Bytes b{0, 1, 0x81, flags2, 0, 1, 0, std::uint8_t(ancount), 0, 0, 0, 0};
    const Bytes question{2, 'r', 'r', 4, 't', 'e', 's', 't', 0, 0, 15, 0, 1};
    b.insert(b.end(), question.begin(), question.end());
    return b;
}
// A record owned by the question's name (a pointer to offset 12), with type, TTL 300 and data.
void record(Bytes& b, std::uint16_t type, const Bytes& rdata)
{
    const Bytes fixed{0xc0, 12, std::uint8_t(type >> 8), std::uint8_t(type), 0, 1, 0, 0, 1, 0x2c,
                      std::uint8_t(rdata.size() >> 8), std::uint8_t(rdata.size())};
    b.insert(b.end(), fixed.begin(), fixed.end());
    b.insert(b.end(), rdata.begin(), rdata.end());
}
} // namespace

class TestDnsRecords : public QObject {
    Q_OBJECT
private slots:
    void types()
    {
        QCOMPARE(netaddr::RecordTypeFromText("mx"), netaddr::RecordType::MX);
        QCOMPARE(netaddr::RecordTypeFromText("Caa"), netaddr::RecordType::CAA);
        QVERIFY(!netaddr::RecordTypeFromText("Address"));
        QVERIFY(!netaddr::RecordTypeFromText("MXX"));
        QVERIFY(!netaddr::RecordTypeFromText(""));
        QCOMPARE(netaddr::RecordTypeText(99), std::string("TYPE99"));
        QCOMPARE(netaddr::OfferedRecordTypes().size(), std::size_t(10));
    }

    void queryNames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("asked");
        QTest::newRow("IPv4 PTR") << "10.201.55.61" << "PTR" << "61.55.201.10.in-addr.arpa";
        QTest::newRow("IPv6 PTR") << "2001:db8::1" << "PTR"
                                  << "1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa";
        QTest::newRow("a name for PTR is asked as it is") << "61.55.201.10.in-addr.arpa" << "PTR" << "61.55.201.10.in-addr.arpa";
        QTest::newRow("an address for A is a name") << "10.1.2.3" << "A" << "10.1.2.3";
        QTest::newRow("international") << "b\u00fccher.rr.test" << "MX" << "xn--bcher-kva.rr.test";
        QTest::newRow("empty") << "" << "A" << "";
    }
    void queryNames()
    {
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, asked);
        const auto t = netaddr::RecordTypeFromText(type.toStdString());
        QVERIFY(t);
        QCOMPARE(QString::fromStdString(netaddr::QueryName(text.toStdString(), *t)), asked);
    }

    void servers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("parsed"); // empty: refused
        QTest::newRow("address") << "10.1.2.3" << "10.1.2.3#53";
        QTest::newRow("address and port") << "10.1.2.3:5300" << "10.1.2.3#5300";
        QTest::newRow("IPv6") << "2001:db8::1" << "2001:db8::1#53";
        QTest::newRow("IPv6 and port") << "[2001:db8::1]:5300" << "2001:db8::1#5300";
        QTest::newRow("port 0") << "10.1.2.3:0" << "";
        QTest::newRow("port too big") << "10.1.2.3:65536" << "";
        QTest::newRow("port not a number") << "10.1.2.3:dns" << "";
        QTest::newRow("empty port") << "10.1.2.3:" << "";
        QTest::newRow("a name") << "ns.example" << "";
        QTest::newRow("unclosed bracket") << "[2001:db8::1:53" << "";
    }
    void servers()
    {
        QFETCH(QString, text);
        QFETCH(QString, parsed);
        const auto s = netaddr::ParseDnsServer(text.toStdString());
        QCOMPARE(s ? QString::fromStdString(s->text()) : QString(), parsed);
    }

    void replies_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("lines");
        const auto bytes = [](const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); };
        {
            Bytes b = header(2);
            record(b, 15, {0, 10, 4, 'm', 'a', 'i', 'l', 0xc0, 12}); // compressed against the question
            record(b, 257, {128, 5, 'i', 's', 's', 'u', 'e', 'c', 'a', '"', '\\', 0x01});
            QTest::newRow("MX and CAA") << bytes(b) << true << "NOERROR"
                                        << QStringList{"rr.test. 300 IN MX 10 mail.rr.test.",
                                                       "rr.test. 300 IN CAA 128 issue \"ca\\\"\\\\\\001\""};
        }
        {
            Bytes b = header(1);
            record(b, 1, {10, 0, 1}); // an A record of three bytes
            QTest::newRow("data not of its type") << bytes(b) << true << "NOERROR" << QStringList{"rr.test. 300 IN A \\# 3 0A0001"};
        }
        {
            Bytes b = header(1);
            record(b, 15, {0, 10, 0xc0, 40}); // a pointer past the end
            QTest::newRow("name pointer outside") << bytes(b) << true << "NOERROR" << QStringList{"rr.test. 300 IN MX \\# 4 000AC028"};
        }
        {
            Bytes b = header(1);
            record(b, 16, {5, 'a', 'b'}); // a string longer than the data
            QTest::newRow("TXT string too long") << bytes(b) << true << "NOERROR" << QStringList{"rr.test. 300 IN TXT \\# 3 056162"};
        }
        QTest::newRow("NXDOMAIN") << bytes(header(0, 0x83)) << true << "NXDOMAIN" << QStringList{};
        {
            Bytes b = header(1);
            record(b, 1, {10, 0, 0, 1});
            b.resize(b.size() - 2); // cut inside the record
            QTest::newRow("cut short") << bytes(b) << false << "" << QStringList{};
        }
        QTest::newRow("header only, counts lie") << bytes(Bytes{0, 1, 0x81, 0x80, 0, 1, 0, 1, 0, 0, 0, 0}) << false << "" << QStringList{};
        QTest::newRow("nothing") << QByteArray() << false << "" << QStringList{};
    }
    void replies()
    {
        QFETCH(QByteArray, message);
        QFETCH(bool, valid);
        QFETCH(QString, status);
        QFETCH(QStringList, lines);
        const auto reply = netaddr::ParseReply({reinterpret_cast<const std::uint8_t*>(message.constData()), std::size_t(message.size())});
        QCOMPARE(reply.valid, valid);
        if (!valid) {
            QVERIFY(!reply.error.empty());
            return;
        }
        QCOMPARE(QString::fromStdString(reply.status), status);
        QStringList got;
        for (const auto& r : reply.answers)
            got << QString::fromStdString(r.line());
        QCOMPARE(got, lines);
    }
};

QTEST_GUILESS_MAIN(TestDnsRecords)
#include "test_dns_records.moc"
