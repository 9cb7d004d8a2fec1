// The live trace over the lab's routes, side by side with `mtr --report -n -c N` on the same
// route: the same hops in the same order, loss on the lossy link within statistical bounds,
// and every row's figures the same as those computed again from the per-round samples.
#include "commands/live_trace_run.h"
#include "echo/ping.h"
#include "lab_hosts.h"
#include "recording_sink.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using commands::LiveTraceRun;

namespace {

QString labScript()
{
    return qEnvironmentVariable("QUILLOMAT_SOURCE_DIR") + "/tests/lab/lab";
}

bool setRoute(const char* which)
{
    return QProcess::execute(labScript(), {"route", which}) == 0;
}

struct MtrHop {
    QString address; // "???" for a hop that did not answer
    double lossPercent = 0;
    int sent = 0;
};

// mtr's report: "  3.|-- 10.201.12.2   0.0%   10   0.1 ..."
std::vector<MtrHop> mtrReport(const QString& target, int rounds)
{
    QProcess mtr;
    mtr.start("mtr", {"--report", "-n", "-c", QString::number(rounds), "-i", "0.1", target});
    if (!mtr.waitForFinished(120000) || mtr.exitCode() != 0)
        return {};
    static const QRegularExpression line(R"(^\s*(\d+)\.\|--\s+(\S+)\s+([\d.]+)%?\s+(\d+))");
    std::vector<MtrHop> hops;
    for (const QString& l : QString::fromUtf8(mtr.readAllStandardOutput()).split('\n')) {
        const auto m = line.match(l);
        if (m.hasMatch())
            hops.push_back({m.captured(2), m.captured(3).toDouble(), m.captured(4).toInt()});
    }
    return hops;
}

// The system's traceroute with TCP or UDP probes, one probe a hop: the addresses in hop
// order, "???" for a hop without an answer.
QStringList tracerouteHops(const QString& kind, const QString& port, const QString& target)
{
    QProcess tr;
    tr.start("traceroute", {kind == "TCP" ? "-T" : "-U", "-p", port, "-n", "-q", "1", "-w", "1", target});
    if (!tr.waitForFinished(120000) || tr.exitCode() != 0)
        return {QStringLiteral("<traceroute failed>")};
    static const QRegularExpression line(R"(^\s*\d+\s+(\S+))");
    QStringList hops;
    const QStringList lines = QString::fromUtf8(tr.readAllStandardOutput()).split('\n');
    for (const QString& l : lines.mid(1)) { // the first is the heading
        const auto m = line.match(l);
        if (m.hasMatch())
            hops << (m.captured(1) == "*" ? QStringLiteral("???") : m.captured(1));
    }
    return hops;
}

struct IntervalInputs : FixedInputs {
    QString interval = QStringLiteral("0.1");
    QString traceInterval() const override { return interval; }
};

} // namespace

class TestLiveTraceLab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("the lab's routes are changed as root");
    }
    void cleanupTestCase() { setRoute("long"); }

    void againstMtr_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("rounds");
        QTest::addColumn<int>("switchAfter"); // rounds before `lab route short`; 0: no change
        QTest::addColumn<QStringList>("hops"); // the route as it ends
        QTest::addColumn<int>("lossyHop");     // the hop behind the lossy link (0: none)
        QStringList chain;
        for (const auto r : lab::RouterIps)
            chain << QString::fromLatin1(r.data(), qsizetype(r.size()));
        chain << QString::fromLatin1(lab::TargetIp.data());
        const QString quiet = QString::fromLatin1(lab::QuietIp.data());
        QTest::newRow("plain chain") << QString::fromLatin1(lab::TargetIp.data()) << 10 << 0 << chain << 0;
        QTest::newRow("lossy link") << QString::fromLatin1(lab::LossyIp.data()) << 60 << 0
                                    << QStringList{chain[0], QString::fromLatin1(lab::LossyIp.data())} << 2;
        QTest::newRow("hop that drops ICMP") << quiet << 10 << 0 << QStringList{chain[0], "???", quiet} << 0;
        QTest::newRow("route changed mid-run") << quiet << 16 << 6 << QStringList{chain[0], quiet} << 0;
    }
    void againstMtr()
    {
        QFETCH(QString, target);
        QFETCH(int, rounds);
        QFETCH(int, switchAfter);
        QFETCH(QStringList, hops);
        QFETCH(int, lossyHop);
        QVERIFY(setRoute("long"));

        RecordingSink sink;
        IntervalInputs inputs;
        inputs.addressText = target;
        inputs.wait = QStringLiteral("400"); // a lost probe holds its round this long
        TPing component;
        commands::EchoLiveProber prober(component);
        LiveTraceRun run(sink, inputs, component, prober);
        sink.run = &run;
        component.SetOnDnsLookupDone([&](QObject*, std::uint16_t e) { run.lookupDone(e); });
        run.setRounds(rounds);
        run.start();
        if (switchAfter > 0) {
            QVERIFY(QTest::qWaitFor([&] { return run.round() > switchAfter || !run.underWay(); }, 30000));
            QVERIFY(setRoute("short"));
        }
        QVERIFY2(QTest::qWaitFor([&] { return !run.underWay(); }, 90000), qPrintable(sink.lines.join('\n')));
        QVERIFY2(run.succeeded(), qPrintable(sink.lines.join('\n')));
        QCOMPARE(run.round(), rounds);

        // The hops in order, as the rows show them and as mtr sees the same route now.
        QStringList shown;
        for (std::size_t i = 0; i < sink.order.size(); ++i)
            shown << sink.row(i)[LiveTraceRun::colAddr];
        QCOMPARE(shown, hops);
        const std::vector<MtrHop> mtr = mtrReport(target, lossyHop ? rounds : 10);
        QStringList mtrHops;
        for (const MtrHop& h : mtr)
            mtrHops << h.address;
        QCOMPARE(shown, mtrHops);

        if (switchAfter > 0) {
            QVERIFY2(sink.lines.contains(QStringLiteral("TRACE; %1 now answers at hop #2 (was #3)").arg(target)),
                     qPrintable(sink.lines.join('\n')));
            QCOMPARE(sink.unknownRowWrites, 0);
        }
        if (lossyHop > 0) {
            // 50 % loss over 60 rounds: a standard deviation of 6.5 points; 25 points is ~4 of them.
            const double ours = sink.row(std::size_t(lossyHop - 1))[LiveTraceRun::colLoss].toDouble();
            const double theirs = mtr.at(std::size_t(lossyHop - 1)).lossPercent;
            QVERIFY2(ours >= 25 && ours <= 75, qPrintable(QString::number(ours)));
            QVERIFY2(theirs >= 25 && theirs <= 75, qPrintable(QString::number(theirs)));
            QCOMPARE(sink.row(0)[LiveTraceRun::colLoss], QStringLiteral("0.0"));
        } else if (switchAfter == 0) {
            for (std::size_t i = 0; i < sink.order.size(); ++i) {
                const QString expected = hops[qsizetype(i)] == "???" ? "100.0" : "0.0";
                QCOMPARE(sink.row(i)[LiveTraceRun::colLoss], expected);
            }
        }

        // Every row's figures are those of the samples of the rounds that probed its hop.
        QCOMPARE(run.samples().size(), std::size_t(rounds));
        for (std::size_t i = 0; i < sink.order.size(); ++i) {
            commands::LiveHopFigures f;
            for (const auto& s : run.samples())
                if (s.rttMs.size() > i)
                    f.add(s.rttMs[i]);
            const QStringList row = sink.row(i);
            QCOMPARE(row[LiveTraceRun::colSentCount], QString::number(f.sent));
            QCOMPARE(row[LiveTraceRun::colReceived], QString::number(f.received));
            if (f.received == 0)
                continue;
            QCOMPARE(row[LiveTraceRun::colAverage], QString::number(f.meanMs, 'f', 3));
            QCOMPARE(row[LiveTraceRun::colBest], QString::number(f.bestMs, 'f', 3));
            QCOMPARE(row[LiveTraceRun::colWorst], QString::number(f.worstMs, 'f', 3));
            QCOMPARE(row[LiveTraceRun::colStdDev], QString::number(f.stdDevMs(), 'f', 3));
            QCOMPARE(row[LiveTraceRun::colJitter], QString::number(f.jitterMs(), 'f', 3));
            QVERIFY(f.bestMs <= f.meanMs && f.meanMs <= f.worstMs);
        }
        // The end: one line per hop after the reason.
        const qsizetype end = sink.lines.indexOf(
            QStringLiteral("TRACE; Live trace to %1 ended: %2 rounds done").arg(target).arg(rounds));
        QVERIFY2(end >= 0, qPrintable(sink.lines.join('\n')));
        QCOMPARE(sink.lines.size() - end - 1, qsizetype(hops.size()));
        QVERIFY(setRoute("long"));
    }

    // TCP connection attempts and UDP datagrams instead of echo requests: the same hops as
    // traceroute's own TCP and UDP probes, the kind named in the rows and the start line.
    void probeKinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("hops");
        QStringList chain, chain6;
        for (const auto r : lab::RouterIps)
            chain << QString::fromLatin1(r.data(), qsizetype(r.size()));
        for (const auto r : lab::V6RouterIps)
            chain6 << QString::fromLatin1(r.data(), qsizetype(r.size()));
        chain << QString::fromLatin1(lab::TargetIp.data());
        chain6 << QString::fromLatin1(lab::V6TargetIp.data());
        const QString quiet = QString::fromLatin1(lab::QuietIp.data());
        QTest::newRow("TCP, the chain") << "TCP" << "80" << chain.last() << chain;
        QTest::newRow("UDP, the chain") << "UDP" << "33434" << chain.last() << chain;
        QTest::newRow("TCP over IPv6") << "TCP" << "443" << chain6.last() << chain6;
        QTest::newRow("UDP past the quiet hop") << "UDP" << "33434" << quiet << QStringList{chain[0], "???", quiet};
    }
    void probeKinds()
    {
        QFETCH(QString, kind);
        QFETCH(QString, port);
        QFETCH(QString, target);
        QFETCH(QStringList, hops);
        QVERIFY(setRoute("long"));
        RecordingSink sink;
        IntervalInputs inputs;
        inputs.addressText = target;
        inputs.wait = QStringLiteral("400");
        inputs.probeKindText = kind;
        inputs.probePortText = port;
        TPing component;
        commands::EchoLiveProber prober(component);
        LiveTraceRun run(sink, inputs, component, prober);
        sink.run = &run;
        component.SetOnDnsLookupDone([&](QObject*, std::uint16_t e) { run.lookupDone(e); });
        run.setRounds(4);
        run.start();
        QVERIFY2(QTest::qWaitFor([&] { return !run.underWay(); }, 60000), qPrintable(sink.lines.join('\n')));
        QVERIFY2(run.succeeded(), qPrintable(sink.lines.join('\n')));

        const QString named = kind + " port " + port;
        QVERIFY2(!sink.lines.filter(QStringLiteral("Live trace to %1: ").arg(target)).filter("[" + named + "]").isEmpty(),
                 qPrintable(sink.lines.join('\n')));
        QStringList shown;
        for (std::size_t i = 0; i < sink.order.size(); ++i) {
            shown << sink.row(i)[LiveTraceRun::colAddr];
            QCOMPARE(sink.row(i)[0], QString::number(i + 1) + " " + named);
            const QString expected = hops.value(qsizetype(i)) == "???" ? "100.0" : "0.0";
            QCOMPARE(sink.row(i)[LiveTraceRun::colLoss], expected);
        }
        QCOMPARE(shown, hops);
        QCOMPARE(tracerouteHops(kind, port, target), hops);
    }
};

QTEST_GUILESS_MAIN(TestLiveTraceLab)
#include "test_live_trace_lab.moc"
