// The live trace's rounds and figures against a scripted route (no network): which hops each
// round probes, the figures kept as running sums against the samples they came from, a route
// that changes, a silent hop, a target that answers nearer later, the stop, and the interval.
#include "commands/live_trace_run.h"
#include "echo/ping.h"
#include "platform/errors.h"
#include "recording_sink.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <functional>
#include <map>

using commands::LiveProbeResult;
using commands::LiveTraceRun;

namespace {

netaddr::IpAddress ip(const char* text)
{
    return *netaddr::ParseAddress(text);
}

// A route as a function of (round, ttl): who answers and after how long; nothing: lost.
struct Answer {
    netaddr::IpAddress from;
    int delayMs = 0;
    double rttMs = 1.0;
};
using Route = std::function<std::optional<Answer>(int round, int ttl)>;

class ScriptedProber : public commands::LiveProber {
public:
    Route route;
    bool fast = true;
    int round = 0;      // counted from the probes of ttl 1
    int sent = 0;
    int outstanding = 0;
    int mostOutstanding = 0;
    std::map<int, int> topTtlOfRound; // round -> highest ttl probed

    bool refuse = false; // no socket to be had, for want of rights
    void open(netaddr::Family) override
    {
        if (refuse)
            throw TICMPException("Unable to get ping handle", EACCES);
    }
    void send(const netaddr::IpAddress&, int ttl, int timeoutMs, Done done) override
    {
        if (ttl == 1)
            ++round;
        ++sent;
        ++outstanding;
        mostOutstanding = std::max(mostOutstanding, outstanding);
        topTtlOfRound[round] = std::max(topTtlOfRound[round], ttl);
        const std::optional<Answer> a = route(round, ttl);
        const int gen = generation_;
        QTimer::singleShot(a ? a->delayMs : std::min(timeoutMs, 30), &context_, [=, this] {
            if (gen != generation_)
                return;
            --outstanding;
            LiveProbeResult r;
            if (a) {
                r.answered = true;
                r.from = a->from;
                r.roundTripUs = std::int64_t(std::llround(a->rttMs * 1000));
            } else {
                r.status = 11010;
            }
            done(r);
        });
    }
    void cancelAll() override
    {
        ++generation_;
        outstanding = 0;
    }
    bool mayProbeFast() const override { return fast; }

private:
    QObject context_;
    int generation_ = 0;
};

// Hop k answers from 10.9.k.1, the target 10.9.9.9 at hop `length`.
Route chain(int length, double rttPerHop = 1.0)
{
    return [=](int, int ttl) -> std::optional<Answer> {
        if (ttl >= length)
            return Answer{ip("10.9.9.9"), 1, rttPerHop * length};
        return Answer{ip(QStringLiteral("10.9.%1.1").arg(ttl).toLatin1().constData()), 1, rttPerHop * ttl};
    };
}

// FixedInputs has no interval: the run reads the default, 1 s, unless a test gives one.
struct IntervalInputs : FixedInputs {
    QString interval = QStringLiteral("0.1");
    QString traceInterval() const override { return interval; }
};

struct Harness {
    RecordingSink sink;
    IntervalInputs inputs;
    TPing component;
    ScriptedProber prober;
    std::unique_ptr<LiveTraceRun> run;
    Harness(Route route, int rounds)
    {
        prober.route = std::move(route);
        inputs.addressText = QStringLiteral("10.9.9.9");
        inputs.wait = QStringLiteral("50");
        run = std::make_unique<LiveTraceRun>(sink, inputs, component, prober);
        sink.run = run.get();
        component.SetOnDnsLookupDone([this](QObject*, std::uint16_t e) { run->lookupDone(e); });
        run->setRounds(rounds);
    }
    bool runToEnd(int ms = 20000)
    {
        run->start();
        return QTest::qWaitFor([this] { return !run->underWay(); }, ms);
    }
    QStringList rowOf(int hop) const
    {
        QStringList cells = sink.row(std::size_t(hop - 1));
        while (cells.size() < LiveTraceRun::columnCount)
            cells << QString();
        return cells;
    }
    const LiveTraceRun::Hop& hop(int n) const { return run->hops().at(std::size_t(n - 1)); }
};

} // namespace

class TestLiveTrace : public QObject {
    Q_OBJECT
private slots:
    // Running sums against the figures computed from the samples directly.
    void figures_data()
    {
        QTest::addColumn<QList<double>>("samples"); // negative: lost
        QTest::addColumn<QString>("expected");      // loss, avg, best, worst, stddev, jitter
        QTest::newRow("steady") << QList<double>{2, 2, 2} << "0.0 2.000 2.000 2.000 0.000 0.000";
        QTest::newRow("rising") << QList<double>{1, 2, 3, 4} << "0.0 2.500 1.000 4.000 1.291 1.000";
        QTest::newRow("half lost") << QList<double>{1, -1, 3, -1} << "50.0 2.000 1.000 3.000 1.414 2.000";
        QTest::newRow("all lost") << QList<double>{-1, -1} << "100.0 0.000 0.000 0.000 0.000 0.000";
        QTest::newRow("one answer") << QList<double>{0.125} << "0.0 0.125 0.125 0.125 0.000 0.000";
    }
    void figures()
    {
        QFETCH(QList<double>, samples);
        QFETCH(QString, expected);
        commands::LiveHopFigures f;
        for (double s : samples)
            f.add(s < 0 ? std::nullopt : std::optional<double>(s));
        QCOMPARE(f.sent, samples.size());
        const QString got = QStringList{QString::number(f.lossPercent(), 'f', 1), QString::number(f.meanMs, 'f', 3),
                                        QString::number(f.bestMs, 'f', 3), QString::number(f.worstMs, 'f', 3),
                                        QString::number(f.stdDevMs(), 'f', 3), QString::number(f.jitterMs(), 'f', 3)}
                                .join(' ');
        QCOMPARE(got, expected);
    }

    // The sums stay exact over many samples where a naive sum of squares would not.
    void figuresOverManySamples()
    {
        commands::LiveHopFigures f;
        for (int i = 0; i < 1'000'000; ++i)
            f.add(1000.0 + (i % 2 ? 0.001 : -0.001));
        QCOMPARE(QString::number(f.meanMs, 'f', 3), QStringLiteral("1000.000"));
        QCOMPARE(QString::number(f.stdDevMs(), 'f', 3), QStringLiteral("0.001"));
        QCOMPARE(QString::number(f.jitterMs(), 'f', 3), QStringLiteral("0.002"));
    }

    void interval_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("fast");
        QTest::addColumn<int>("ms"); // -1: refused
        QTest::newRow("default") << "1" << false << 1000;
        QTest::newRow("decimal comma") << "1,5" << false << 1500;
        QTest::newRow("tenth with rights") << "0.1" << true << 100;
        QTest::newRow("tenth without rights") << "0.1" << false << -1;
        QTest::newRow("below a tenth") << "0.05" << true << -1;
        QTest::newRow("a minute") << "60" << false << 60000;
        QTest::newRow("beyond a minute") << "61" << false << -1;
        QTest::newRow("no number") << "soon" << false << -1;
        QTest::newRow("not finite") << "inf" << true << -1;
        QTest::newRow("empty") << "" << false << -1;
    }
    void interval()
    {
        QFETCH(QString, text);
        QFETCH(bool, fast);
        QFETCH(int, ms);
        if (ms >= 0) {
            QCOMPARE(LiveTraceRun::intervalField(text, fast), ms);
            return;
        }
        try {
            LiveTraceRun::intervalField(text, fast);
            QFAIL("accepted");
        } catch (const platform::Exception& e) {
            const QString m = QString::fromUtf8(e.what());
            QVERIFY2(m.startsWith("'" + text + "' is not a valid Interval"), qPrintable(m));
        }
    }

    // A bad interval starts nothing: no list taken, no probe sent.
    void badIntervalStartsNothing()
    {
        Harness h(chain(3), 2);
        h.inputs.interval = QStringLiteral("0.5");
        h.prober.fast = false;
        QVERIFY_THROWS_EXCEPTION(platform::Exception, h.run->checkInputs());
        QVERIFY_THROWS_EXCEPTION(platform::Exception, h.run->start());
        QVERIFY(!h.run->underWay());
        QCOMPARE(h.prober.sent, 0);
        QVERIFY(h.sink.lines.isEmpty());
    }

    // Which hops each round probes: up to 5 beyond the last that answered, all at once, up to
    // the target once it answered, never past 30.
    void roundsProbe_data()
    {
        QTest::addColumn<int>("length");     // the target's hop; 0: it never answers
        QTest::addColumn<int>("silentFrom"); // hops from here on never answer (0: none)
        QTest::addColumn<QList<int>>("tops"); // highest ttl of rounds 1, 2, 3
        QTest::addColumn<int>("rows");
        QTest::newRow("near target") << 3 << 0 << QList<int>{5, 3, 3} << 3;
        QTest::newRow("10 hops") << 10 << 0 << QList<int>{5, 10, 10} << 10;
        QTest::newRow("last router then silence") << 0 << 4 << QList<int>{5, 8, 8} << 8;
        QTest::newRow("routers without end") << 0 << 0 << QList<int>{5, 10, 15} << 15;
    }
    void roundsProbe()
    {
        QFETCH(int, length);
        QFETCH(int, silentFrom);
        QFETCH(QList<int>, tops);
        QFETCH(int, rows);
        Route base = length ? chain(length) : chain(1000);
        Route route = [=](int r, int ttl) -> std::optional<Answer> {
            if (silentFrom && ttl >= silentFrom)
                return std::nullopt;
            return base(r, ttl);
        };
        Harness h(route, 3);
        QVERIFY(h.runToEnd());
        for (int r = 1; r <= 3; ++r)
            QCOMPARE(h.prober.topTtlOfRound[r], tops[r - 1]);
        QCOMPARE(int(h.sink.order.size()), rows);
        QCOMPARE(int(h.run->hops().size()), rows);
        // Every probe of a round was out at once.
        QCOMPARE(h.prober.mostOutstanding, *std::max_element(tops.begin(), tops.end()));
        QCOMPARE(h.run->succeeded(), length > 0);
    }

    void neverBeyondThirtyHops()
    {
        Harness h(chain(1000), 8);
        QVERIFY(h.runToEnd());
        QCOMPARE(h.prober.topTtlOfRound[8], LiveTraceRun::MaxHops);
        QCOMPARE(int(h.sink.order.size()), LiveTraceRun::MaxHops);
    }

    // Rows, the end's lines and the samples tell the same figures.
    void rowsMatchSamples()
    {
        // Hop 2 loses every other round; the rest answer, round trips varying by round.
        Route route = [](int r, int ttl) -> std::optional<Answer> {
            if (ttl == 2 && r % 2 == 0)
                return std::nullopt;
            const double rtt = ttl + 0.25 * (r % 3);
            if (ttl >= 4)
                return Answer{ip("10.9.9.9"), 1, rtt};
            return Answer{ip(QStringLiteral("10.9.%1.1").arg(ttl).toLatin1().constData()), 1, rtt};
        };
        Harness h(route, 6);
        QVERIFY(h.runToEnd());
        QCOMPARE(h.run->samples().size(), std::size_t(6));
        for (int hop = 1; hop <= 4; ++hop) {
            commands::LiveHopFigures expect;
            for (const auto& s : h.run->samples())
                expect.add(s.rttMs.at(std::size_t(hop - 1)));
            const QStringList row = h.rowOf(hop);
            QCOMPARE(row[LiveTraceRun::colSentCount], QString::number(expect.sent));
            QCOMPARE(row[LiveTraceRun::colReceived], QString::number(expect.received));
            QCOMPARE(row[LiveTraceRun::colLoss], QString::number(expect.lossPercent(), 'f', 1));
            QCOMPARE(row[LiveTraceRun::colAverage], QString::number(expect.meanMs, 'f', 3));
            QCOMPARE(row[LiveTraceRun::colStdDev], QString::number(expect.stdDevMs(), 'f', 3));
            QCOMPARE(row[LiveTraceRun::colJitter], QString::number(expect.jitterMs(), 'f', 3));
            QCOMPARE(row[LiveTraceRun::colBest], QString::number(expect.bestMs, 'f', 3));
            QCOMPARE(row[LiveTraceRun::colWorst], QString::number(expect.worstMs, 'f', 3));
        }
        QCOMPARE(h.rowOf(2)[LiveTraceRun::colLoss], QStringLiteral("50.0"));
        // The end: its reason, then one line per hop with the row's figures.
        const qsizetype end = h.sink.lines.indexOf("TRACE; Live trace to 10.9.9.9 ended: 6 rounds done");
        QVERIFY2(end >= 0, qPrintable(h.sink.lines.join('\n')));
        QCOMPARE(h.sink.lines.size(), end + 1 + 4);
        const QStringList hop2 = h.rowOf(2);
        QCOMPARE(h.sink.lines[end + 2],
                 QStringLiteral("TRACE; Hop #2: 10.9.2.1/10.9.2.1: Loss 50.0 %, Sent 6, Received 3, Last %1, Average %2, "
                                "Best %3, Worst %4, Std dev %5, Jitter %6 ms")
                     .arg(hop2[LiveTraceRun::colLast], hop2[LiveTraceRun::colAverage], hop2[LiveTraceRun::colBest],
                          hop2[LiveTraceRun::colWorst], hop2[LiveTraceRun::colStdDev], hop2[LiveTraceRun::colJitter]));
        QVERIFY(h.sink.newestScrolled());
    }

    // A silent hop keeps its row, shown as ???, and the target beyond it is still found.
    void silentHop()
    {
        Route base = chain(5);
        Harness h([=](int r, int ttl) { return ttl == 3 ? std::nullopt : base(r, ttl); }, 3);
        QVERIFY(h.runToEnd());
        QCOMPARE(int(h.sink.order.size()), 5);
        const QStringList row = h.rowOf(3);
        QCOMPARE(row[LiveTraceRun::colAddr], QStringLiteral("???"));
        QCOMPARE(row[LiveTraceRun::colLoss], QStringLiteral("100.0"));
        QCOMPARE(row[LiveTraceRun::colSentCount], QStringLiteral("3"));
        QCOMPARE(row[LiveTraceRun::colAverage], QString());
        QVERIFY(h.sink.lines.contains("TRACE; Hop #3: ???" "/???: Loss 100.0 %, Sent 3, Received 0"));
        QCOMPARE(h.sink.lamp(2), commands::Lamp::NotAnswered);
        QCOMPARE(h.sink.lamp(4), commands::Lamp::Answered);
    }

    // A hop that changes address: the latest shown, the others counted in the tooltip and the
    // end's line; the change logged once.
    void routeChanges()
    {
        Route base = chain(4);
        Route route = [=](int r, int ttl) -> std::optional<Answer> {
            if (ttl == 2)
                return Answer{ip(r <= 2 ? "10.9.2.1" : "10.9.2.7"), 1, 2.0};
            return base(r, ttl);
        };
        Harness h(route, 5);
        QVERIFY(h.runToEnd());
        QCOMPARE(h.rowOf(2)[LiveTraceRun::colAddr], QStringLiteral("10.9.2.7"));
        QCOMPARE(h.sink.lines.filter("now answers from").size(), 1);
        QVERIFY(h.sink.lines.contains("TRACE; Hop #2 now answers from 10.9.2.7 (was 10.9.2.1)"));
        QCOMPARE(h.hop(2).others.size(), std::size_t(1));
        QCOMPARE(h.hop(2).others.at(ip("10.9.2.1")), 2);
        QCOMPARE(h.sink.tips.at(h.hop(2).row), QStringLiteral("1 other address: 10.9.2.1 (2)"));
        QVERIFY(h.sink.lines.filter("TRACE; Hop #2: 10.9.2.7/10.9.2.7:").first().endsWith("(1 other address: 10.9.2.1 (2))"));
    }

    // The target answers nearer later: the list becomes shorter; farther again: the run looks
    // beyond where it answered.
    void destinationMoves()
    {
        Route route = [](int r, int ttl) -> std::optional<Answer> {
            const int length = r <= 2 ? 6 : r <= 4 ? 3 : 5;
            if (ttl >= length)
                return Answer{ip("10.9.9.9"), 1, 3.0};
            return Answer{ip(QStringLiteral("10.9.%1.1").arg(ttl).toLatin1().constData()), 1, 1.0};
        };
        Harness h(route, 7);
        QVERIFY(h.runToEnd());
        // Found at 6 in round 2 (probed up to 10); nearer at 3 in round 3; a router at hop 3 in
        // round 5, so round 6 looks 5 beyond it again and finds the target at 5.
        const QList<int> tops{5, 10, 6, 3, 3, 8, 5};
        for (int r = 1; r <= 7; ++r)
            QCOMPARE(h.prober.topTtlOfRound[r], tops[r - 1]);
        QCOMPARE(int(h.sink.order.size()), 5);
        QCOMPARE(h.run->destinationHop(), 5);
        QVERIFY(h.sink.lines.contains("TRACE; 10.9.9.9 now answers at hop #3 (was #6)"));
        QVERIFY(h.sink.lines.contains("TRACE; 10.9.9.9 no longer answers at hop #3"));
        QCOMPARE(h.sink.unknownRowWrites, 0);
    }

    // A round never starts before the last one's probes are in, whatever the interval.
    void roundsWaitForTheirProbes()
    {
        Route base = chain(3);
        Harness h([=](int r, int ttl) {
            auto a = base(r, ttl);
            a->delayMs = 250; // longer than the 0.1 s interval
            return a;
        }, 3);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(h.runToEnd());
        QVERIFY(clock.elapsed() >= 3 * 250);
        QCOMPARE(h.prober.mostOutstanding, 5); // one round's probes, never two rounds'
    }

    // Stop: the cancel line, each hop's figures, and no probe after it.
    void stopEndsAtOnce()
    {
        Harness h(chain(3), 0);
        h.run->start();
        QVERIFY(QTest::qWaitFor([&] { return h.run->round() >= 3; }, 10000));
        h.run->stop();
        QVERIFY(!h.run->underWay());
        const int sent = h.prober.sent;
        const qsizetype cancelled = h.sink.lines.indexOf("TRACE; Cancelled!");
        QVERIFY(cancelled >= 0);
        QCOMPARE(h.sink.lines.size(), cancelled + 1 + 3);
        QVERIFY(h.sink.lines.last().startsWith("TRACE; Hop #3: 10.9.9.9/10.9.9.9: Loss "));
        QTest::qWait(300);
        QCOMPARE(h.prober.sent, sent);
        QCOMPARE(h.prober.outstanding, 0);
        QCOMPARE(h.sink.states.back(), false);
    }

    // No socket to be had: the lines that say what to do, and the run has ended.
    void noSocket()
    {
        Harness h(chain(3), 2);
        h.prober.refuse = true;
        QVERIFY(h.runToEnd());
        QVERIFY(h.run->lackedSocket());
        QVERIFY2(h.sink.lines.contains("TRACE; Unable to get ping handle"), qPrintable(h.sink.lines.join('\n')));
        QCOMPARE(h.sink.states.back(), false);
        QCOMPARE(h.prober.sent, 0);
    }

    // A name that resolves to nothing: the unknown-host line, nothing probed.
    void unknownTarget()
    {
        Harness h(chain(3), 2);
        h.inputs.addressText = QStringLiteral("no-such-host.invalid");
        QVERIFY(h.runToEnd(30000));
        QVERIFY2(!h.sink.lines.filter("TRACE; Unknown Host: no-such-host.invalid").isEmpty(),
                 qPrintable(h.sink.lines.join('\n')));
        QCOMPARE(h.prober.sent, 0);
        QVERIFY(!h.run->succeeded());
    }
};

QTEST_GUILESS_MAIN(TestLiveTrace)
#include "test_live_trace.moc"
