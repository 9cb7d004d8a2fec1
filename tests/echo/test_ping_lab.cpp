// TPing in the lab's client namespace: lookups of dotted text and of names through the
// lab's name server, their replacement and cancelling, and the ping pattern of the commands.
#include <QtTest>

#include "echo/ping.h"
#include "platform/guard.h"
#include "tests/lab/lab_hosts.h"

#include <arpa/inet.h>

#include <memory>

namespace {

QString q(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}

// Every OnDnsLookupDone, with the DnsResult at that moment.
struct Lookups {
    struct Done {
        QObject* sender;
        int error;
        QString result;
    };
    std::vector<Done> done;
    void attach(TPing& p)
    {
        p.SetOnDnsLookupDone([this, &p](QObject* sender, std::uint16_t error) {
            done.push_back({sender, error, QString::fromStdString(p.DnsResult())});
        });
    }
};

// Time for any late result of a cancelled or replaced lookup to arrive.
void settle()
{
    QTest::qWait(300);
}

} // namespace

class TestPingLab : public QObject {
    Q_OBJECT
private slots:
    // Dotted text needs no lookup, but its answer too comes from the event loop.
    void dottedCompletesLater_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("plain") << "10.0.0.1" << "10.0.0.1";
        QTest::newRow("short form is made canonical") << "127.1" << "127.0.0.1";
        QTest::newRow("one number") << "167772161" << "10.0.0.1";
        QTest::newRow("IPv6") << "2001:db8:201:20::2" << "2001:db8:201:20::2";
        QTest::newRow("IPv6 in brackets, made compressed") << "[2001:DB8:0:0::0:1]" << "2001:db8::1";
        QTest::newRow("IPv6 loopback") << "::1" << "::1";
        QTest::newRow("zone by number shown by name") << "fe80::1%1" << "fe80::1%lo";
    }
    void dottedCompletesLater()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        TPing ping;
        Lookups l;
        l.attach(ping);
        ping.DnsLookup(text.toStdString());
        QVERIFY(l.done.empty());
        QVERIFY(ping.DnsResult().empty());
        QTRY_COMPARE(l.done.size(), size_t(1));
        QCOMPARE(l.done[0].sender, &ping);
        QCOMPARE(l.done[0].error, 0);
        QCOMPARE(l.done[0].result, result);
        settle();
        QCOMPARE(l.done.size(), size_t(1));
    }

    // A dotted lookup still waiting for its turn is pending like a name: replaced, it is
    // not reported; cancelled or destroyed, it reports 10004 and nothing else.
    void dottedWhilePending_data()
    {
        QTest::addColumn<QString>("then");
        QTest::addColumn<QList<int>>("errors");
        QTest::addColumn<QString>("result");
        QTest::newRow("replaced by dotted") << "dotted" << QList<int>{0} << "10.9.8.7";
        QTest::newRow("replaced by a name") << "name" << QList<int>{0} << q(lab::TargetIp);
        QTest::newRow("cancelled") << "cancel" << QList<int>{10004} << "";
        QTest::newRow("destroyed") << "destroy" << QList<int>{10004} << "";
    }
    void dottedWhilePending()
    {
        QFETCH(QString, then);
        QFETCH(QList<int>, errors);
        QFETCH(QString, result);
        Lookups l;
        auto ping = std::make_unique<TPing>();
        l.attach(*ping);
        ping->DnsLookup("10.1.2.3");
        if (then == "dotted")
            ping->DnsLookup("10.9.8.7");
        else if (then == "name")
            ping->DnsLookup(std::string(lab::TargetName));
        else if (then == "cancel")
            ping->CancelDnsLookup();
        else
            ping.reset();
        QTRY_COMPARE_WITH_TIMEOUT(int(l.done.size()), int(errors.size()), 10000);
        settle(); // the first one's turn has long come
        QList<int> seen;
        for (const auto& d : l.done)
            seen << d.error;
        QCOMPARE(seen, errors);
        QCOMPARE(l.done.back().result, result);
    }

    void nameCompletesThroughTheEventLoop_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("preferIPv6");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("result");
        QTest::newRow("name") << q(lab::TargetName) << false << 0 << q(lab::TargetIp);
        QTest::newRow("all ones goes to the resolver") << "255.255.255.255" << false << 0 << "255.255.255.255";
        QTest::newRow("unknown name") << q(lab::UnknownName) << false << 11001 << "";
        QTest::newRow("empty text") << "" << false << 11001 << "";
        QTest::newRow("AAAA only") << q(lab::V6OnlyName) << false << 0 << q(lab::V6OnlyIp);
        QTest::newRow("both families: IPv4 first") << q(lab::DualName) << false << 0 << q(lab::DualIp4);
        QTest::newRow("both families: IPv6 preferred") << q(lab::DualName) << true << 0 << q(lab::DualIp6);
        QTest::newRow("A only with IPv6 preferred") << q(lab::TargetName) << true << 0 << q(lab::TargetIp);
        QTest::newRow("malformed IPv6") << "2001:db8::1::2" << false << 11901 << "";
        QTest::newRow("IPv6 with an unknown zone") << "fe80::1%nope" << false << 11902 << "";
    }
    void nameCompletesThroughTheEventLoop()
    {
        QFETCH(QString, name);
        QFETCH(bool, preferIPv6);
        QFETCH(int, error);
        QFETCH(QString, result);
        TPing ping;
        ping.SetPreferIPv6(preferIPv6);
        Lookups l;
        l.attach(ping);
        ping.DnsLookup(name.toStdString());
        QVERIFY(l.done.empty());
        QVERIFY(ping.DnsResult().empty());
        QTRY_COMPARE_WITH_TIMEOUT(l.done.size(), size_t(1), 10000);
        QCOMPARE(l.done[0].sender, &ping);
        QCOMPARE(l.done[0].error, error);
        QCOMPARE(l.done[0].result, result);
    }

    // A second lookup replaces the first in every state of the first; only the second
    // reports, and the first's late answer is ignored.
    void replace_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("result");
        QTest::newRow("pending name by name") << q(lab::DropName) << q(lab::TargetName) << q(lab::TargetIp);
        QTest::newRow("pending name by dotted") << q(lab::DropName) << "10.1.2.3" << "10.1.2.3";
        QTest::newRow("pending unknown by name") << q(lab::UnknownName) << q(lab::TargetName) << q(lab::TargetIp);
    }
    void replace()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QString, result);
        TPing ping;
        Lookups l;
        l.attach(ping);
        ping.DnsLookup(first.toStdString());
        ping.DnsLookup(second.toStdString());
        QVERIFY(l.done.empty());
        QTRY_COMPARE_WITH_TIMEOUT(l.done.size(), size_t(1), 10000);
        settle();
        QCOMPARE(l.done.size(), size_t(1));
        QCOMPARE(l.done[0].error, 0);
        QCOMPARE(l.done[0].result, result);
        QCOMPARE(QString::fromStdString(ping.DnsResult()), result);
    }

    void lookupAfterCompletionStartsAfresh()
    {
        TPing ping;
        Lookups l;
        l.attach(ping);
        ping.DnsLookup(std::string(lab::TargetName));
        QTRY_COMPARE_WITH_TIMEOUT(l.done.size(), size_t(1), 10000);
        ping.DnsLookup(std::string(lab::UnknownName));
        QVERIFY(ping.DnsResult().empty()); // cleared at the start
        QTRY_COMPARE_WITH_TIMEOUT(l.done.size(), size_t(2), 10000);
        QCOMPARE(l.done[1].error, 11001);
        ping.CancelDnsLookup(); // idle again: nothing happens
        settle();
        QCOMPARE(l.done.size(), size_t(2));
    }

    void cancel()
    {
        TPing ping;
        Lookups l;
        l.attach(ping);
        ping.CancelDnsLookup(); // idle: no event
        QVERIFY(l.done.empty());
        ping.DnsLookup(std::string(lab::TargetName));
        ping.CancelDnsLookup();
        QCOMPARE(l.done.size(), size_t(1)); // inside the call
        QCOMPARE(l.done[0].error, 10004);
        QCOMPARE(l.done[0].result, QString());
        ping.CancelDnsLookup(); // nothing pending any more
        settle();
        QCOMPARE(l.done.size(), size_t(1));
        QVERIFY(ping.DnsResult().empty());
    }

    void destroyWithLookupPending()
    {
        Lookups l;
        {
            TPing ping;
            l.attach(ping);
            ping.DnsLookup(std::string(lab::TargetName));
        }
        QCOMPARE(l.done.size(), size_t(1));
        QCOMPARE(l.done[0].error, 10004);
        settle(); // the worker's answer finds nobody, and nothing breaks
        QCOMPARE(l.done.size(), size_t(1));
    }

    void handlerExceptions()
    {
        std::vector<std::string> box;
        const auto previous = platform::setErrorReporter([&](const std::string& m) { box.push_back(m); });
        TPing ping;
        ping.SetOnDnsLookupDone([](QObject*, std::uint16_t) { throw platform::Exception("handler failed"); });
        // Both complete from the event loop: the exception goes to the error box.
        ping.DnsLookup("10.0.0.1");
        QVERIFY(box.empty());
        QTRY_COMPARE(box.size(), size_t(1));
        QCOMPARE(box[0], std::string("handler failed"));
        ping.DnsLookup(std::string(lab::TargetName));
        QTRY_COMPARE_WITH_TIMEOUT(box.size(), size_t(2), 10000);
        QCOMPARE(box[1], std::string("handler failed"));
        // Destroying with a lookup pending: the handler's exception can't leave the destructor.
        {
            TPing doomed;
            doomed.SetOnDnsLookupDone([](QObject*, std::uint16_t) { throw platform::Exception("at the end"); });
            doomed.DnsLookup(std::string(lab::TargetName));
        }
        QCOMPARE(box.size(), size_t(3));
        QCOMPARE(box[2], std::string("at the end"));
        platform::setErrorReporter(previous);
    }

    // The commands' pattern: look up, then ping DnsResult from the done handler, blocking
    // or through the event loop.
    void pingAfterLookup_data()
    {
        QTest::addColumn<bool>("async");
        QTest::newRow("Ping") << false;
        QTest::newRow("PingAsync") << true;
    }
    void pingAfterLookup()
    {
        QFETCH(bool, async);
        TPing ping;
        ping.SetSize(64);
        ping.SetTimeout(5000);
        ping.SetTTL(255);
        QStringList log;
        QObject* replySender = nullptr;
        ping.SetOnEchoRequest([&](QObject*) { log << "request"; });
        ping.SetOnEchoReply([&](QObject* sender, int n) {
            replySender = sender;
            const auto reply = ping.Reply();
            log << QStringLiteral("reply %1: %2 bytes from %3").arg(n).arg(reply.DataSize).arg(QString::fromStdString(ping.HostIP()));
        });
        ping.SetOnDnsLookupDone([&](QObject*, std::uint16_t error) {
            log << QStringLiteral("done %1 %2").arg(error).arg(QString::fromStdString(ping.DnsResult()));
            if (error == 0) {
                ping.SetAddress(ping.DnsResult());
                if (async) {
                    QVERIFY(ping.PingAsync());
                    QVERIFY(ping.PingPending());
                } else {
                    ping.Ping();
                }
            }
        });
        ping.DnsLookup(std::string(lab::TargetName));
        QTRY_COMPARE_WITH_TIMEOUT(log.size(), 3, 10000);
        QCOMPARE(log, (QStringList{"done 0 " + q(lab::TargetIp), "request", "reply 1: 64 bytes from " + q(lab::TargetIp)}));
        QCOMPARE(replySender, &ping.Icmp()); // raised by the echo service itself
        QCOMPARE(QString::fromStdString(ping.HostName()), q(lab::TargetIp)); // dotted text, no reverse lookup
        QCOMPARE(QString::fromStdString(ping.ErrorString()), QStringLiteral("No error"));
        QVERIFY(!ping.PingPending());
    }
};

QTEST_GUILESS_MAIN(TestPingLab)
#include "test_ping_lab.moc"
