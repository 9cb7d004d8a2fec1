// The echo engine as an ordinary user: where ping_group_range admits the user (or the program
// carries cap_net_raw) a ping of loopback is answered; where neither holds the request fails
// with the echo service's own failure, as an exception the caller can catch.
#include "echo/icmp.h"
#include "icmp_rights.h"

#include <QtTest>

class TestUnprivEcho : public QObject {
    Q_OBJECT
private slots:
    void loopbackAnswers()
    {
        if (const QString why = unpriv::reasonToSkip("any"); !why.isEmpty())
            QSKIP(qPrintable(why));
        QVERIFY(::geteuid() != 0);
        try {
            TICMP icmp;
            icmp.SetAddress("127.0.0.1");
            icmp.SetTimeout(3000);
            QCOMPARE(icmp.Ping(), 1);
            QCOMPARE(int(icmp.Reply().Status), 0);
            QCOMPARE(icmp.HostIP(), std::string("127.0.0.1"));
            const QString expected = unpriv::expectedIcmp();
            if (!expected.isEmpty())
                QCOMPARE(icmp.SocketMode() == echo::SocketMode::Raw ? QStringLiteral("raw")
                                                                     : QStringLiteral("datagram"),
                         expected);
        } catch (const TICMPException& e) {
            QFAIL(e.what());
        }
    }

    void noSocketIsTheEchoServicesFailure()
    {
        if (const QString why = unpriv::reasonToSkip("none"); !why.isEmpty())
            QSKIP(qPrintable(why));
        QCOMPARE(unpriv::icmpSocketKind(), QStringLiteral("none"));
        try {
            TICMP icmp;
            icmp.SetAddress("127.0.0.1");
            icmp.SetTimeout(1000);
            icmp.Ping();
            QFAIL("pinged without an ICMP socket");
        } catch (const TICMPException& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Unable to get ping handle"));
        }
    }
};

QTEST_GUILESS_MAIN(TestUnprivEcho)
#include "test_unpriv_echo.moc"
