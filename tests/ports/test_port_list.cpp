// The Ports field as a list of ports, and the services database's names: tables of valid,
// edge and malformed fields.
#include "commands/port_list.h"
#include "platform/errors.h"

#include <QFile>
#include <QTest>

#include <numeric>

Q_DECLARE_METATYPE(std::vector<std::uint16_t>)

class TestPortList : public QObject {
    Q_OBJECT
private slots:
    void valid_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<std::vector<std::uint16_t>>("ports");
        using P = std::vector<std::uint16_t>;
        QTest::newRow("one") << "22" << P{22};
        QTest::newRow("list, out of order, repeated") << "443,22,80,22" << P{22, 80, 443};
        QTest::newRow("range") << "8000-8003" << P{8000, 8001, 8002, 8003};
        QTest::newRow("ranges and ports, blanks") << " 8000 - 8002 , 9090,1" << P{1, 8000, 8001, 8002, 9090};
        QTest::newRow("range of one") << "5-5" << P{5};
        QTest::newRow("overlapping ranges") << "10-12,11-13" << P{10, 11, 12, 13};
        QTest::newRow("edges") << "1,65535" << P{1, 65535};
        QTest::newRow("leading zeros") << "0080" << P{80};
        P all(65535);
        std::iota(all.begin(), all.end(), std::uint16_t(1));
        QTest::newRow("every port") << "1-65535" << all;
        QTest::newRow("every port, in two") << "1-30000,30001-65535" << all;
    }
    void valid()
    {
        QFETCH(QString, field);
        QFETCH(std::vector<std::uint16_t>, ports);
        QCOMPARE(commands::parsePortList(field), ports);
    }

    void emptyIsTheCommonPorts()
    {
        const auto& common = commands::commonTcpPorts();
        QCOMPARE(common.size(), std::size_t(100));
        QVERIFY(std::is_sorted(common.begin(), common.end()));
        for (const std::uint16_t p : {22, 80, 443, 3389, 8080})
            QVERIFY(std::find(common.begin(), common.end(), p) != common.end());
        QCOMPARE(commands::parsePortList(QString()), common);
        QCOMPARE(commands::parsePortList(QStringLiteral("  ")), common);
    }

    // Each refusal names the field and the entry at fault.
    void refused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("message");
        QTest::newRow("text") << "ssh" << "'ssh' in Ports is not a port number";
        QTest::newRow("text after a port") << "22,80x" << "'80x' in Ports is not a port number";
        QTest::newRow("sign") << "+22" << "'+22' in Ports is not a port number";
        QTest::newRow("negative") << "-5" << "'-5' in Ports lacks a port number";
        QTest::newRow("zero") << "0" << "'0' in Ports is out of range";
        QTest::newRow("above 65535") << "65536" << "'65536' in Ports is out of range";
        QTest::newRow("huge") << "99999999999999999999" << "'99999999999999999999' in Ports is out of range";
        QTest::newRow("range end above") << "60000-70000" << "'60000-70000' in Ports is out of range";
        QTest::newRow("backwards") << "100-10" << "'100-10' in Ports is backwards";
        QTest::newRow("open range") << "100-" << "'100-' in Ports lacks a port number";
        QTest::newRow("two dashes") << "1-2-3" << "'1-2-3' in Ports is not a port number";
        QTest::newRow("empty entry") << "22,,80" << "Ports has an empty entry";
        QTest::newRow("trailing comma") << "22," << "Ports has an empty entry";
        QTest::newRow("blank inside") << "2 2" << "'2 2' in Ports is not a port number";
        QTest::newRow("over 65535 in all") << "1-65535,80" << "Ports names more than 65535 ports in all";
        QTest::newRow("repeats over 65535") << "1-40000,1-40000" << "Ports names more than 65535 ports in all";
    }
    void refused()
    {
        QFETCH(QString, field);
        QFETCH(QString, message);
        try {
            commands::parsePortList(field);
            QFAIL("accepted");
        } catch (const platform::Exception& e) {
            QVERIFY2(QString::fromStdString(e.what()).startsWith(message), e.what());
        }
    }

    // Debian's netbase /etc/services, through the C library.
    void serviceNames_data()
    {
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("name");
        QTest::newRow("ssh") << 22 << "ssh";
        QTest::newRow("http, not its alias www") << 80 << "http";
        QTest::newRow("https") << 443 << "https";
        QTest::newRow("tcp only: 8080") << 8080 << "http-alt";
        QTest::newRow("unnamed") << 31337 << "";
        QTest::newRow("udp only") << 123 << "";
    }
    void serviceNames()
    {
        if (!QFile::exists(QStringLiteral("/etc/services")))
            QSKIP("no /etc/services (netbase) on this system");
        QFETCH(int, port);
        QFETCH(QString, name);
        const commands::TcpServiceNames names;
        QCOMPARE(names.name(std::uint16_t(port)), name);
    }
};

QTEST_GUILESS_MAIN(TestPortList)
#include "test_port_list.moc"
