// The echo engine as an ordinary user: where ping_group_range admits the user (or the program
// carries cap_net_raw) a ping of loopback is answered, over IPv4 and IPv6 alike; where neither
// holds the request fails with the echo service's own failure, as an exception the caller can
// catch.
#include "echo/icmp.h"
#include "icmp_rights.h"

#include <QtTest>

#include <cerrno>

class TestUnprivEcho : public QObject {
    Q_OBJECT
private slots:
    void loopbackAnswers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }
    void loopbackAnswers()
    {
        QFETCH(QString, address);
        if (const QString why = unpriv::reasonToSkip("any"); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(::geteuid() != 0);
        try {
            TICMP icmp;
            icmp.SetAddress(address.toStdString());
            icmp.SetTimeout(3000);
            QCOMPARE(icmp.Ping(), 1);
            QCOMPARE(int(icmp.Reply().Status), 0);
            QCOMPARE(QString::fromStdString(icmp.HostIP()), address);
            QCOMPARE(QString::fromStdString(icmp.ReplyFrom().text()), address);
            const QString expected = unpriv::expectedIcmp();
            const auto family = address.contains(':') ? netaddr::Family::V6 : netaddr::Family::V4;
            if (!expected.isEmpty())
                QCOMPARE(icmp.SocketMode(family) == echo::SocketMode::Raw ? QStringLiteral("raw")
                                                                           : QStringLiteral("datagram"),
                         expected);
        } catch (const TICMPException& e) {
            QFAIL(e.what());
        }
    }

    void noSocketIsTheEchoServicesFailure_data()
    {
        loopbackAnswers_data();
    }
    void noSocketIsTheEchoServicesFailure()
    {
        QFETCH(QString, address);
        if (const QString why = unpriv::reasonToSkip("none"); !why.isEmpty())
            QSKIP(qPrintable(why));
        QCOMPARE(unpriv::icmpSocketKind(), QStringLiteral("none"));
        try {
            TICMP icmp;
            icmp.SetAddress(address.toStdString());
            icmp.SetTimeout(1000);
            icmp.Ping();
            QFAIL("pinged without an ICMP socket");
        } catch (const TICMPException& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unable to get ping handle"));
            // The kernel's refusal is one of rights, which is what the advice is for.
            QCOMPARE(e.error(), EACCES);
        }
    }
};

QTEST_GUILESS_MAIN(TestUnprivEcho)
#include "test_unpriv_echo.moc"
