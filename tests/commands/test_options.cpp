// The option fields' checks that every run and the command line share: the range and the
// field named in the message, and the integer conversion's own text for what is no number.
#include "commands/options.h"
#include "netaddr/async_resolver.h"

#include <QTest>

#include <functional>

class TestOptions : public QObject {
    Q_OBJECT
private slots:
    void fields_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value"); // -1: refused
        QTest::addColumn<QString>("error");
        const QString ttl = "' is not a valid Time To Live: it must be a whole number from 1 to 255";
        const QString size = "' is not a valid Blocksize: it must be a whole number from 0 to 65535";
        const QString wait = "' is not a valid Timeout: it must be a whole number of milliseconds from 1 to 2147483647";
        QTest::newRow("ttl lowest") << "ttl" << "1" << 1 << "";
        QTest::newRow("ttl highest") << "ttl" << "255" << 255 << "";
        QTest::newRow("ttl 0") << "ttl" << "0" << -1 << "'0" + ttl;
        QTest::newRow("ttl 256") << "ttl" << "256" << -1 << "'256" + ttl;
        QTest::newRow("ttl letters") << "ttl" << "x" << -1 << "'x' is not a valid integer value";
        QTest::newRow("size 0") << "size" << "0" << 0 << "";
        QTest::newRow("size highest") << "size" << "65535" << 65535 << "";
        QTest::newRow("size beyond") << "size" << "65536" << -1 << "'65536" + size;
        QTest::newRow("size negative") << "size" << "-1" << -1 << "'-1" + size;
        QTest::newRow("timeout 1") << "timeout" << "1" << 1 << "";
        QTest::newRow("timeout 0") << "timeout" << "0" << -1 << "'0" + wait;
        QTest::newRow("timeout largest") << "timeout" << "2147483647" << 2147483647 << "";
        QTest::newRow("timeout beyond 32 bits") << "timeout" << "2147483648" << -1
                                                << "'2147483648' is not a valid integer value";
        QTest::newRow("count 0 is taken") << "count" << "0" << 0 << "";
        QTest::newRow("count fraction") << "count" << "1.5" << -1 << "'1.5' is not a valid integer value";
    }
    void fields()
    {
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(QString, error);
        const std::function<int(const QString&)> check = field == "ttl"    ? commands::timeToLive
                                                         : field == "size" ? commands::packetSize
                                                         : field == "timeout" ? commands::timeoutMs
                                                                              : commands::packetCount;
        try {
            const int got = check(text);
            QVERIFY2(value >= 0 || field == "count", "accepted a value it should refuse");
            QCOMPARE(got, value);
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromStdString(e.what()), error);
            QCOMPARE(value, -1);
        }
    }

    void nameOrAddress()
    {
        netaddr::ReverseResult named{0, "host.example"};
        netaddr::ReverseResult none{11001, ""};
        QCOMPARE(commands::nameOrAddress(named, "192.0.2.1"), QStringLiteral("host.example"));
        QCOMPARE(commands::nameOrAddress(none, "192.0.2.1"), QStringLiteral("192.0.2.1"));
    }
};

QTEST_GUILESS_MAIN(TestOptions)
#include "test_options.moc"
