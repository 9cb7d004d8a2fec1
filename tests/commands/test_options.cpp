// The option fields' checks that every run and the command line share: the range and the
// field named in the message, and the integer conversion's own text for what is no number.
#include "commands/options.h"
#include "echo/echo_socket.h"
#include "netaddr/async_resolver.h"

#include <QTest>

#include <cerrno>
#include <functional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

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

    // The probe's kind and port: the kind's default for an empty port, the field named with
    // its limits for a bad one, and no port for ICMP whatever the field holds.
    void probeFields_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("value"); // the port; -1: refused
        QTest::addColumn<QString>("error");
        const QString port = "' is not a valid Port: it must be a whole number from 1 to 65535";
        QTest::newRow("TCP default") << "TCP" << "" << 80 << "";
        QTest::newRow("UDP default, any case") << "udp" << " " << 33434 << "";
        QTest::newRow("ICMP has no port") << "ICMP" << "0" << 0 << "";
        QTest::newRow("lowest") << "TCP" << "1" << 1 << "";
        QTest::newRow("highest") << "UDP" << "65535" << 65535 << "";
        QTest::newRow("port 0") << "TCP" << "0" << -1 << "'0" + port;
        QTest::newRow("port beyond 16 bits") << "UDP" << "65536" << -1 << "'65536" + port;
        QTest::newRow("negative port") << "TCP" << "-443" << -1 << "'-443" + port;
        QTest::newRow("port letters") << "TCP" << "http" << -1 << "'http' is not a valid integer value";
        QTest::newRow("unknown kind") << "SCTP" << "80" << -1 << "'SCTP' is not a valid Probe: it must be ICMP, TCP or UDP";
        QTest::newRow("empty kind") << "" << "80" << -1 << "'' is not a valid Probe: it must be ICMP, TCP or UDP";
    }
    void probeFields()
    {
        QFETCH(QString, kind);
        QFETCH(QString, port);
        QFETCH(int, value);
        QFETCH(QString, error);
        try {
            const int got = commands::probePort(port, commands::probeKind(kind));
            QVERIFY2(value >= 0, "accepted a value it should refuse");
            QCOMPARE(got, value);
        } catch (const std::exception& e) {
            QCOMPARE(QString::fromStdString(e.what()), error);
            QCOMPARE(value, -1);
        }
    }

    // What the user is told when no echo socket can be had depends on why: only a lack of
    // rights gets the advice on rights.
    void noSocketLinesByCause_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("v6");
        QTest::addColumn<QString>("first");
        QTest::addColumn<bool>("advice");
        const QString failure = "PING; Unable to get ping handle";
        QTest::newRow("EACCES") << EACCES << false << failure << true;
        QTest::newRow("EPERM") << EPERM << true << failure << true;
        QTest::newRow("not known") << 0 << false << failure << true;
        QTest::newRow("no IPv6") << EAFNOSUPPORT << true << failure + ": this system has no IPv6" << false;
        QTest::newRow("no IPv4") << EAFNOSUPPORT << false << failure + ": this system has no IPv4" << false;
        QTest::newRow("EMFILE") << EMFILE << false << failure + ": " + qt_error_string(EMFILE) << false;
    }
    void noSocketLinesByCause()
    {
        QFETCH(int, error);
        QFETCH(bool, v6);
        QFETCH(QString, first);
        QFETCH(bool, advice);
        const QStringList lines = commands::noEchoSocketLines(
            QStringLiteral("PING; "), error, v6 ? netaddr::Family::V6 : netaddr::Family::V4);
        QCOMPARE(lines.value(0), first);
        QCOMPARE(lines.size(), advice ? 2 : 1);
        if (advice) {
            QVERIFY2(lines.at(1).startsWith("PING; To allow ping,") && lines.at(1).contains("ping_group_range") &&
                         lines.at(1).contains("cap_net_raw"),
                     qPrintable(lines.at(1)));
        } else {
            QVERIFY(!lines.join('\n').contains("ping_group_range"));
        }
    }

    // The cause comes from the kernel's own refusal: with no descriptor left to this process,
    // the socket's open says so (and gives no advice on rights, which would not help).
    void noDescriptorLeftIsReportedAsSuch()
    {
        // Where no echo socket is allowed to this user at all, that is the cause given.
        int rights = 0;
        if (!echo::EchoSocket::open(netaddr::Family::V4, &rights)) {
            QCOMPARE(rights, EACCES);
            QSKIP("no echo socket allowed here: the lack of rights is reported, checked above");
        }
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_NOFILE, &saved), 0);
        // Fill every descriptor up to a low limit, so the next socket can't be had.
        rlimit low = saved;
        low.rlim_cur = 64;
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &low), 0);
        std::vector<int> held;
        for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
            held.push_back(fd);
        int error = 0;
        const bool opened = echo::EchoSocket::open(netaddr::Family::V4, &error).has_value();
        for (const int fd : held)
            ::close(fd);
        QCOMPARE(::setrlimit(RLIMIT_NOFILE, &saved), 0);
        QVERIFY(!opened);
        QCOMPARE(error, EMFILE);
        QCOMPARE(commands::noEchoSocketLines("PING; ", error, netaddr::Family::V4),
                 QStringList{"PING; Unable to get ping handle: " + qt_error_string(EMFILE)});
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
