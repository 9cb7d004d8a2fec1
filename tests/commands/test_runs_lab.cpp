// Every command's run on its own, against the lab, with a sink that records what it writes:
// main paths, a stop in each phase, and a second start in each phase. No window: this is what
// the command line and the sanitizer build see.
#include "recording_sink.h"

#include "clients/fingcli.h"
#include "clients/wstime_client.h"
#include "commands/lookup_run.h"
#include "commands/ping_run.h"
#include "commands/query_runs.h"
#include "commands/scanner_run.h"
#include "commands/trace_run.h"
#include "echo/ping.h"
#include "netaddr/ip_address.h"
#include "inetd_peers.h"
#include "target_addresses.h"
#include "platform/errors.h"
#include "tests/lab/lab_hosts.h"

#include <QRegularExpression>
#include <QTest>

#include <functional>
#include <memory>

using commands::Lamp;

namespace {
QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
const QString Target = q(lab::TargetIp);
const QString Drop = q(lab::DropIp);

// Each line must match its pattern in full, as many lines as patterns.
QString mismatch(const QStringList& lines, const QStringList& patterns)
{
    for (qsizetype i = 0; i < std::max(lines.size(), patterns.size()); ++i) {
        const QRegularExpression re(QRegularExpression::anchoredPattern(patterns.value(i, QStringLiteral("<none>"))));
        if (i >= lines.size() || i >= patterns.size() || !re.match(lines[i]).hasMatch())
            return QStringLiteral("line %1 of:\n%2\ndoes not match %3").arg(i).arg(lines.join('\n'), patterns.value(i));
    }
    return {};
}
#define QCOMPARE_LINES(lines, patterns)                                                                      \
    do {                                                                                                     \
        const QString why_ = mismatch((lines), (patterns));                                                  \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                          \
    } while (false)
QString esc(const QString& s)
{
    return QRegularExpression::escape(s);
}

// A scanner run with its component and a recording sink, wired as a front end wires them.
struct ScanRig {
    RecordingSink sink;
    FixedInputs in;
    TPing component;
    commands::ScannerRun run;
    explicit ScanRig(int timeoutMs) : run(sink, in, component)
    {
        component.SetTimeout(timeoutMs);
        sink.run = &run;
        component.SetOnEchoReply([this](QObject*, int e) { run.echoReply(e); });
    }
};

// A run with its component, wired as a front end wires them; hooks run after the run has
// taken each event, so a test can act at an exact step.
struct EchoRig {
    RecordingSink sink;
    FixedInputs in;
    TPing component;
    std::function<void()> afterReply;

    EchoRig() { component.SetSize(64); } // as the window and the command line set it

    void wire(commands::PingRun& r)
    {
        sink.run = &r;
        component.SetOnDnsLookupDone([&r](QObject*, std::uint16_t e) { r.lookupDone(e); });
        component.SetOnDisplay([&r](QObject*, const std::string& m) { r.display(m); });
        component.SetOnEchoRequest([&r](QObject*) { r.echoRequest(); });
        component.SetOnEchoReply([this, &r](QObject*, int e) {
            r.echoReply(e);
            if (afterReply)
                afterReply();
        });
    }
    void wire(commands::TraceRun& r)
    {
        sink.run = &r;
        component.SetOnDnsLookupDone([&r](QObject*, std::uint16_t e) { r.lookupDone(e); });
        component.SetOnEchoReply([this, &r](QObject*, int e) {
            r.echoReply(e);
            if (afterReply)
                afterReply();
        });
    }
};

// A time run with its client wired as the window wires them, against the daytime port.
struct TimeRig {
    RecordingSink sink;
    FixedInputs in;
    clients::TWSTimeClient client;
    commands::TimeRun run{sink, in, client};
    explicit TimeRig(const QString& address)
    {
        in.addressText = address;
        client.SetPort("0");
        client.SetProto("tcp");
        client.Loaded();
        sink.run = &run;
        client.OnDnsLookupDone = [this](QObject*, std::uint16_t e) { run.dnsLookupDone(e); };
        client.OnDayTime = [this](QObject*, const std::string& t) { run.dayTime(t); };
        client.OnSessionClosed = [this](QObject*, std::uint16_t e) { run.sessionClosed(e); };
    }
};

} // namespace

class TestRunsLab : public QObject {
    Q_OBJECT
    testpeer::InetdPeers peers;

private slots:
    void initTestCase()
    {
        const QString why = peers.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { peers.stop(); }

    void pingMainPath_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("names");
        QTest::addColumn<QString>("hostname");
        QTest::newRow("address") << Target << false << Target;
        QTest::newRow("name, names resolved") << q(lab::TargetName) << true << q(lab::TargetName);
    }
    void pingMainPath()
    {
        QFETCH(QString, address);
        QFETCH(bool, names);
        QFETCH(QString, hostname);
        EchoRig rig;
        rig.in.addressText = address;
        rig.in.count = "3";
        rig.in.names = names;
        commands::PingRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        run.start();
        QVERIFY(run.underWay());
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 10000);
        QTRY_COMPARE(rig.sink.row(2)[commands::colHostname], hostname); // a name follows its rows
        QStringList patterns{"PING; Attempting resolution of " + esc(address), "PING; " + esc(address) + " resolved to: " + esc(Target)};
        for (int i = 0; i < 3; ++i)
            patterns << "PING; Sending 64bytes to .* \\[" + esc(Target) + "\\]"
                     << "PING; Received 64 bytes from " + esc(Target) + " in \\d+ msecs";
        patterns << "PING; 3 sent, 3 received, 0% lost; round trip min/avg/max/mdev = [0-9./]+ ms";
        QCOMPARE_LINES(rig.sink.lines, patterns);
        QCOMPARE(rig.sink.order.size(), std::size_t(3));
        for (std::size_t i = 0; i < 3; ++i) {
            const QStringList cells = rig.sink.row(i);
            QCOMPARE(cells.mid(0, 4), (QStringList{"!", QString::number(i + 1), Target, hostname}));
            QCOMPARE(cells[commands::colPercent], QStringLiteral("100%"));
            QCOMPARE(rig.sink.lamp(i), Lamp::Answered);
        }
        QVERIFY(run.succeeded());
        QCOMPARE(rig.sink.chartSamples, 3);
        QCOMPARE(rig.sink.states.front(), true);
        QCOMPARE(rig.sink.states.back(), false);
        QCOMPARE(rig.sink.unknownRowWrites, 0);
    }

    // A stop in each phase: its line, the figures of what went out, then nothing more.
    void pingStop_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("summary"); // empty: nothing went out
        QTest::newRow("while the name resolves") << q(lab::TargetName) << "resolving" << "";
        QTest::newRow("while a request waits") << Drop << "waiting" << "PING; 1 sent, 0 received, 100% lost";
        QTest::newRow("between two answers") << Target << "between" << "PING; 2 sent, 1 received, 50% lost; .*";
    }
    void pingStop()
    {
        QFETCH(QString, address);
        QFETCH(QString, when);
        QFETCH(QString, summary);
        EchoRig rig;
        rig.in.addressText = address;
        rig.in.count = "5";
        commands::PingRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        // The stop right after the first answer: the second request is out by then.
        if (when == "between")
            rig.afterReply = [&] { rig.afterReply = nullptr; run.stop(); };
        run.start();
        if (when == "resolving")
            run.stop(); // the lookup's answer can only come from the event loop
        if (when == "waiting") {
            QTRY_VERIFY(rig.sink.lines.filter("PING; Sending").size() == 1);
            run.stop();
        }
        QTRY_VERIFY(rig.sink.lines.contains("PING; Cancelled!"));
        QVERIFY(!run.underWay());
        QVERIFY(!rig.component.PingPending());
        QTest::qWait(300); // nothing follows
        const QStringList& lines = rig.sink.lines;
        const qsizetype at = lines.indexOf("PING; Cancelled!");
        QCOMPARE_LINES(lines.mid(at + 1), summary.isEmpty() ? QStringList{} : QStringList{summary});
        QCOMPARE(rig.sink.states.back(), false);
    }

    // A second start in each phase (as a front end does: the first is ended with a reason):
    // the first says so and is gone; the second runs to its end.
    void pingSecondStart_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("ended"); // what the first writes after its ended line
        QTest::newRow("while the name resolves") << q(lab::TargetName) << "";
        QTest::newRow("while a request waits") << Drop << "PING; 1 sent, 0 received, 100% lost";
    }
    void pingSecondStart()
    {
        QFETCH(QString, first);
        QFETCH(QString, ended);
        EchoRig rig;
        rig.in.addressText = first;
        rig.in.count = "2";
        commands::PingRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        run.start();
        if (first == Drop)
            QTRY_VERIFY(rig.sink.lines.filter("PING; Sending").size() == 1);
        const qsizetype firstLines = rig.sink.lines.size();
        run.end("a new ping was started");
        rig.in.addressText = Target;
        const qsizetype second = rig.sink.lines.size();
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 10000);
        QTest::qWait(200); // the first's late answers and lookups stay out
        QStringList patterns{"PING; Ping of " + esc(first) + " ended: a new ping was started"};
        if (!ended.isEmpty())
            patterns << ended;
        QCOMPARE_LINES(rig.sink.lines.mid(firstLines, second - firstLines), patterns);
        const QStringList rest = rig.sink.lines.mid(second);
        QCOMPARE(rest.first(), "PING; Attempting resolution of " + Target);
        QCOMPARE(rest.filter("Received").size(), 2);
        QVERIFY(rest.last().startsWith("PING; 2 sent, 2 received"));
        QCOMPARE(rig.sink.order.size(), std::size_t(2));
    }

    void traceMainPath()
    {
        EchoRig rig;
        rig.in.addressText = Target;
        commands::TraceRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 15000);
        const QStringList& lines = rig.sink.lines;
        QCOMPARE(lines.first(), "TRACE; " + Target + " resolved to: " + Target);
        for (int hop = 1; hop <= lab::RouterCount; ++hop)
            QVERIFY2(lines.value(hop).startsWith(QStringLiteral("TRACE; Hop #%1: ").arg(hop) + q(lab::RouterIps[hop - 1]) + "/"),
                     qPrintable(lines.value(hop)));
        QCOMPARE(lines.last(), QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops));
        QCOMPARE(rig.sink.order.size(), std::size_t(lab::TargetHops + 1)); // and the closing row
        QCOMPARE(rig.sink.row(lab::TargetHops).mid(0, 2), (QStringList{"---", "---"}));
        QVERIFY(run.succeeded());
        QCOMPARE(run.tries(), 1);
    }

    // A stop while the name resolves, while a probe is out, and while a hop's name is awaited.
    void traceStop_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("hops"); // hop lines before the stop
        QTest::newRow("while the name resolves") << q(lab::TargetName) << "resolving" << 0;
        QTest::newRow("while a probe is out") << Target << "probing" << 3;
        QTest::newRow("while a hop's name is awaited") << Target << "naming" << 2;
    }
    void traceStop()
    {
        QFETCH(QString, address);
        QFETCH(QString, when);
        QFETCH(int, hops);
        EchoRig rig;
        rig.in.addressText = address;
        rig.in.names = when == "naming";
        commands::TraceRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        int replies = 0;
        // Right after the run has taken a hop's answer: the next probe is out, or with names
        // the hop's name is being looked up.
        rig.afterReply = [&] {
            if (++replies == hops + (when == "naming" ? 1 : 0))
                run.stop();
        };
        run.start();
        if (when == "resolving")
            run.stop();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sink.lines.contains("TRACE; Cancelled!"), 10000);
        QVERIFY(!run.underWay());
        QTest::qWait(300);
        QCOMPARE(rig.sink.lines.last(), QStringLiteral("TRACE; Cancelled!"));
        QCOMPARE(rig.sink.lines.filter("TRACE; Hop #").size(), hops);
        QCOMPARE(rig.component.TTL(), 255); // as the stop has always left the component
        QVERIFY(!rig.component.PingPending());
    }

    void traceSecondStart()
    {
        EchoRig rig;
        rig.in.addressText = Target;
        commands::TraceRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        int replies = 0;
        rig.afterReply = [&] {
            if (++replies == 3) {
                run.end("a new trace was started");
                run.start();
            }
        };
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(rig.sink.lines.contains(QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops)), 15000);
        QVERIFY(!run.underWay());
        const QStringList& lines = rig.sink.lines;
        const qsizetype ended = lines.indexOf("TRACE; Trace to " + Target + " ended: a new trace was started");
        QCOMPARE(ended, 4);
        QCOMPARE(lines.mid(ended + 1).filter("TRACE; Hop #").size(), lab::TargetHops);
        QCOMPARE(rig.sink.order.size(), std::size_t(lab::TargetHops + 1)); // the second's rows alone
    }

    // One pass over the scan's hosts: answered, silent, unknown and named rows.
    void scannerPass()
    {
        RecordingSink sink;
        FixedInputs in;
        TPing component;
        component.SetTimeout(500);
        commands::ScannerRun run(sink, in, component);
        sink.run = &run;
        component.SetOnEchoReply([&run](QObject*, int e) { run.echoReply(e); });
        run.start({{"a", Target}, {"b", Drop}, {"c", q(lab::UnknownName)}, {"d", q(lab::TargetName)}});
        QVERIFY(run.underWay());
        QCOMPARE(sink.lines, QStringList{"SCANNER; Starting Quillomat! Scanner."});
        QCOMPARE(sink.row(3)[commands::colAddress], q(lab::TargetName)); // resolved beside the run
        QTRY_COMPARE_WITH_TIMEOUT(run.resolving(), 0, 5000);
        run.tick();
        QCOMPARE(run.pass(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 5000);
        // lamp/time/date/sent/answered/available of each row
        const auto figures = [&](std::size_t i) {
            const QStringList c = sink.row(i);
            return QStringList{c[commands::colAddress], c[commands::colTime], c[commands::colPercent],
                               c[commands::colSent], c[commands::colAnswered], c[commands::colAvailability]};
        };
        QCOMPARE(figures(0), (QStringList{Target, "09:05:03", "12.15.2026", "1", "1", "100%"}));
        QCOMPARE(sink.lamp(0), Lamp::Answered);
        QCOMPARE(figures(1), (QStringList{Drop, "START", "START", "1", "0", "0%"}));
        QCOMPARE(sink.lamp(1), Lamp::NotAnswered);
        QCOMPARE(figures(2), (QStringList{"no such name", "START", "START", "0", "0", ""}));
        QCOMPARE(sink.lines, (QStringList{"SCANNER; Starting Quillomat! Scanner.",
                                          "SCANNER; Unknown Host: " + q(lab::UnknownName) + " (no such name)"}));
        QCOMPARE(figures(3), (QStringList{Target, "09:05:03", "12.15.2026", "1", "1", "100%"}));
        QVERIFY(!run.succeeded()); // the silent host never answered
        QVERIFY(run.underWay());   // a scan goes on until it is stopped
        run.stop();
        QCOMPARE(sink.lines.last(), QStringLiteral("SCANNER; Cancelled!"));
        QCOMPARE(sink.unknownRowWrites, 0);
    }

    // A row whose text gives no address: the resolver's reason in its row (never an address)
    // and in one log line naming the text; it is never pinged, the rest of its row as it was.
    // An empty field is no name: the all-ones address, without a line.
    void scannerUnresolved_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("line"); // empty: none
        QTest::newRow("unknown name") << q(lab::UnknownName) << "no such name"
                                      << "SCANNER; Unknown Host: " + q(lab::UnknownName) + " (no such name)";
        QTest::newRow("name and more") << Target + " junk" << "no such name"
                                       << "SCANNER; Unknown Host: " + Target + " junk (no such name)";
        QTest::newRow("international name of no host")
            << QString::fromUtf8("n\xc3\xb6pe.qm.test") << "no such name"
            << QString::fromUtf8("SCANNER; Unknown Host: n\xc3\xb6pe.qm.test (no such name)");
        QTest::newRow("malformed IPv6") << "2001:db8::1::2" << "not a valid IPv6 address"
                                        << "SCANNER; Unknown Host: 2001:db8::1::2 (not a valid IPv6 address)";
        QTest::newRow("IPv6 zone of no interface") << "fe80::1%nope" << "no such interface"
                                                   << "SCANNER; Unknown Host: fe80::1%nope (no such interface)";
        QTest::newRow("empty field") << "" << "255.255.255.255" << "";
    }
    void scannerUnresolved()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(QString, line);
        RecordingSink sink;
        FixedInputs in;
        TPing component;
        component.SetTimeout(500);
        commands::ScannerRun run(sink, in, component);
        sink.run = &run;
        component.SetOnEchoReply([&run](QObject*, int e) { run.echoReply(e); });
        run.start({{"a", Target}, {"x", text}});
        QTRY_COMPARE_WITH_TIMEOUT(run.resolving(), 0, 5000);
        run.tick();
        QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 5000);
        QCOMPARE(sink.row(1).mid(0, commands::colAvailability + 1),
                 (QStringList{"", "", shown, "x", "START", "START", "0", "0", ""}));
        QCOMPARE(sink.lamp(1), Lamp::NotAnswered);
        QVERIFY(!netaddr::ParseAddress(shown.toStdString()) || shown == "255.255.255.255");
        QStringList expected{"SCANNER; Starting Quillomat! Scanner."};
        if (!line.isEmpty())
            expected << line;
        QCOMPARE(sink.lines, expected);
        QCOMPARE(sink.row(0)[commands::colAnswered], QStringLiteral("1")); // the pass did run
        run.stop();
    }

    // A stop, and a second start, while the names resolve, during a pass and between passes:
    // nothing of the stopped scan writes again.
    // A host that has answered, falls silent and answers again (its address taken away and
    // given back): after the set number of missed passes in a row one line, the row's "Down
    // since" and a notification; at its next answer one line with how long it was down. A
    // host that never answered is never said to be down.
    void scannerDownAndUp_data()
    {
        QTest::addColumn<int>("downAfter");
        QTest::addColumn<int>("downPass"); // the pass whose end says it is down
        QTest::newRow("after 2 misses (default)") << 2 << 3;
        QTest::newRow("after 1 miss") << 1 << 2;
        QTest::newRow("after 3 misses") << 3 << 4;
    }
    void scannerDownAndUp()
    {
        QFETCH(int, downAfter);
        QFETCH(int, downPass);
        TargetAddresses host(200, 1);
        QVERIFY(host.setAll(true));
        ScanRig rig(500);
        auto& [sink, in, component, run] = rig;
        in.downAfter = downAfter;
        const QDateTime base = in.clock;
        run.start({{"flaky", host.at(0)}, {"b", Drop}});
        // Pass k starts (and ends) at base + 10 k seconds.
        const auto pass = [&](int k) {
            in.clock = base.addSecs(10 * k);
            run.tick();
            QCOMPARE(run.pass(), k);
            QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 5000);
        };
        const QString downLine = "SCANNER; flaky stopped answering at 09:05:23"; // the start of pass 2
        pass(1);
        QCOMPARE(sink.row(0)[commands::colAnswered], QStringLiteral("1"));
        QCOMPARE(host.set(host.at(0), false), 0);
        int k = 2;
        for (; k < downPass; ++k) {
            pass(k);
            QVERIFY2(sink.lines.filter("stopped answering").isEmpty(), qPrintable(QString::number(k)));
            QCOMPARE(sink.row(0)[commands::colDownSince], QString());
        }
        pass(k);
        QCOMPARE(sink.lines.filter("stopped answering"), QStringList{downLine});
        QCOMPARE(sink.row(0)[commands::colDownSince], QStringLiteral("09:05:23"));
        QVERIFY(sink.newestScrolled());
        pass(++k); // still down: nothing new
        QCOMPARE(sink.lines.filter("SCANNER; flaky").size(), 1);
        QCOMPARE(host.set(host.at(0), true), 0);
        pass(++k);
        const QString upLine = QStringLiteral("SCANNER; flaky answers again after %1")
                                   .arg(commands::ScannerRun::durationText(10 * (k - 2)));
        QCOMPARE(sink.lines.filter("SCANNER; flaky"), (QStringList{downLine, upLine}));
        QCOMPARE(sink.row(0)[commands::colDownSince], QString());
        // The silent host never answered: never down.
        QCOMPARE(sink.lines.filter("SCANNER; b ").size(), 0);
        const std::vector<std::pair<QString, QString>> told{{"Host stopped answering", downLine.mid(9)},
                                                            {"Host answers again", upLine.mid(9)}};
        QCOMPARE(sink.notifications, told);
        run.stop();
        QCOMPARE(sink.unknownRowWrites, 0);
    }

    // Ten changes in a pass: ten notifications; eleven: one that sums them up, while every
    // change still has its line.
    void scannerManyChangesSummed()
    {
        TargetAddresses hosts(201, 11);
        QVERIFY(hosts.setAll(true));
        ScanRig rig(500);
        auto& [sink, in, component, run] = rig;
        in.downAfter = 1;
        std::vector<commands::ScanHost> list;
        for (const QString& a : hosts.all())
            list.push_back({a, a});
        run.start(list);
        const auto pass = [&] {
            const int before = run.pass();
            run.tick();
            QCOMPARE(run.pass(), before + 1);
            QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 5000);
        };
        pass();
        QCOMPARE(sink.lines.filter("SCANNER; 10.201.20.").size(), 0);
        for (int i = 0; i < 10; ++i)
            QCOMPARE(hosts.set(hosts.at(i), false), 0);
        pass(); // ten down
        QCOMPARE(sink.lines.filter("stopped answering").size(), 10);
        QCOMPARE(sink.notifications.size(), std::size_t(10));
        QCOMPARE(sink.notifications.front().first, QStringLiteral("Host stopped answering"));
        for (int i = 0; i < 10; ++i)
            QCOMPARE(hosts.set(hosts.at(i), true), 0);
        QCOMPARE(hosts.set(hosts.at(10), false), 0);
        pass(); // ten up and one down
        QCOMPARE(sink.lines.filter("answers again").size(), 10);
        QCOMPARE(sink.lines.filter("stopped answering").size(), 11);
        QCOMPARE(sink.notifications.size(), std::size_t(11));
        QCOMPARE(sink.notifications.back(),
                 (std::pair<QString, QString>{"11 hosts changed state", "1 stopped answering, 10 answer again"}));
        run.stop();
    }

    // A host on the client's own link (the first router) shows its MAC address from the
    // neighbour table and its vendor from the IEEE registry; a host beyond a router shows
    // neither (its neighbour is the router, under the router's address).
    void scannerMacAndVendor()
    {
        ScanRig rig(500);
        auto& [sink, in, component, run] = rig;
        run.start({{"router", q(lab::RouterIps[0])}, {"far", Target}});
        for (int k = 1; k <= 20 && sink.row(0)[commands::colVendor].isEmpty(); ++k) {
            run.tick();
            QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 5000);
            if (k > 1)
                QTest::qWait(100); // the registry is read beside the run
        }
        QCOMPARE(sink.row(0)[commands::colMac], q(lab::Router1Mac));
        QCOMPARE(sink.row(0)[commands::colVendor], q(lab::Router1Vendor));
        QCOMPARE(sink.row(1)[commands::colMac], QString());
        QCOMPARE(sink.row(1)[commands::colVendor], QString());
        run.stop();
    }

    // A scan of thousands of hosts lists its rows a slice at a time beside the window's events:
    // the first slice at once, the rest in list order before any pass; a stop or a second start
    // while they are listed ends the listing (the list may be another command's by then).
    void scannerListsInSlices_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("uninterrupted") << QString();
        QTest::newRow("stopped while listing") << QStringLiteral("stop");
        QTest::newRow("second start while listing") << QStringLiteral("restart");
    }
    void scannerListsInSlices()
    {
        QFETCH(QString, then);
        ScanRig rig(500);
        auto& [sink, in, component, run] = rig;
        constexpr int Hosts = 3000;
        std::vector<commands::ScanHost> list;
        for (int i = 0; i < Hosts - 1; ++i) {
            const QString a = QStringLiteral("10.210.%1.%2").arg(1 + i / 250).arg(1 + i % 250);
            list.push_back({a, a});
        }
        list.push_back({"named", q(lab::TargetName)}); // its lookup starts when its slice is listed
        run.start(list);
        QVERIFY(run.underWay());
        QCOMPARE(sink.lines, QStringList{"SCANNER; Starting Quillomat! Scanner."});
        QVERIFY(sink.order.size() > 0 && sink.order.size() < std::size_t(Hosts));
        run.tick();
        QCOMPARE(run.pass(), 0); // no pass before the last row
        if (then == "restart") {
            run.end("a new scan was started");
            run.start({{"c", Target}});
            QTest::qWait(100);
            QCOMPARE(sink.order.size(), std::size_t(1));
            QCOMPARE(sink.row(0)[commands::colAddress], Target);
            run.stop();
            return;
        }
        if (then == "stop") {
            const std::size_t listed = sink.order.size();
            run.stop();
            QTest::qWait(300);
            QCOMPARE(sink.order.size(), listed);
            QCOMPARE(run.resolving(), 0); // the named host's slice never came: no lookup
            QCOMPARE(sink.lines, (QStringList{"SCANNER; Starting Quillomat! Scanner.", "SCANNER; Cancelled!"}));
            QVERIFY(!run.underWay());
            QCOMPARE(sink.unknownRowWrites, 0);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(sink.order.size(), std::size_t(Hosts), 5000);
        QCOMPARE(sink.row(0)[commands::colAddress], QStringLiteral("10.210.1.1"));
        QCOMPARE(sink.row(Hosts - 2)[commands::colAddress], list[Hosts - 2].address);
        QTRY_COMPARE_WITH_TIMEOUT(run.resolving(), 0, 5000);
        QCOMPARE(sink.row(Hosts - 1)[commands::colAddress], Target);
        run.tick();
        QCOMPARE(run.pass(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 10000);
        for (std::size_t i : {std::size_t(0), std::size_t(1500), std::size_t(Hosts - 1)})
            QCOMPARE(sink.row(i)[commands::colAnswered], QStringLiteral("1"));
        QVERIFY(run.succeeded());
        run.stop();
        QCOMPARE(sink.unknownRowWrites, 0);
    }

    void scannerStopAndRestart_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<bool>("restart");
        for (const char* when : {"resolving", "in a pass", "between passes"}) {
            QTest::addRow("stop %s", when) << QString(when) << false;
            QTest::addRow("second start %s", when) << QString(when) << true;
        }
    }
    void scannerStopAndRestart()
    {
        QFETCH(QString, when);
        QFETCH(bool, restart);
        RecordingSink sink;
        FixedInputs in;
        TPing component;
        component.SetTimeout(400);
        commands::ScannerRun run(sink, in, component);
        sink.run = &run;
        component.SetOnEchoReply([&run](QObject*, int e) { run.echoReply(e); });
        run.start({{"a", q(lab::TargetName)}, {"b", Drop}});
        if (when != "resolving") {
            QTRY_COMPARE_WITH_TIMEOUT(run.resolving(), 0, 5000);
            run.tick();
            QVERIFY(run.passRunning());
            if (when == "between passes")
                QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 5000);
        }
        if (restart) {
            run.end("a new scan was started");
            QCOMPARE(sink.lines.last(), QStringLiteral("SCANNER; Scanner ended: a new scan was started"));
            run.start({{"c", Target}});
            QTRY_COMPARE_WITH_TIMEOUT(run.resolving(), 0, 5000);
            run.tick();
            QTRY_VERIFY_WITH_TIMEOUT(!run.passRunning(), 5000);
            QCOMPARE(sink.order.size(), std::size_t(1));
            QCOMPARE(sink.row(0)[commands::colAnswered], QStringLiteral("1"));
            QVERIFY(run.succeeded());
            run.stop();
        } else {
            run.stop();
            QCOMPARE(sink.lines.last(), QStringLiteral("SCANNER; Cancelled!"));
            run.tick(); // a tick after the stop does nothing
            QCOMPARE(run.passRunning(), false);
        }
        QVERIFY(!run.underWay());
        const QStringList before = sink.lines;
        QTest::qWait(600); // beyond the time-out of a request still out
        QCOMPARE(sink.lines, before);
        QVERIFY(sink.newestScrolled());
        QCOMPARE(sink.unknownRowWrites, 0);
        if (!restart && when == "resolving")
            QCOMPARE(sink.row(0)[commands::colAddress], q(lab::TargetName)); // its lookup was forgotten
    }

    void lookup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("name") << q(lab::TargetName)
                              << QStringList{" --> IP Address: " + Target, " --> Actual Hostname: " + q(lab::TargetName)}
                              << true;
        QTest::newRow("address without a name")
            << q(lab::NoPtrIp) << QStringList{" --> IP Address: " + q(lab::NoPtrIp), " --> Actual Hostname: " + q(lab::NoPtrIp)}
            << true;
        QTest::newRow("unknown name") << q(lab::UnknownName)
                                      << QStringList{"--> Unable to resolve " + q(lab::UnknownName) + " (no such name)"}
                                      << false;
        QTest::newRow("empty") << "" << QStringList{"--> Unable to resolve "} << false;
        // Every address of a name, of one family as of two, each with its own name; the
        // name server may give the two IPv4 ones in either order.
        QTest::newRow("IPv4 name of two addresses")
            << q(lab::MultiName)
            << QStringList{" --> IP Address: " + q(lab::MultiIps[0]), " --> Actual Hostname: " + q(lab::MultiName),
                           " --> IP Address: " + q(lab::MultiIps[1]), " --> Actual Hostname: " + q(lab::MultiName)}
            << true;
        QTest::newRow("name of both families")
            << q(lab::DualName)
            << QStringList{" --> IP Address: " + q(lab::DualIp4), " --> Actual Hostname: " + q(lab::MultiName),
                           " --> IP Address: " + q(lab::DualIp6), " --> Actual Hostname: " + q(lab::DualName)}
            << true;
    }
    void lookup()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QFETCH(bool, succeeded);
        RecordingSink sink;
        FixedInputs in;
        in.addressText = text;
        commands::LookupRun run(sink, in);
        sink.run = &run;
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 5000);
        QStringList got = sink.lines;
        if (text == q(lab::MultiName) && got.size() == 5 && got[1] == " --> IP Address: " + q(lab::MultiIps[1]))
            std::swap(got[1], got[3]); // the other order of the same two addresses and names
        QCOMPARE(got, QStringList{"LOOKUP; Attempting to resolve: " + text} + lines);
        QVERIFY(sink.newestScrolled());
        QCOMPARE(run.succeeded(), succeeded);
        QVERIFY(!run.stoppable());
    }

    void finger()
    {
        RecordingSink sink;
        FixedInputs in;
        in.addressText = "nobody@" + Target;
        clients::TFingerCli client;
        commands::FingerRun run(sink, in, client);
        sink.run = &run;
        client.OnSessionConnected = [&run](QObject*, std::uint16_t e) { run.sessionConnected(e); };
        client.OnDataAvailable = [&run](QObject*, std::uint16_t e) { run.dataAvailable(e); };
        client.OnQueryDone = [&run](QObject*, std::uint16_t e) { run.queryDone(e); };
        run.start();
        QVERIFY(run.underWay());
        // A second start while the query is out is refused by the client; the first goes on.
        QVERIFY_THROWS_EXCEPTION(std::exception, run.start());
        QVERIFY(run.underWay());
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 10000);
        const QStringList& lines = sink.lines;
        QCOMPARE(lines.mid(0, 2), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!"}));
        QVERIFY2(lines.join('\n').contains("Login: nobody"), qPrintable(lines.join('\n')));
        QCOMPARE(lines.last(), QStringLiteral("FINGER; Query Completed!"));
        QVERIFY(sink.newestScrolled());
        QVERIFY(run.succeeded());

        // Stopped while its name resolves.
        sink.lines.clear();
        in.addressText = "nobody@" + q(lab::TargetName);
        run.start();
        run.stop();
        QCOMPARE(sink.lines, (QStringList{"FINGER; Starting query.", "FINGER; Cancelled!", "FINGER; Error encountered [10004]",
                                          "FINGER; Query Completed!"}));
        QVERIFY(!run.underWay());
        QTest::qWait(200);
        QCOMPARE(sink.lines.size(), 4);
        QVERIFY(sink.newestScrolled());
    }

    // A name that gives no address: the unknown-host line with the resolver's reason, and
    // the run ends there.
    void timeUnknownHost_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("unknown name") << q(lab::UnknownName)
                                      << "TIME; Unknown Host: " + q(lab::UnknownName) + " (no such name)";
        QTest::newRow("malformed IPv6") << "2001:db8::1::2"
                                        << "TIME; Unknown Host: 2001:db8::1::2 (not a valid IPv6 address)";
    }
    void timeUnknownHost()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        TimeRig rig(text);
        auto& [sink, in, client, run] = rig;
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 5000);
        QCOMPARE(sink.lines, (QStringList{"TIME; Attempting to obtain time.", line}));
        QVERIFY(!run.succeeded());
    }

    void time()
    {
        TimeRig rig(Target);
        auto& [sink, in, client, run] = rig;
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 10000);
        QCOMPARE_LINES(sink.lines, (QStringList{"TIME; Attempting to obtain time\\.", "TIME; Time server resolved to " + esc(Target),
                                               "TIME; Time received!", "TIME; Time obtained: (?s).+",
                                               "TIME; Connection to server has closed\\."}));
        QVERIFY(sink.newestScrolled());
        QVERIFY(run.succeeded());

        // Stopped while its name resolves, and while connected: the cancelled lookup stays quiet.
        for (const QString& address : {q(lab::TargetName), Target}) {
            sink.lines.clear();
            in.addressText = address;
            run.start();
            if (address == Target)
                QTRY_VERIFY(sink.lines.size() == 2); // resolved, the connection on its way
            run.stop();
            QTest::qWait(300);
            QVERIFY(!run.underWay());
            QVERIFY2(sink.lines.contains("TIME; Cancelled!"), qPrintable(sink.lines.join('\n')));
            QCOMPARE(sink.lines.filter("Unknown Host").size(), 0);
            QCOMPARE(sink.lines.filter("Time obtained").size(), 0);
            QVERIFY(sink.newestScrolled());
        }
    }
};

QTEST_GUILESS_MAIN(TestRunsLab)
#include "test_runs_lab.moc"
