// The trace route command in the real main window against the lab's router chain: the hops
// against what the system's own traceroute finds, names, a host that drops echo requests,
// cancelling (which also ends a trace at the hop limit), bad option fields, and a new start
// during a trace.
#include "commands_fixture.h"

#include <QCheckBox>
#include <QMetaObject>

namespace {
const QString Target = q(lab::TargetIp);
const QString NoPtr = q(lab::NoPtrIp);

QString hopLine(int hop, const QString& ip, const QString& name, int replies = 1)
{
    return QStringLiteral("TRACE; Hop #%1: ").arg(hop) + esc(ip) + "/" + esc(name) +
           QStringLiteral(" \\[\\d+ msecs\\] \\[%1\\]").arg(replies);
}

// The hop addresses that the system's traceroute finds, in hop order ("*" for none).
QStringList systemTraceroute(const QString& ip, bool ipv6 = false)
{
    QProcess p;
    QStringList args{"-I", "-n", "-q", "1", "-N", "1", "-w", "2", ip};
    if (ipv6)
        args.prepend("-6");
    p.start(QStringLiteral("traceroute"), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {};
    QStringList hops;
    const QRegularExpression hopRe(QStringLiteral("^\\s*(\\d+)\\s+(\\S+)"));
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n')) {
        const auto m = hopRe.match(line);
        if (m.hasMatch() && m.captured(1).toInt() == hops.size() + 1)
            hops << m.captured(2);
    }
    return hops;
}
} // namespace

class TestTrace : public QObject {
    Q_OBJECT
    CommandsFixture fx;

    // Runs act as the answer to the probe with this TTL arrives, before the window handles
    // it: a click queued there is taken before the next probe goes out.
    void onHopAnswer(int ttl, std::function<void()> act)
    {
        auto done = std::make_shared<bool>(false);
        TICMPReply original = fx.form->trace->OnEchoReply();
        fx.form->trace->SetOnEchoReply([=, this](QObject* s, int e) {
            if (!*done && fx.form->trace->TTL() == ttl) {
                *done = true;
                act();
            }
            original(s, e);
        });
    }
    // Queues a click: a click made while a probe is out waits in the window's queue.
    void queueClick(QToolButton* b, const QString& address = {})
    {
        QMetaObject::invokeMethod(
            fx.form.get(),
            [this, b, address] {
                if (!address.isEmpty())
                    fx.form->host->setText(address);
                b->click();
            },
            Qt::QueuedConnection);
    }
    void checkClosingRow(int i)
    {
        QCOMPARE(fx.row(i), (QStringList{"---", "---", "-----", "-----", "-----", ""}));
        QVERIFY(fx.rowHasImage(i, TImageList::imgNotAnswered));
    }

private slots:
    void init() { fx.create(); }
    void cleanup()
    {
        // However a run ended, the list it held back from repainting paints again.
        if (fx.form)
            QVERIFY(fx.form->stats->updatesEnabled());
        fx.destroy();
    }

    void routerChain_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("resolve");
        QTest::newRow("dotted") << Target << false;
        QTest::newRow("name, names resolved") << q(lab::TargetName) << true;
    }
    void routerChain()
    {
        QFETCH(QString, address);
        QFETCH(bool, resolve);
        const QStringList expectedHops = systemTraceroute(Target);
        QCOMPARE(expectedHops.size(), lab::TargetHops);
        QVERIFY(!expectedHops.contains("*"));

        fx.form->cb_resolve->setChecked(resolve);
        fx.run(fx.form->b_trace, address);
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atTrace));
        // Dotted text too is resolved from the event loop: the click returns at once.
        QCOMPARE(fx.lines(), QStringList{});
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(fx.rowCount(), lab::TargetHops + 1, 15000);

        QStringList expected{"TRACE; " + esc(address) + " resolved to: " + esc(Target)};
        for (int hop = 1; hop <= lab::TargetHops; ++hop) {
            const QString ip = expectedHops[hop - 1];
            QString name = ip;
            if (resolve)
                name = hop == lab::TargetHops ? q(lab::TargetName) : QStringLiteral("router%1.qm.test").arg(hop);
            expected << hopLine(hop, ip, name);
            const QStringList r = fx.row(hop - 1);
            QCOMPARE(r.mid(0, 4), (QStringList{QString::number(hop), QString::number(hop), ip, name}));
            QVERIFY2(QRegularExpression("^\\d+$").match(r[4]).hasMatch(), qPrintable(r[4]));
            QCOMPARE(r[5], QString());
            QVERIFY(fx.rowHasImage(hop - 1, TImageList::imgAnswered));
        }
        expected << QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops);
        QCOMPARE_LINES(fx.lines(), expected);
        QCOMPARE(fx.rowCount(), lab::TargetHops + 1);
        checkClosingRow(lab::TargetHops);
        // The target's answer disabled it last.
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QCOMPARE(fx.form->TraceTries(), 1);
        QCOMPARE(fx.form->trace->Size(), 64);
        QCOMPARE(fx.form->trace->Timeout(), 5000);
        QVERIFY(fx.errors.isEmpty());
    }

    // The same trace over IPv6: hops as the system's traceroute -6 finds them, the routers
    // without reverse names shown by their address on both sides, every address in full.
    void routerChainIPv6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("resolve");
        QTest::addColumn<bool>("preferIPv6");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("targetName"); // with names resolved
        QTest::newRow("IPv6 literal") << q(lab::V6TargetIp) << false << false << q(lab::V6TargetIp) << "";
        QTest::newRow("IPv6 name, names resolved") << q(lab::V6TargetName) << true << false << q(lab::V6TargetIp)
                                                   << q(lab::V6TargetName);
        QTest::newRow("both families, IPv6 preferred") << q(lab::DualName) << true << true << q(lab::DualIp6)
                                                       << q(lab::DualName);
    }
    void routerChainIPv6()
    {
        QFETCH(QString, address);
        QFETCH(bool, resolve);
        QFETCH(bool, preferIPv6);
        QFETCH(QString, target);
        QFETCH(QString, targetName);
        const QStringList expectedHops = systemTraceroute(target, true);
        QCOMPARE(expectedHops.size(), lab::TargetHops);
        QVERIFY(!expectedHops.contains("*"));
        QCOMPARE(expectedHops.back(), target);

        fx.form->PreferIPv6 = preferIPv6;
        fx.form->cb_resolve->setChecked(resolve);
        fx.run(fx.form->b_trace, address);
        QTRY_COMPARE_WITH_TIMEOUT(fx.rowCount(), lab::TargetHops + 1, 15000);

        QStringList expected{"TRACE; " + esc(address) + " resolved to: " + esc(target)};
        for (int hop = 1; hop <= lab::TargetHops; ++hop) {
            const QString ip = expectedHops[hop - 1];
            const QString name = resolve && hop == lab::TargetHops ? targetName : ip;
            expected << hopLine(hop, ip, name);
            QCOMPARE(fx.row(hop - 1).mid(0, 4), (QStringList{QString::number(hop), QString::number(hop), ip, name}));
            QVERIFY2(fx.cellShownInFull(hop - 1, 2), qPrintable(ip));
        }
        expected << QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops);
        QCOMPARE_LINES(fx.lines(), expected);
        checkClosingRow(lab::TargetHops);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // An IPv6 host that drops echo requests ends the trace as an IPv4 one does; a text meant
    // as IPv6 that is none is an unknown host, with the reason.
    void silentOrUnknownIPv6()
    {
        const QString drop = q(lab::V6DropIp);
        fx.form->timeout->setText("300");
        fx.run(fx.form->b_trace, drop);
        QTRY_COMPARE_WITH_TIMEOUT(fx.form->TraceTries(), 4, 10000);
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        const QString firstHop = q(lab::V6RouterIps[0]);
        QCOMPARE_LINES(fx.lines(), (QStringList{"TRACE; " + esc(drop) + " resolved to: " + esc(drop),
                                                hopLine(1, firstHop, firstHop),
                                                "TRACE; Trace ended at hop #2: 3 probes went unanswered"}));
        QCOMPARE(fx.rowCount(), 4);

        fx.firstLine = fx.form->info->lineCount();
        fx.run(fx.form->b_trace, "fe80::1%nope");
        QTRY_COMPARE(fx.lines().size(), 1);
        QCOMPARE(fx.lines(), QStringList{"TRACE; Unknown Host: fe80::1%nope (no such interface)"});
    }

    // Hop 1 answers; the host behind it drops echo requests: its probe goes out three times,
    // each leaving an empty row, and the third loss ends the trace with a line that says so.
    void droppingHost()
    {
        const QString drop = q(lab::DropIp);
        fx.form->timeout->setText("300");
        fx.form->blocksize->setText("32");
        fx.run(fx.form->b_trace, drop);
        QTRY_COMPARE_WITH_TIMEOUT(fx.form->TraceTries(), 4, 10000);
        QVERIFY(!fx.form->trace->PingPending());
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        QCOMPARE_LINES(fx.lines(), (QStringList{"TRACE; " + esc(drop) + " resolved to: " + esc(drop),
                                                hopLine(1, q(lab::RouterIps[0]), q(lab::RouterIps[0])),
                                                "TRACE; Trace ended at hop #2: 3 probes went unanswered"}));
        QCOMPARE(fx.rowCount(), 4);
        QCOMPARE(fx.row(0)[2], q(lab::RouterIps[0]));
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(fx.row(i), QStringList(6));
            QVERIFY(fx.form->stats->topLevelItem(i)->icon(0).isNull());
        }
        QCOMPARE(fx.form->TraceTries(), 4);
        QCOMPARE(fx.form->trace->Timeout(), 300);
        QCOMPARE(fx.form->trace->Size(), 32);
        QCOMPARE(fx.form->trace->TTL(), 2);
        // Nothing is left to stop, and a stop says nothing.
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        const QStringList before = fx.lines();
        fx.form->b_stoptcpClick();
        QCOMPARE(fx.lines(), before);
    }

    // A trace that can't get further ends with a line saying why, the stop button disabled:
    // the last router reports the target unreachable (its hop listed, then the end, as
    // traceroute ends at "!H"); a probe too big for one packet is refused before it leaves.
    void endsShort_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("blocksize");
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("closing");
        const QString lastRouter = q(lab::RouterIps.back());
        QTest::newRow("target unreachable") << q(lab::UnreachableIp) << "64" << lab::TargetHops
                                            << "TRACE; Trace ended at hop #10: " + lastRouter +
                                                   " reports Destination host unreachable";
        QTest::newRow("packet too big") << Target << "65535" << 0 << "TRACE; Trace ended at hop #1: Packet too big";
        QTest::newRow("largest packet goes") << Target << "65507" << lab::TargetHops
                                             << QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops);
        const QString lastRouter6 = q(lab::V6RouterIps.back());
        QTest::newRow("IPv6 target unreachable") << q(lab::V6UnreachableIp) << "64" << lab::TargetHops
                                                 << "TRACE; Trace ended at hop #10: " + lastRouter6 +
                                                        " reports Destination host unreachable";
        QTest::newRow("IPv6 packet too big") << q(lab::V6TargetIp) << "65535" << 0
                                             << "TRACE; Trace ended at hop #1: Packet too big";
        QTest::newRow("largest IPv6 packet goes") << q(lab::V6TargetIp) << "65527" << lab::TargetHops
                                                  << QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops);
    }
    void endsShort()
    {
        QFETCH(QString, address);
        QFETCH(QString, blocksize);
        QFETCH(int, hops);
        QFETCH(QString, closing);
        fx.form->blocksize->setText(blocksize);
        fx.run(fx.form->b_trace, address);
        QTRY_VERIFY_WITH_TIMEOUT(!fx.form->b_stoptcp->isEnabled(), 20000);
        QVERIFY(!fx.form->trace->PingPending());
        QTest::qWait(100); // nothing more may come
        const QStringList lines = fx.lines();
        QCOMPARE(lines.value(0), "TRACE; " + address + " resolved to: " + address);
        const QStringList hopLines = lines.filter("TRACE; Hop #");
        QCOMPARE(hopLines.size(), hops);
        const auto& routers = address.contains(':') ? lab::V6RouterIps : lab::RouterIps;
        for (int hop = 1; hop <= std::min(hops, lab::RouterCount); ++hop)
            QVERIFY2(hopLines[hop - 1].startsWith(QStringLiteral("TRACE; Hop #%1: ").arg(hop) + q(routers[hop - 1]) + "/"),
                     qPrintable(hopLines[hop - 1]));
        QCOMPARE(lines.last(), closing);
        QCOMPARE(lines.size(), 1 + hops + 1);
        // Each hop listed has its row; only a completed route has the closing row.
        QCOMPARE(fx.rowCount(), closing.contains("Total hop count") ? hops + 1 : hops);
        QVERIFY(fx.form->info->isLineVisible(fx.form->info->lineCount() - 1));
        QVERIFY(fx.errors.isEmpty());
    }

    // An unanswered hop leaves an empty row and goes again with the same TTL; once answered
    // the trace goes on, and the count of unanswered probes stays.
    void unansweredThenAnswered()
    {
        const QString lossy = q(lab::LossyIp);
        auto secondHopProbes = std::make_shared<int>(0);
        fx.form->trace->SetOnEchoRequest([=, this](QObject*) {
            if (fx.form->trace->TTL() == 2)
                QVERIFY(setLabLoss(++*secondHopProbes == 1 ? 100 : 0));
        });
        fx.form->timeout->setText("300");
        fx.run(fx.form->b_trace, lossy);
        QTRY_VERIFY_WITH_TIMEOUT(fx.lines().contains("TRACE; Total hop count: 2"), 10000);
        setLabLoss(lab::LossyPercent);
        QCOMPARE(*secondHopProbes, 2);
        QCOMPARE_LINES(fx.lines(), (QStringList{"TRACE; " + esc(lossy) + " resolved to: " + esc(lossy),
                                                hopLine(1, q(lab::RouterIps[0]), q(lab::RouterIps[0])),
                                                hopLine(2, lossy, lossy), "TRACE; Total hop count: 2"}));
        QCOMPARE(fx.rowCount(), 4);
        QCOMPARE(fx.row(1), QStringList(6));
        QCOMPARE(fx.row(2).mid(0, 3), (QStringList{"2", "2", lossy}));
        checkClosingRow(3);
        QCOMPARE(fx.form->TraceTries(), 2);
    }

    // A stop ends the trace at once, in every phase: nothing is written after "Cancelled!",
    // no probe goes out, and one that is out is forgotten, not waited for. A new trace then
    // runs from hop 1 again.
    void cancelled_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<int>("hops");   // hop lines before the stop
        QTest::addColumn<int>("probes"); // probes sent in all
        // Probe 4 went out with hop 3's answer; the stop forgets it.
        QTest::newRow("after hop 3") << "between" << Target << Target << 3 << 4;
        // Hop 5 has answered; its line waits for its name, and the stop comes first.
        QTest::newRow("while a hop's name is looked up") << "named" << q(lab::TargetName) << Target << 4 << 5;
        // The dropping host's probe would be out for the whole time-out.
        QTest::newRow("while a probe waits for its answer") << "waiting" << q(lab::DropIp) << q(lab::DropIp) << 1 << 2;
        QTest::newRow("while the name resolves") << "resolving" << q(lab::TargetName) << Target << 0 << 0;
    }
    void cancelled()
    {
        QFETCH(QString, when);
        QFETCH(QString, address);
        QFETCH(QString, ip);
        QFETCH(int, hops);
        QFETCH(int, probes);
        auto sent = std::make_shared<int>(0);
        fx.form->trace->SetOnEchoRequest([=, this](QObject*) {
            ++*sent;
            if (when == "waiting" && fx.form->trace->TTL() == 2)
                queueClick(fx.form->b_stoptcp);
        });
        if (when == "between" || when == "named")
            onHopAnswer(when == "named" ? probes : hops, [this] { queueClick(fx.form->b_stoptcp); });
        fx.form->cb_resolve->setChecked(when == "named");
        fx.run(fx.form->b_trace, address);
        if (when == "resolving")
            fx.form->b_stoptcp->click(); // before the lookup's answer can arrive
        QTRY_VERIFY_WITH_TIMEOUT(fx.lines().contains("TRACE; Cancelled!"), 15000);
        QVERIFY(!fx.form->trace->PingPending());
        const int sentAtStop = *sent;
        // Whatever the trace would write next would be here long before a lookup started
        // after the stop has answered.
        fx.run(fx.form->b_lookup, q(lab::TargetName));
        QTRY_VERIFY(fx.lines().last().startsWith(" --> Actual Hostname: "));
        QTest::qWait(100);
        QCOMPARE(*sent, sentAtStop);
        QCOMPARE(*sent, probes);

        const QStringList lines = fx.lines();
        const qsizetype cancelled = lines.indexOf("TRACE; Cancelled!");
        QCOMPARE(lines.mid(cancelled + 1).filter("TRACE;"), QStringList{});
        QStringList expected;
        if (when != "resolving")
            expected << "TRACE; " + esc(address) + " resolved to: " + esc(ip);
        for (int hop = 1; hop <= hops; ++hop) {
            const QString ip = q(lab::RouterIps[hop - 1]);
            expected << hopLine(hop, ip, when == "named" ? QStringLiteral("router%1.qm.test").arg(hop) : ip);
        }
        expected << "TRACE; Cancelled!";
        QCOMPARE_LINES(lines.mid(0, cancelled + 1), expected);
        QCOMPARE(fx.rowCount(), hops);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());

        fx.form->trace->SetOnEchoRequest({});
        fx.form->cb_resolve->setChecked(false);
        const qsizetype before = fx.lines().size();
        fx.run(fx.form->b_trace, Target);
        QTRY_COMPARE_WITH_TIMEOUT(fx.lines().size(), before + 1 + lab::TargetHops + 1, 15000);
        QCOMPARE(fx.lines().last(), QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops));
        QCOMPARE(fx.rowCount(), lab::TargetHops + 1);
        QVERIFY(fx.errors.isEmpty());
    }

    void unresolvable_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("line");
        QTest::newRow("unknown name") << q(lab::UnknownName)
                                      << "TRACE; Unknown Host: " + q(lab::UnknownName) + " (no such name)";
        // The echo service refuses the all-ones address without a reply: nothing follows.
        QTest::newRow("all-ones address") << "255.255.255.255"
                                          << "TRACE; 255.255.255.255 resolved to: 255.255.255.255";
    }
    void unresolvable()
    {
        QFETCH(QString, address);
        QFETCH(QString, line);
        fx.run(fx.form->b_trace, address);
        QTRY_COMPARE(fx.lines().size(), 1);
        QTest::qWait(100);
        QCOMPARE(fx.lines(), QStringList{line});
        QCOMPARE(fx.rowCount(), 0);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());

        // Nothing of it is left running: a new trace starts without an "ended" line.
        fx.run(fx.form->b_trace, Target);
        QTRY_COMPARE(fx.lines().value(1), "TRACE; " + Target + " resolved to: " + Target);
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled()); // and it runs to its end
    }

    void badOptionField_data()
    {
        QTest::addColumn<QString>("blocksize");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QString>("error");
        QTest::newRow("blocksize letters") << "big" << "5000" << "'big' is not a valid integer value";
        QTest::newRow("blocksize empty") << "" << "5000" << "'' is not a valid integer value";
        QTest::newRow("timeout with a unit") << "64" << "300ms" << "'300ms' is not a valid integer value";
        QTest::newRow("timeout beyond 32 bits") << "64" << "4294967296" << "'4294967296' is not a valid integer value";
        // A wait of 0 would give up on every hop at once and list them all as unanswered.
        const QString timeoutRange = QStringLiteral(
            "' is not a valid Timeout: it must be a whole number of milliseconds from 1 to 2147483647");
        QTest::newRow("timeout zero") << "64" << "0" << "'0" + timeoutRange;
        QTest::newRow("timeout negative") << "64" << "-5" << "'-5" + timeoutRange;
        // Beyond one request's length the size would wrap around to a small packet.
        const QString sizeRange = QStringLiteral("' is not a valid Blocksize: it must be a whole number from 0 to 65535");
        QTest::newRow("blocksize beyond a request") << "65536" << "5000" << "'65536" + sizeRange;
        QTest::newRow("blocksize negative") << "-1" << "5000" << "'-1" + sizeRange;
    }
    void badOptionField()
    {
        QFETCH(QString, blocksize);
        QFETCH(QString, timeout);
        QFETCH(QString, error);
        new QTreeWidgetItem(fx.form->stats, QStringList{"old row"});
        fx.form->blocksize->setText(blocksize);
        fx.form->timeout->setText(timeout);
        fx.run(fx.form->b_trace, Target);
        QCOMPARE(fx.errors, QStringList{error});
        QCOMPARE(fx.rowCount(), 1); // refused before anything changed: the list stays
        QCOMPARE(fx.lines(), QStringList{});
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
        QCOMPARE(fx.form->b_stoptcp->isEnabled(), false);
    }

    // A start during a trace ends the trace first, says so, and the list is the new command's.
    void newStartDuringTrace_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("endedLine");
        QTest::newRow("trace") << "trace" << "TRACE; Trace to " + Target + " ended: a new trace was started";
        QTest::newRow("ping") << "ping" << "TRACE; Trace to " + Target + " ended: a ping was started";
    }
    void newStartDuringTrace()
    {
        QFETCH(QString, tool);
        QFETCH(QString, endedLine);
        QToolButton* second = tool == "trace" ? fx.form->b_trace : fx.form->b_ping;
        onHopAnswer(3, [&] { queueClick(second, NoPtr); });
        fx.run(fx.form->b_trace, Target);
        QTRY_VERIFY_WITH_TIMEOUT(fx.lines().contains(endedLine), 15000);
        // The new command has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!fx.form->b_stoptcp->isEnabled(), 15000);

        const QStringList lines = fx.lines();
        const qsizetype ended = lines.indexOf(endedLine);
        QVERIFY2(ended > 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.mid(0, ended).filter("TRACE; Hop #").size(), 3);
        const QStringList after = lines.mid(ended + 1);
        QVERIFY2(after.filter(Target).isEmpty(), qPrintable(after.join('\n')));
        if (tool == "trace") {
            QCOMPARE(after.value(0), "TRACE; " + NoPtr + " resolved to: " + NoPtr);
            QCOMPARE(after.filter("TRACE; Hop #").size(), lab::TargetHops);
            QCOMPARE(after.last(), QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops));
            QCOMPARE(fx.rowCount(), lab::TargetHops + 1);
            for (int hop = 1; hop <= lab::TargetHops; ++hop)
                QCOMPARE(fx.row(hop - 1)[1], QString::number(hop));
        } else {
            QCOMPARE(after.value(0), "PING; Attempting resolution of " + NoPtr);
            QCOMPARE(after.filter("PING; Received").size(), 5);
            QVERIFY(after.filter("TRACE;").isEmpty());
            QCOMPARE(fx.rowCount(), 5);
            QCOMPARE(fx.row(4)[5], QStringLiteral("100%"));
        }
        QVERIFY(fx.errors.isEmpty());
    }

    // Asked to end, the application's loop returns at once: no trace holds it. (Last here: the end request also ends every event loop the
    // test would start later.)
    void applicationEnding()
    {
        auto probes = std::make_shared<int>(0);
        fx.form->trace->SetOnEchoRequest([=](QObject*) { ++*probes; });
        onHopAnswer(3, [this] {
            QMetaObject::invokeMethod(
                fx.form.get(),
                [] {
                    QEvent quit(QEvent::Quit);
                    QCoreApplication::sendEvent(qApp, &quit);
                },
                Qt::QueuedConnection);
        });
        fx.run(fx.form->b_trace, Target);
        QCoreApplication::exec();
        // The loop returned as soon as it took the request (a probe already queued with it
        // may have gone out), not at the trace's end.
        QVERIFY2(*probes <= 5, qPrintable(QString::number(*probes)));
        QVERIFY(fx.rowCount() <= 4);
        QCOMPARE(fx.lines().filter("TRACE; Total hop count").size(), 0);
        fx.destroy(); // forgets the probe that may still be out
    }
};

QTEST_MAIN(TestTrace)
#include "test_trace.moc"
