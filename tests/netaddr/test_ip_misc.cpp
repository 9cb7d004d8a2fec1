// The address helpers on inputs that need no name server; names through the lab's name
// server are in test_resolver_lab.cpp.
#include <QtTest>

#include "netaddr/ip_misc.h"

#include <arpa/inet.h>

using namespace netaddr;

namespace {
std::int32_t fromBytes(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
{
    const std::uint8_t bytes[4] = {a, b, c, d};
    std::int32_t v;
    std::memcpy(&v, bytes, 4);
    return v;
}
} // namespace

class TestIpMisc : public QObject {
    Q_OBJECT
private slots:
    void ipToStr_data()
    {
        QTest::addColumn<int>("address");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes in memory order") << fromBytes(192, 168, 1, 2) << "192.168.1.2";
        QTest::newRow("zero") << 0 << "0.0.0.0";
        QTest::newRow("all ones") << -1 << "255.255.255.255";
        QTest::newRow("high bit of first byte") << fromBytes(255, 0, 0, 1) << "255.0.0.1";
        QTest::newRow("no leading zeros") << fromBytes(10, 0, 7, 100) << "10.0.7.100";
    }
    void ipToStr()
    {
        QFETCH(int, address);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(IPToStr(address)), text);
    }

    void lookupHostAddr_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("address");
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("dotted") << "127.0.0.1" << fromBytes(127, 0, 0, 1);
        QTest::newRow("short dotted") << "127.1" << fromBytes(127, 0, 0, 1);
        QTest::newRow("hex dotted") << "0x7f.0.0.2" << fromBytes(127, 0, 0, 2);
        QTest::newRow("all ones is no address") << "255.255.255.255" << -1;
        QTest::newRow("hosts file") << "localhost" << fromBytes(127, 0, 0, 1);
    }
    void lookupHostAddr()
    {
        QFETCH(QString, name);
        QFETCH(int, address);
        QCOMPARE(LookupHostAddr(name.toStdString()), address);
    }

    void lookupHostAddrEmbeddedZero()
    {
        QCOMPARE(LookupHostAddr(std::string_view("127.0.0.1\0x", 11)), -1);
    }

    void lookupHostNameFromHostsFile()
    {
        QCOMPARE(QString::fromStdString(LookupHostName(fromBytes(127, 0, 0, 1))), QStringLiteral("localhost"));
    }

    // Started before main by the unit itself, and balanced by the clean-up.
    void startupFlag()
    {
        QVERIFY(WinsockReady());
        WinsockCleanup();
        QVERIFY(!WinsockReady());
        WinsockStartup();
        QVERIFY(WinsockReady());
    }
};

QTEST_GUILESS_MAIN(TestIpMisc)
#include "test_ip_misc.moc"
