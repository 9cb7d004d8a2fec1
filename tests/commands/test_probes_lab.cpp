// TCP and UDP probes of the ping and trace runs against the lab, beside the system's own
// tools: the hops of a TCP and a UDP trace against traceroute -T / -U, a host that drops
// echo requests but listens on a TCP port, and an open, a refused and a filtered port, over
// both families. Registered twice: as root in qm-c, and in qm-craw as nobody (no ICMP rights
// there), where the references are taken before root is given up.
#include "recording_sink.h"

#include "commands/ping_run.h"
#include "commands/trace_run.h"
#include "echo/ping.h"
#include "tests/lab/drop_root.h"
#include "tests/lab/lab_hosts.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <map>
#include <memory>

using commands::Lamp;

namespace {
QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
QString esc(const QString& s)
{
    return QRegularExpression::escape(s);
}

const QString Target = q(lab::TargetIp);
const QString Target6 = q(lab::V6TargetIp);
const QString Drop = q(lab::DropIp);
const QString Drop6 = QStringLiteral("2001:db8:201:2::2"); // qm-d, as the lab's README maps it
// The port the listener in qm-d takes: none of the ones qm-d drops.
constexpr int ListenPort = 8471;
constexpr int RefusedPort = 8472;
constexpr int FilteredPort = 80;

bool asNobody()
{
    return qEnvironmentVariableIntValue("QUILLOMAT_PROBES_AS_NOBODY") == 1;
}

// A TCP listener of both families in qm-d that accepts and closes; it ends when its input
// closes (so the test ends it also after giving up root) and after 300 s in any case.
class Listener {
public:
    QString start()
    {
        static const char* script = R"(import socket, sys, threading, signal
signal.alarm(300)
s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
s.bind(("::", int(sys.argv[1])))
s.listen(64)
print("ready", flush=True)
def serve():
    while True:
        c, _ = s.accept()
        c.close()
threading.Thread(target=serve, daemon=True).start()
sys.stdin.read()
)";
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("ip"), {"netns", "exec", q(lab::DropNs), "python3", "-c", script,
                                              QString::number(ListenPort)});
        if (!process_.waitForStarted(5000))
            return QStringLiteral("the listener did not start: ") + process_.errorString();
        if (!process_.waitForReadyRead(10000) || !process_.readAllStandardOutput().contains("ready"))
            return QStringLiteral("the listener did not come up");
        return {};
    }
    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        process_.waitForFinished(5000);
    }
    ~Listener() { stop(); }

private:
    QProcess process_;
};

// The hop addresses of the system's traceroute in hop order ("*" for none).
QStringList systemTraceroute(const QStringList& method, const QString& ip)
{
    QProcess p;
    QStringList args = method;
    args << "-n" << "-q" << "1" << "-N" << "1" << "-w" << "2";
    if (ip.contains(':'))
        args.prepend("-6");
    args << ip;
    p.start(QStringLiteral("traceroute"), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0)
        return {QStringLiteral("traceroute failed: ") + QString::fromLocal8Bit(p.readAllStandardError())};
    QStringList hops;
    static const QRegularExpression hopRe(QStringLiteral("^\\s*(\\d+)\\s+(\\S+)"));
    for (const QString& line : QString::fromLocal8Bit(p.readAllStandardOutput()).split('\n')) {
        const auto m = hopRe.match(line);
        if (m.hasMatch() && m.captured(1).toInt() == hops.size() + 1)
            hops << m.captured(2);
    }
    return hops;
}

// The system's ping answered the address (one request).
bool systemPingAnswered(const QString& ip)
{
    QProcess p;
    p.start(QStringLiteral("ping"), {"-n", "-c", "1", "-W", "1", ip});
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A run with its component, wired as the front ends wire them.
struct Rig {
    RecordingSink sink;
    FixedInputs in;
    TPing component;
    Rig(const QString& address, const QString& kind, const QString& port)
    {
        in.addressText = address;
        in.probeKindText = kind;
        in.probePortText = port;
        component.SetSize(64);
        component.SetTTL(255);
    }
    template <class RunType>
    void wire(RunType& r)
    {
        sink.run = &r;
        component.SetOnDnsLookupDone([&r](QObject*, std::uint16_t e) { r.lookupDone(e); });
        component.SetOnEchoReply([&r](QObject*, int e) { r.echoReply(e); });
        if constexpr (std::is_same_v<RunType, commands::PingRun>) {
            component.SetOnDisplay([&r](QObject*, const std::string& m) { r.display(m); });
            component.SetOnEchoRequest([&r](QObject*) { r.echoRequest(); });
        }
    }
};

// The hop addresses of a trace's log lines, in order.
QStringList hopsOf(const QStringList& lines)
{
    QStringList hops;
    static const QRegularExpression hopRe(QStringLiteral("^TRACE; Hop #(\\d+): ([^/]+)/"));
    for (const QString& line : lines) {
        const auto m = hopRe.match(line);
        if (m.hasMatch())
            hops << m.captured(2);
    }
    return hops;
}

struct TraceCase {
    QString kind, port, address;
    QStringList method; // traceroute's
};
} // namespace

class TestProbesLab : public QObject {
    Q_OBJECT
    Listener listener;
    // The references, taken while still root: traceroute -T needs a raw socket.
    std::map<QString, QStringList> reference;
    std::map<QString, TraceCase> traces;
    bool systemPingsDrop = false, systemPingsTarget = false;

private slots:
    void initTestCase()
    {
        const QString why = listener.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QString listen = QString::number(ListenPort);
        traces = {
            {"TCP to a closed port of the target", {"TCP", "80", Target, {"-T", "-p", "80"}}},
            {"TCP to a closed port of the target, IPv6", {"TCP", "80", Target6, {"-T", "-p", "80"}}},
            {"UDP to the target", {"UDP", "", Target, {"-U"}}},
            {"UDP to the target, IPv6", {"UDP", "", Target6, {"-U"}}},
            {"TCP to a listener behind an echo filter", {"TCP", listen, Drop, {"-T", "-p", listen}}},
            {"TCP to a listener behind an echo filter, IPv6", {"TCP", listen, Drop6, {"-T", "-p", listen}}},
        };
        for (const auto& [name, c] : traces)
            reference[name] = systemTraceroute(c.method, c.address);
        systemPingsDrop = systemPingAnswered(Drop);
        systemPingsTarget = systemPingAnswered(Target);
        if (asNobody())
            QVERIFY2(lab::dropRootToNobody(), "could not become nobody");
    }
    void cleanupTestCase() { listener.stop(); }

    // The same hops in the same order as the system's traceroute with the same kind of probe,
    // and the destination's answer ends the trace.
    void traceHops_data()
    {
        QTest::addColumn<QString>("name");
        for (const auto& [name, c] : traces)
            QTest::newRow(qPrintable(name)) << name;
    }
    void traceHops()
    {
        QFETCH(QString, name);
        const TraceCase& c = traces.at(name);
        const QStringList expected = reference.at(name);
        QVERIFY2(expected.size() >= 2 && !expected.contains("*"), qPrintable(expected.join(' ')));
        QCOMPARE(expected.last(), c.address);

        Rig rig(c.address, c.kind, c.port);
        rig.component.SetTimeout(2000);
        commands::TraceRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 60000);
        QVERIFY2(run.succeeded(), qPrintable(rig.sink.lines.join('\n')));
        QCOMPARE(hopsOf(rig.sink.lines), expected);
        QVERIFY(rig.sink.lines.contains(QStringLiteral("TRACE; Total hop count: %1").arg(expected.size())));
        // Each hop's line and row name its probe; UDP counts the port up by one a probe.
        const int base = c.kind == "UDP" ? 33434 : c.port.toInt();
        for (int hop = 1; hop <= expected.size(); ++hop) {
            const QString probe = c.kind + QStringLiteral(" port ") + QString::number(c.kind == "UDP" ? base + hop - 1 : base);
            const QRegularExpression line(QStringLiteral("^TRACE; Hop #%1: %2/%2 \\[\\d+ msecs\\] \\[1\\] \\[%3\\]$")
                                              .arg(hop)
                                              .arg(esc(expected[hop - 1]), esc(probe)));
            QVERIFY2(!rig.sink.lines.filter(line).isEmpty(), qPrintable(line.pattern() + "\n" + rig.sink.lines.join('\n')));
            QCOMPARE(rig.sink.row(std::size_t(hop - 1))[0], QString::number(hop) + ' ' + probe);
            QCOMPARE(rig.sink.row(std::size_t(hop - 1))[2], expected[hop - 1]);
        }
    }

    // Ping with each kind: what the port's state is, as the log line and the row say it.
    void pingAnswers_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("answer"); // the received line's ending; empty: not answered
        QTest::addColumn<QString>("failure"); // the unanswered line's ending
        const QString listen = QString::number(ListenPort);
        for (const QString& ip : {Drop, Drop6}) {
            const char* f = ip.contains(':') ? "IPv6" : "IPv4";
            QTest::addRow("%s open TCP port of a host that drops echo", f)
                << ip << "TCP" << listen << "open" << "";
            QTest::addRow("%s refused TCP port", f)
                << ip << "TCP" << QString::number(RefusedPort) << "closed \\(refused\\)" << "";
            QTest::addRow("%s filtered TCP port", f)
                << ip << "TCP" << QString::number(FilteredPort) << "" << "Request timed out";
            QTest::addRow("%s UDP to a host that drops echo", f)
                << ip << "UDP" << "" << "closed \\(port unreachable\\)" << "";
        }
        QTest::newRow("IPv4 TCP to the target, ten hops away") << Target << "TCP" << "" << "closed \\(refused\\)" << "";
        QTest::newRow("IPv6 UDP to the target, ten hops away") << Target6 << "UDP" << "" << "closed \\(port unreachable\\)" << "";
    }
    void pingAnswers()
    {
        QFETCH(QString, address);
        QFETCH(QString, kind);
        QFETCH(QString, port);
        QFETCH(QString, answer);
        QFETCH(QString, failure);
        Rig rig(address, kind, port);
        rig.in.count = "2";
        rig.component.SetTimeout(1000);
        commands::PingRun run(rig.sink, rig.in, rig.component);
        rig.wire(run);
        run.start();
        QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 20000);

        const QString probe = kind + " port " + (port.isEmpty() ? (kind == "TCP" ? "80" : "33434") : port);
        const QString sending = "PING; Sending " + esc(probe) + " probe to " + esc(address) + " \\[" + esc(address) + "\\]";
        const QString outcome = answer.isEmpty()
                                    ? "PING; Unable to ping host " + esc(address) + " on " + esc(probe) + ": " + failure
                                    : "PING; Received " + esc(probe) + " " + answer + " from " + esc(address) +
                                          " in \\d+ msecs";
        const QString summary = answer.isEmpty() ? "PING; 2 sent, 0 received, 100% lost.*" : "PING; 2 sent, 2 received, 0% lost.*";
        const QStringList patterns{"PING; Attempting resolution of " + esc(address),
                                   "PING; " + esc(address) + " resolved to: " + esc(address),
                                   sending, outcome, sending, outcome, summary};
        for (qsizetype i = 0; i < std::max(rig.sink.lines.size(), patterns.size()); ++i) {
            const QRegularExpression re(QRegularExpression::anchoredPattern(patterns.value(i, "<none>")));
            QVERIFY2(re.match(rig.sink.lines.value(i)).hasMatch(),
                     qPrintable(QStringLiteral("line %1 does not match %2:\n%3").arg(i).arg(patterns.value(i), rig.sink.lines.join('\n'))));
        }
        QCOMPARE(run.succeeded(), !answer.isEmpty());
        for (std::size_t i = 0; i < 2; ++i) {
            const QStringList row = rig.sink.row(i);
            QCOMPARE(row[0], (answer.isEmpty() ? ". " : "! ") + probe);
            QCOMPARE(row[2], address);
            QCOMPARE(row[5], answer.isEmpty() ? QStringLiteral("0%") : QStringLiteral("100%"));
            QCOMPARE(rig.sink.lamp(i), answer.isEmpty() ? Lamp::NotAnswered : Lamp::Answered);
        }
    }

    // A stop while a probe is out forgets it: its answer (here its time-out) writes nothing,
    // and ping sums up what went out; a trace stops mid-route the same way.
    void stopWhileProbing()
    {
        {
            Rig rig(Drop, "TCP", QString::number(FilteredPort));
            rig.in.count = "3";
            rig.component.SetTimeout(800);
            commands::PingRun run(rig.sink, rig.in, rig.component);
            rig.wire(run);
            run.start();
            QTRY_VERIFY_WITH_TIMEOUT(rig.sink.lines.size() == 3, 5000); // the first probe is out
            run.stop();
            QVERIFY(!run.underWay());
            QTest::qWait(1200); // past the probe's time-out
            QCOMPARE(rig.sink.lines.mid(3), (QStringList{"PING; Cancelled!", "PING; 1 sent, 0 received, 100% lost"}));
            QCOMPARE(rig.sink.order.size(), std::size_t(0));
        }
        {
            // Hop 1 answers at once; hop 2 is the filtering host, silent for the time-out.
            Rig rig(Drop, "TCP", QString::number(FilteredPort));
            rig.component.SetTimeout(800);
            commands::TraceRun run(rig.sink, rig.in, rig.component);
            rig.wire(run);
            run.start();
            QTRY_VERIFY_WITH_TIMEOUT(!hopsOf(rig.sink.lines).isEmpty(), 5000);
            run.stop();
            const QStringList seen = rig.sink.lines;
            QCOMPARE(hopsOf(seen).size(), 1);
            QCOMPARE(seen.last(), QStringLiteral("TRACE; Cancelled!"));
            QTest::qWait(1200);
            QCOMPARE(rig.sink.lines, seen);
            QVERIFY(!run.succeeded());
        }
    }

    // ICMP beside them, as the system's ping finds it: qm-d drops echo, the target answers.
    // Without ICMP rights the echo request can't be sent at all, and the run says how to get
    // them, while TCP and UDP above needed none.
    void icmpBeside()
    {
        QVERIFY(!systemPingsDrop);
        QVERIFY(systemPingsTarget);
        for (const QString& address : {Drop, Target}) {
            Rig rig(address, "ICMP", "");
            rig.in.count = "1";
            rig.component.SetTimeout(1000);
            commands::PingRun run(rig.sink, rig.in, rig.component);
            rig.wire(run);
            run.start();
            QTRY_VERIFY_WITH_TIMEOUT(!run.underWay(), 20000);
            const QString all = rig.sink.lines.join('\n');
            if (asNobody()) {
                QVERIFY2(run.lackedSocket(), qPrintable(all));
                QVERIFY2(all.contains("PING; Unable to get ping handle\nPING; To allow ping"), qPrintable(all));
            } else {
                QVERIFY2(run.succeeded() == (address == Target), qPrintable(all));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestProbesLab)
#include "test_probes_lab.moc"
