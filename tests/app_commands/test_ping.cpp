// The ping command in the real main window against the lab: the log lines and rows of a run,
// names and dotted addresses, loss, unknown names, the packet count's conversion error, the
// stop command, and a new start while a run is under way.
#include "commands_fixture.h"

#include "platform/widgets/log_view.h"
#include "platform/widgets/rtt_chart.h"

#include <QComboBox>
#include <QCheckBox>
#include <QMetaObject>
#include <QScrollBar>

namespace {
const QString Target = q(lab::TargetIp);
const QString NoPtr = q(lab::NoPtrIp);

// The closing figures of a run (a pattern): with answers, their round trips follow.
QString summaryLine(int sent, int received)
{
    const QString figures = QStringLiteral("PING; %1 sent, %2 received, %3% lost")
                                .arg(sent)
                                .arg(received)
                                .arg(sent ? (sent - received) * 100 / sent : 0);
    return received == 0 ? figures
                         : figures + "; round trip min/avg/max/mdev = \\d+\\.\\d{3}/\\d+\\.\\d{3}/\\d+\\.\\d{3}/"
                                     "\\d+\\.\\d{3} ms";
}

// The lines of one answered packet to ip.
QStringList answeredLines(const QString& ip)
{
    return {"PING; Sending 64bytes to " + esc(ip) + " \\[" + esc(ip) + "\\]",
            "PING; Received 64 bytes from " + esc(ip) + " in \\d+ msecs"};
}
} // namespace

class TestPing : public QObject {
    Q_OBJECT
    CommandsFixture fx;

    // Runs act just before (or just after) the handler of the n-th echo request of the run.
    void onRequest(int n, bool before, std::function<void()> act)
    {
        auto count = std::make_shared<int>(0);
        TNotifyEvent original = fx.form->ping->OnEchoRequest();
        fx.form->ping->SetOnEchoRequest([=](QObject* s) {
            const bool now = ++*count == n;
            if (now && before)
                act();
            original(s);
            if (now && !before)
                act();
        });
    }
    // Queues a click, as the user's click lands in the window's queue while a request is out.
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
    // Runs act just before (or just after) the handler of the n-th answer of the run.
    void onReply(int n, bool before, std::function<void()> act)
    {
        auto count = std::make_shared<int>(0);
        TICMPReply original = fx.form->ping->OnEchoReply();
        fx.form->ping->SetOnEchoReply([=](QObject* s, int e) {
            const bool now = ++*count == n;
            if (now && before)
                act();
            original(s, e);
            if (now && !before)
                act();
        });
    }
    void checkPingRows(const QString& ip, const QString& name, int count)
    {
        QCOMPARE(fx.rowCount(), count);
        for (int i = 0; i < count; ++i) {
            QVERIFY2(fx.cellShownInFull(i, 2), qPrintable(ip));
            // A name comes from a reverse lookup of its own, after the row.
            QTRY_COMPARE(fx.row(i)[3], name);
            const QStringList r = fx.row(i);
            QCOMPARE(r[0], QStringLiteral("!"));
            QCOMPARE(r[1], QString::number(i + 1));
            QCOMPARE(r[2], ip);
            QVERIFY2(QRegularExpression("^\\d+$").match(r[4]).hasMatch(), qPrintable(r[4]));
            QCOMPARE(r[5], QStringLiteral("100%"));
            QVERIFY(fx.rowHasImage(i, TImageList::imgAnswered));
        }
    }

    void runReachable(const QString& address, bool resolve, const QString& ip, const QString& name)
    {
        fx.form->cb_resolve->setChecked(resolve);
        // The ping keeps its own size and time-out: these fields are the trace's.
        fx.form->blocksize->setText("10");
        fx.form->timeout->setText("1");
        QCOMPARE(fx.form->packets->text(), QStringLiteral("5"));
        QCOMPARE(fx.form->ttl->text(), QStringLiteral("255"));

        fx.run(fx.form->b_ping, address);
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atPing));
        // Dotted text too is resolved from the event loop: the click returns at once.
        QCOMPARE(fx.lines().size(), 1);
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(fx.lines().size(), 13, 15000);
        QCOMPARE(fx.form->b_stoptcp->isEnabled(), false); // by the last packet's answer
        QStringList expected{"PING; Attempting resolution of " + esc(address),
                             "PING; " + esc(address) + " resolved to: " + esc(ip)};
        for (int i = 0; i < 5; ++i)
            expected << answeredLines(ip);
        expected << summaryLine(5, 5);
        QCOMPARE_LINES(fx.lines(), expected);
        checkPingRows(ip, name, 5);
        QCOMPARE(fx.form->ping->Size(), 64);
        QCOMPARE(fx.form->ping->Timeout(), 5000);
        QCOMPARE(fx.form->ping->TTL(), 255);
        QVERIFY(fx.errors.isEmpty());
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

    void reachable_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("resolve");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("name");
        QTest::newRow("dotted") << Target << false << Target << Target;
        QTest::newRow("dotted, names resolved") << Target << true << Target << q(lab::TargetName);
        QTest::newRow("dotted, no reverse name") << NoPtr << true << NoPtr << NoPtr;
        QTest::newRow("short dotted form") << QStringLiteral("127.1") << false << QStringLiteral("127.0.0.1")
                                           << QStringLiteral("127.0.0.1");
        QTest::newRow("name") << q(lab::TargetName) << false << Target << Target;
        QTest::newRow("alias, names resolved") << q(lab::TargetAlias) << true << Target << q(lab::TargetName);
        QTest::newRow("international name") << q(lab::IdnName) << false << NoPtr << NoPtr;
    }
    void reachable()
    {
        QFETCH(QString, address);
        QFETCH(bool, resolve);
        QFETCH(QString, ip);
        QFETCH(QString, name);
        runReachable(address, resolve, ip, name);
    }

    // IPv6 targets give the same lines and rows; the address is shown in full. Where a name
    // has both families, the window's preference chooses.
    void reachableIPv6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("resolve");
        QTest::addColumn<bool>("preferIPv6");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("name");
        const QString v6 = q(lab::V6TargetIp);
        QTest::newRow("IPv6 literal") << v6 << false << false << v6 << v6;
        QTest::newRow("IPv6 literal, names resolved") << v6 << true << false << v6 << q(lab::V6TargetName);
        QTest::newRow("IPv6 literal in brackets") << "[" + v6 + "]" << false << false << v6 << v6;
        QTest::newRow("IPv6 without a reverse name") << q(lab::V6NoPtrIp) << true << false << q(lab::V6NoPtrIp)
                                                     << q(lab::V6NoPtrIp);
        QTest::newRow("name of an IPv6 address only") << q(lab::V6OnlyName) << true << false << q(lab::V6OnlyIp)
                                                      << q(lab::V6OnlyName);
        QTest::newRow("the target's IPv6 name") << q(lab::V6TargetName) << false << false << v6 << v6;
        QTest::newRow("both families: IPv4 first") << q(lab::DualName) << false << false << q(lab::DualIp4)
                                                   << q(lab::DualIp4);
        QTest::newRow("both families: IPv6 preferred") << q(lab::DualName) << true << true << q(lab::DualIp6)
                                                       << q(lab::DualName);
        QTest::newRow("loopback") << "::1" << false << false << "::1" << "::1";
    }
    void reachableIPv6()
    {
        QFETCH(QString, address);
        QFETCH(bool, resolve);
        QFETCH(bool, preferIPv6);
        QFETCH(QString, ip);
        QFETCH(QString, name);
        fx.form->PreferIPv6 = preferIPv6;
        runReachable(address, resolve, ip, name);
        QCOMPARE(fx.form->stats_chart->series(0).name, ip);
    }

    // A text meant as an IPv6 address that is none goes the way of an unknown name, with the
    // reason.
    void badIPv6Texts_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("reason");
        QTest::newRow("zone that doesn't exist") << "fe80::1%nope" << "no such interface";
        QTest::newRow("zone number that doesn't exist") << "fe80::1%999999" << "no such interface";
        QTest::newRow("two double colons") << "2001:db8::1::2" << "not a valid IPv6 address";
        QTest::newRow("group too long") << "2001:db8::12345" << "not a valid IPv6 address";
        QTest::newRow("not hex") << "2001:db8::g" << "not a valid IPv6 address";
        QTest::newRow("bracket not closed") << "[::1" << "not a valid IPv6 address";
        QTest::newRow("IPv4 in brackets") << "[10.201.20.2]" << "not a valid IPv6 address";
        QTest::newRow("empty zone") << "::1%" << "not a valid IPv6 address";
    }
    void badIPv6Texts()
    {
        QFETCH(QString, address);
        QFETCH(QString, reason);
        fx.run(fx.form->b_ping, address);
        QTRY_COMPARE(fx.lines().size(), 2);
        QCOMPARE(fx.lines(), (QStringList{"PING; Attempting resolution of " + address,
                                          "PING; Unknown Host: " + address + " (" + reason + ")"}));
        QCOMPARE(fx.rowCount(), 0);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // The IPv6 failures as the IPv4 ones: a silent host times out, a missing one is reported
    // by the last router, a short hop limit by the router it runs out at.
    void notAnsweredIPv6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("ttl");
        QTest::addColumn<QString>("failure");
        QTest::newRow("dropping host") << q(lab::V6DropIp) << "255" << "Request timed out";
        QTest::newRow("no host behind the last router") << q(lab::V6UnreachableIp) << "255"
                                                        << "Destination host unreachable";
        QTest::newRow("TTL one short of the target") << q(lab::V6TargetIp) << "9" << "TTL expired in transit";
    }
    void notAnsweredIPv6()
    {
        QFETCH(QString, address);
        QFETCH(QString, ttl);
        QFETCH(QString, failure);
        fx.form->packets->setText("1");
        fx.form->ttl->setText(ttl);
        fx.run(fx.form->b_ping, address);
        QTRY_COMPARE_WITH_TIMEOUT(fx.rowCount(), 1, 15000);
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        QCOMPARE_LINES(fx.lines(), (QStringList{"PING; Attempting resolution of " + esc(address),
                                                "PING; " + esc(address) + " resolved to: " + esc(address),
                                                "PING; Sending 64bytes to " + esc(address) + " \\[" + esc(address) + "\\]",
                                                "PING; Unable to ping host " + esc(address) + ": " + esc(failure),
                                                summaryLine(1, 0)}));
        QCOMPARE(fx.row(0), (QStringList{".", "1", address, address, "0", "0%"}));
        QVERIFY(fx.rowHasImage(0, TImageList::imgNotAnswered));
        QVERIFY(fx.cellShownInFull(0, 2));
    }

    // Each packet's row gives the answered share of the packets so far, rounded down; the
    // lossy link is set to drop all or nothing before each request.
    void partlyAnswered()
    {
        const QList<bool> answers{true, false, true};
        auto next = std::make_shared<int>(0);
        TNotifyEvent original = fx.form->ping->OnEchoRequest();
        fx.form->ping->SetOnEchoRequest([=](QObject* s) {
            QVERIFY(setLabLoss(answers.value((*next)++) ? 0 : 100));
            original(s);
        });
        fx.form->packets->setText("3");
        const QString ip = q(lab::LossyIp);
        fx.run(fx.form->b_ping, ip);
        QTRY_COMPARE_WITH_TIMEOUT(fx.rowCount(), 3, 15000);
        setLabLoss(lab::LossyPercent);

        QCOMPARE_LINES(fx.lines(), (QStringList{"PING; Attempting resolution of " + esc(ip),
                                                "PING; " + esc(ip) + " resolved to: " + esc(ip)}
                                    << answeredLines(ip)
                                    << "PING; Sending 64bytes to " + esc(ip) + " \\[" + esc(ip) + "\\]"
                                    << "PING; Unable to ping host " + esc(ip) + ": Request timed out"
                                    << answeredLines(ip)
                                    << "PING; 3 sent, 2 received, 33% lost; round trip min/avg/max/mdev = "
                                       "\\d+\\.\\d{3}/\\d+\\.\\d{3}/\\d+\\.\\d{3}/\\d+\\.\\d{3} ms"));
        QCOMPARE(fx.rowCount(), 3);
        const QStringList percents{"100%", "50%", "66%"};
        for (int i = 0; i < 3; ++i) {
            const QStringList r = fx.row(i);
            QCOMPARE(r[0], answers[i] ? QStringLiteral("!") : QStringLiteral("."));
            QCOMPARE(r[1], QString::number(i + 1));
            QCOMPARE(r[2], ip);
            QCOMPARE(r[5], percents[i]);
            QVERIFY(fx.rowHasImage(i, answers[i] ? TImageList::imgAnswered : TImageList::imgNotAnswered));
        }
        QCOMPARE(fx.row(1)[4], QStringLiteral("0"));
        QCOMPARE(fx.form->PingReceived(), 2);

        // The chart of the run: one line, every request counted, the lost one in a bucket of
        // the line (the rows above show the order).
        const TRttChart* chart = fx.form->stats_chart;
        QVERIFY(chart->isVisibleTo(fx.form.get()));
        QCOMPARE(chart->seriesCount(), 1);
        QCOMPARE(chart->series(0).name, ip);
        QCOMPARE(chart->series(0).answered, 2u);
        QCOMPARE(chart->series(0).lost, 1u);
        const auto& buckets = chart->series(0).buckets;
        QCOMPARE(std::count_if(buckets.begin(), buckets.end(), [](const TRttChart::Bucket& b) { return b.lost == 1; }), std::ptrdiff_t(1));
        for (int c = 6; c < 10; ++c) // the scanner's columns are not the ping's
            QVERIFY(fx.form->stats->isColumnHidden(c));
    }

    // The resolver's reason follows the line; nothing is left to stop.
    void unknownName()
    {
        const QString name = q(lab::UnknownName);
        fx.run(fx.form->b_ping, name);
        QTRY_COMPARE(fx.lines().size(), 2);
        QCOMPARE(fx.lines(), (QStringList{"PING; Attempting resolution of " + name,
                                          "PING; Unknown Host: " + name + " (no such name)"}));
        QCOMPARE(fx.rowCount(), 0);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // A summary wider than the log leaves the log at its left edge: the start of every line
    // in view stays readable (it used to follow the newest line's end sideways).
    void wideSummaryKeepsTheLogLeft()
    {
        fx.form->info->setMaximumWidth(160);
        fx.form->packets->setText("1");
        fx.run(fx.form->b_ping, Target);
        QTRY_COMPARE_WITH_TIMEOUT(fx.lines().size(), 5, 15000); // resolution, request, answer, summary
        QCOMPARE_LINES(fx.lines().mid(4), QStringList{summaryLine(1, 1)});
        QScrollBar* sideways = fx.form->info->horizontalScrollBar();
        QTRY_VERIFY(sideways->maximum() > 0); // the summary is wider than the view
        QVERIFY(fx.form->info->isLineVisible(fx.form->info->lineCount() - 1));
        QCOMPARE(sideways->value(), 0);
    }

    // Only the target's own echo reply is an answer: a router's report is a failure row with
    // its reason. The "Time To Live" field sets the requests' TTL (the target is 10 hops away).
    void notAnswered_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("ttl");
        QTest::addColumn<QString>("failure"); // empty: answered
        QTest::newRow("no host behind the last router") << q(lab::UnreachableIp) << "255" << "Destination host unreachable";
        QTest::newRow("TTL 1") << Target << "1" << "TTL expired in transit";
        QTest::newRow("TTL 2") << Target << "2" << "TTL expired in transit";
        QTest::newRow("TTL one short of the target") << Target << "9" << "TTL expired in transit";
        QTest::newRow("TTL just enough") << Target << "10" << "";
        QTest::newRow("TTL 255") << Target << "255" << "";
        QTest::newRow("TTL with blanks before it") << Target << " 64" << "";
    }
    void notAnswered()
    {
        QFETCH(QString, address);
        QFETCH(QString, ttl);
        QFETCH(QString, failure);
        fx.form->packets->setText("2");
        fx.form->ttl->setText(ttl);
        fx.run(fx.form->b_ping, address);
        QTRY_COMPARE_WITH_TIMEOUT(fx.rowCount(), 2, 15000);
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        QCOMPARE(fx.form->ping->TTL(), ttl.trimmed().toInt());
        QStringList expected{"PING; Attempting resolution of " + esc(address),
                             "PING; " + esc(address) + " resolved to: " + esc(address)};
        for (int i = 0; i < 2; ++i) {
            if (failure.isEmpty())
                expected << answeredLines(address);
            else
                expected << "PING; Sending 64bytes to " + esc(address) + " \\[" + esc(address) + "\\]"
                         << "PING; Unable to ping host " + esc(address) + ": " + esc(failure);
        }
        expected << summaryLine(2, failure.isEmpty() ? 2 : 0);
        QCOMPARE_LINES(fx.lines(), expected);
        for (int i = 0; i < 2; ++i) {
            const QStringList r = fx.row(i);
            if (failure.isEmpty()) {
                QCOMPARE(r[0], QStringLiteral("!"));
                QCOMPARE(r[5], QStringLiteral("100%"));
                QVERIFY(fx.rowHasImage(i, TImageList::imgAnswered));
            } else {
                QCOMPARE(r.mid(0, 3), (QStringList{".", QString::number(i + 1), address}));
                QCOMPARE(r.mid(4), (QStringList{"0", "0%"}));
                QVERIFY(fx.rowHasImage(i, TImageList::imgNotAnswered));
            }
        }
        QCOMPARE(fx.form->PingReceived(), failure.isEmpty() ? 2 : 0);
        QVERIFY(fx.errors.isEmpty());
    }

    // A TTL that is not a whole number from 1 to 255 stops the command with an error box
    // before anything changes.
    void badTimeToLive_data()
    {
        QTest::addColumn<QString>("ttl");
        QTest::addColumn<QString>("error");
        const QString range = QStringLiteral("' is not a valid Time To Live: it must be a whole number from 1 to 255");
        QTest::newRow("zero") << "0" << "'0" + range;
        QTest::newRow("256") << "256" << "'256" + range;
        QTest::newRow("negative") << "-1" << "'-1" + range;
        QTest::newRow("letters") << "x" << "'x' is not a valid integer value";
        QTest::newRow("empty") << "" << "'' is not a valid integer value";
    }
    void badTimeToLive()
    {
        QFETCH(QString, ttl);
        QFETCH(QString, error);
        new QTreeWidgetItem(fx.form->stats, QStringList{"old row"});
        fx.form->ttl->setText(ttl);
        fx.run(fx.form->b_ping, Target);
        QCOMPARE(fx.errors, QStringList{error});
        QTest::qWait(100); // nothing may follow
        QCOMPARE(fx.lines(), QStringList{});
        QCOMPARE(fx.rowCount(), 1); // refused before anything changed: the list stays
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(!fx.form->ping->PingPending());
    }

    // A probe port outside 1 to 65535 stops ping and trace with an error box naming the
    // field, before anything changes; the field is the kind's default until edited.
    void badProbePort_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("error");
        const QString range = QStringLiteral("' is not a valid Port: it must be a whole number from 1 to 65535");
        QTest::newRow("ping, TCP port 0") << "ping" << "TCP" << "0" << "'0" + range;
        QTest::newRow("ping, UDP port 65536") << "ping" << "UDP" << "65536" << "'65536" + range;
        QTest::newRow("trace, TCP port letters") << "trace" << "TCP" << "http" << "'http' is not a valid integer value";
        QTest::newRow("trace, UDP port negative") << "trace" << "UDP" << "-1" << "'-1" + range;
    }
    void badProbePort()
    {
        QFETCH(QString, tool);
        QFETCH(QString, kind);
        QFETCH(QString, port);
        QFETCH(QString, error);
        QVERIFY(!fx.form->probe_port->isEnabled());
        fx.form->probe_kind->setCurrentText(kind);
        QVERIFY(fx.form->probe_port->isEnabled());
        QCOMPARE(fx.form->probe_port->text(), kind == "TCP" ? QStringLiteral("80") : QStringLiteral("33434"));
        fx.form->probe_port->setText(port);
        new QTreeWidgetItem(fx.form->stats, QStringList{"old row"});
        fx.run(tool == "ping" ? fx.form->b_ping : fx.form->b_trace, Target);
        QCOMPARE(fx.errors, QStringList{error});
        QTest::qWait(100); // nothing may follow
        QCOMPARE(fx.lines(), QStringList{});
        QCOMPARE(fx.rowCount(), 1);
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
    }

    // The count is read once the name has resolved, "Resolve Addresses" for every row.
    void fieldsReadWhenUsed()
    {
        fx.form->packets->setText("4");
        fx.run(fx.form->b_ping, q(lab::TargetName));
        fx.form->packets->setText("3"); // while the name resolves
        onRequest(3, true, [this] { fx.form->cb_resolve->setChecked(true); });
        QTRY_COMPARE(fx.rowCount(), 3);
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        QCOMPARE(fx.form->PingTotal(), 3);
        // The third row's name arrives from its reverse lookup.
        QTRY_COMPARE(fx.row(2)[3], q(lab::TargetName));
        const QStringList names{fx.row(0)[3], fx.row(1)[3], fx.row(2)[3]};
        QCOMPARE(names, (QStringList{Target, Target, q(lab::TargetName)}));
    }

    // The echo service refuses the all-ones address: its message for every packet, no row,
    // and nothing is left to stop.
    void refusedAddress()
    {
        fx.form->packets->setText("2");
        const QString all = QStringLiteral("255.255.255.255");
        fx.run(fx.form->b_ping, all);
        QTRY_COMPARE(fx.lines().size(), 4);
        QTest::qWait(50);
        QCOMPARE(fx.lines(), (QStringList{"PING; Attempting resolution of " + all, "PING; " + all + " resolved to: " + all,
                                         "PING; Invalid host address", "PING; Invalid host address"}));
        QCOMPARE(fx.rowCount(), 0);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    void packetCount_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("count");
        QTest::addColumn<QString>("whileResolving"); // the field's text once the click is in
        QTest::addColumn<QString>("error");
        const QString name = q(lab::TargetName);
        // A count that is no whole number is refused at the click, before anything changes.
        QTest::newRow("letters") << Target << "x" << "" << "'x' is not a valid integer value";
        QTest::newRow("empty") << Target << "" << "" << "'' is not a valid integer value";
        QTest::newRow("fraction") << Target << "1.5" << "" << "'1.5' is not a valid integer value";
        QTest::newRow("beyond 32 bits") << Target << "99999999999" << "" << "'99999999999' is not a valid integer value";
        QTest::newRow("letters, for a name") << name << "x" << "" << "'x' is not a valid integer value";
        // The count is read again once the address is resolved, from the event loop: a count
        // made bad meanwhile fails there, and the run's end disables the stop button.
        QTest::newRow("made letters while the name resolves") << name << "2" << "x" << "'x' is not a valid integer value";
        QTest::newRow("zero") << Target << "0" << "" << "";
        QTest::newRow("negative") << Target << "-3" << "" << "";
    }
    void packetCount()
    {
        QFETCH(QString, address);
        QFETCH(QString, count);
        QFETCH(QString, whileResolving);
        QFETCH(QString, error);
        new QTreeWidgetItem(fx.form->stats, QStringList{"old row"});
        fx.form->packets->setText(count);
        fx.run(fx.form->b_ping, address);
        if (!whileResolving.isEmpty())
            fx.form->packets->setText(whileResolving);
        const bool refused = whileResolving.isEmpty() && !error.isEmpty();
        if (refused) {
            // Nothing changed: no line, the list as it was, no command under way.
            QCOMPARE(fx.errors, QStringList{error});
            QTest::qWait(100);
            QCOMPARE(fx.lines(), QStringList{});
            QCOMPARE(fx.rowCount(), 1);
            QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
            QVERIFY(!fx.form->b_stoptcp->isEnabled());
            return;
        }
        QTRY_COMPARE(fx.lines().size(), 2);
        QTest::qWait(50); // nothing more may come
        QCOMPARE_LINES(fx.lines(), (QStringList{"PING; Attempting resolution of " + esc(address),
                                                "PING; " + esc(address) + " resolved to: " + esc(Target)}));
        QCOMPARE(fx.errors, error.isEmpty() ? QStringList{} : QStringList{error});
        QCOMPARE(fx.rowCount(), 0);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
    }

    // A stop ends the run at once: no request after the "Cancelled!" line, and a request
    // that is out is forgotten, not waited for (the dropping host would hold it 5 s).
    void cancel_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("sent");
        // The third request went out with the second answer; the stop forgets it.
        QTest::newRow("after the second answer") << "between" << 2 << 3;
        QTest::newRow("while a request waits for its answer") << "waiting" << 0 << 1;
        QTest::newRow("while the name resolves") << "resolving" << 0 << 0;
    }
    void cancel()
    {
        QFETCH(QString, when);
        QFETCH(int, rows);
        QFETCH(int, sent);
        fx.form->packets->setText("20");
        QString address = Target;
        if (when == "resolving") {
            address = q(lab::TargetName);
            fx.run(fx.form->b_ping, address);
            fx.form->b_stoptcp->click(); // before the lookup's answer can arrive
        } else if (when == "between") {
            onReply(2, true, [this] { queueClick(fx.form->b_stoptcp); });
            fx.run(fx.form->b_ping, address);
            QTRY_VERIFY(fx.lines().contains("PING; Cancelled!"));
        } else {
            address = q(lab::DropIp);
            onRequest(1, false, [this] { queueClick(fx.form->b_stoptcp); });
            fx.run(fx.form->b_ping, address);
            QTRY_VERIFY(fx.lines().contains("PING; Cancelled!"));
        }
        QVERIFY(!fx.form->ping->PingPending());
        // What the run would have written next (a name's answer, a reply, a next request)
        // would be here long before a lookup of the name started after the stop has answered.
        fx.run(fx.form->b_lookup, q(lab::TargetName));
        QTRY_VERIFY(fx.lines().last().startsWith(" --> Actual Hostname: "));
        QTest::qWait(100);
        const QStringList lines = fx.lines();
        const qsizetype cancelled = lines.indexOf("PING; Cancelled!");
        QVERIFY2(cancelled > 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.filter("PING; Sending").size(), sent);
        // After the stop only the run's closing figures, then the lookup, write.
        const QStringList afterStop = lines.mid(cancelled + 1).filter("PING;");
        if (sent == 0) {
            QCOMPARE(afterStop, QStringList{});
        } else {
            QCOMPARE(afterStop.size(), 1);
            QCOMPARE_LINES(afterStop, QStringList{summaryLine(sent, rows)});
            QCOMPARE(lines.value(cancelled + 1), afterStop[0]);
        }
        QCOMPARE(lines.filter(" resolved to: ").size(), when == "resolving" ? 0 : 1);
        checkPingRows(address, address, rows);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());

        // The next start is not cancelled.
        fx.form->packets->setText("2");
        fx.run(fx.form->b_ping, Target);
        QTRY_VERIFY(!fx.form->b_stoptcp->isEnabled());
        checkPingRows(Target, Target, 2);
        QVERIFY(fx.errors.isEmpty());
    }

    // A start while a run is under way ends that run first, says so, and leaves the list to
    // the new command alone.
    void newStartDuringRun_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("endedLine");
        QTest::newRow("ping") << "ping" << "PING; Ping of " + Target + " ended: a new ping was started";
        QTest::newRow("trace") << "trace" << "PING; Ping of " + Target + " ended: a trace was started";
    }
    void newStartDuringRun()
    {
        QFETCH(QString, tool);
        QFETCH(QString, endedLine);
        fx.form->packets->setText("20");
        QToolButton* second = tool == "ping" ? fx.form->b_ping : fx.form->b_trace;
        // Queued with the second answer, so taken once the third request is out.
        onReply(2, true, [&] {
            fx.form->packets->setText("5"); // the first run has read its count
            queueClick(second, NoPtr);
        });
        fx.run(fx.form->b_ping, Target);
        QTRY_VERIFY_WITH_TIMEOUT(fx.lines().contains(endedLine), 15000);
        // The new command has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!fx.form->b_stoptcp->isEnabled(), 15000);

        const QStringList lines = fx.lines();
        const qsizetype ended = lines.indexOf(endedLine);
        QVERIFY2(ended > 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.mid(0, ended).filter("PING; Sending").size(), 3);
        // After that line, only the new command writes.
        const QStringList after = lines.mid(ended + 1);
        QVERIFY2(after.filter(Target).isEmpty(), qPrintable(after.join('\n')));
        // The ended run's closing figures: the third request was out, unanswered.
        QCOMPARE_LINES(after.mid(0, 1), QStringList{summaryLine(3, 2)});
        if (tool == "ping") {
            QCOMPARE(after.value(1), "PING; Attempting resolution of " + NoPtr);
            QCOMPARE(after.filter("PING; Received 64 bytes from " + NoPtr).size(), 5);
            checkPingRows(NoPtr, NoPtr, 5);
            QCOMPARE(fx.form->PingTotal(), 5);
            QCOMPARE(fx.form->PingReceived(), 5);
        } else {
            QCOMPARE(after.value(1), "TRACE; " + NoPtr + " resolved to: " + NoPtr);
            QCOMPARE(after.last(), QStringLiteral("TRACE; Total hop count: %1").arg(lab::TargetHops));
            QCOMPARE(fx.rowCount(), lab::TargetHops + 1);
            QCOMPARE(fx.row(lab::TargetHops - 1)[2], NoPtr);
            QVERIFY(after.mid(1).filter("PING;").isEmpty());
        }
        QVERIFY(fx.errors.isEmpty());
    }

    // The window's controls go before its components; a lookup still pending then must not
    // write into them.
    void closedWhileResolving()
    {
        fx.run(fx.form->b_ping, q(lab::TargetName));
        fx.form.reset();
        QCoreApplication::processEvents();
        QVERIFY(fx.errors.isEmpty());
    }

    // Asked to end, the application's loop returns at once: no run holds it, and nothing more
    // is sent. (Last here: the end request also ends every event loop the test would start
    // later.)
    void applicationEnding()
    {
        fx.form->packets->setText("20");
        onReply(2, true, [this] {
            QMetaObject::invokeMethod(
                fx.form.get(),
                [] {
                    QEvent quit(QEvent::Quit);
                    QCoreApplication::sendEvent(qApp, &quit);
                },
                Qt::QueuedConnection);
        });
        fx.run(fx.form->b_ping, Target);
        QCoreApplication::exec();
        // The loop returned as soon as it took the request (an answer already waiting with it
        // may have been handled), not at the run's end.
        QVERIFY(fx.rowCount() <= 3);
        QVERIFY(fx.lines().filter("PING; Sending").size() <= 4);
        fx.destroy(); // cancels the request that may still be out
    }
};

QTEST_MAIN(TestPing)
#include "test_ping.moc"
