// The port scan's run against the lab: real listeners on the target (both families), the drop
// host's silent and refusing ports, a stop, and the open/closed/filtered states side by side
// with nmap's connect scan of the same host and ports from the same namespace. With
// QUILLOMAT_PORTS_AS_USER=1 the test gives up root once its listeners are up, and scans as an
// ordinary user.
#include "port_peers.h"

#include "commands/port_scan_run.h"
#include "tests/commands/recording_sink.h"
#include "tests/lab/drop_root.h"
#include "tests/lab/lab_hosts.h"

#include <QRegularExpression>
#include <QTest>

#include <unistd.h>

using commands::PortScanRun;
using commands::PortState;

namespace {
QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Ports the listeners open; 31337 has no name in the services database.
const std::vector<std::uint16_t> Listening{21, 25, 80, 8080, 31337};

struct Rig {
    RecordingSink sink;
    FixedInputs in;
    PortScanRun run{sink, in};
    Rig(const QString& host, const QString& ports, const QString& timeoutMs)
    {
        sink.run = &run;
        in.addressText = host;
        in.portsText = ports;
        in.wait = timeoutMs;
    }
    bool ran(int withinMs = 60000)
    {
        run.start();
        return QTest::qWaitFor([this] { return !run.underWay(); }, withinMs);
    }
    // Each row as "port state service", in the list's order.
    QStringList rows() const
    {
        QStringList out;
        for (std::size_t i = 0; i < sink.order.size(); ++i) {
            const QStringList c = sink.row(i);
            out << QStringLiteral("%1 %2 %3").arg(c[1], c[2], c[3]).trimmed();
        }
        return out;
    }
};
} // namespace

class TestPortsLab : public QObject {
    Q_OBJECT
    testpeer::PortListeners listeners;
    bool asUser = false;

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("the lab's listeners need root");
        const QString why = listeners.start(Listening);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        asUser = qEnvironmentVariableIntValue("QUILLOMAT_PORTS_AS_USER") == 1;
        if (asUser) {
            QVERIFY(lab::dropRootToNobody());
            QVERIFY(geteuid() != 0);
        }
    }
    void cleanupTestCase() { listeners.stop(); }

    // Open ports first, then the rest in port order; services by the database; both families,
    // by address and by name; the log's start, address, open-port and summary lines.
    void statesAndOrder_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("address");
        for (const auto& [host, address] :
             {std::pair{lab::TargetIp, lab::TargetIp}, std::pair{lab::TargetName, lab::TargetIp},
              std::pair{lab::V6TargetIp, lab::V6TargetIp}, std::pair{lab::V6TargetName, lab::V6TargetIp}})
            QTest::newRow(host.data()) << q(host) << q(address);
    }
    void statesAndOrder()
    {
        QFETCH(QString, host);
        QFETCH(QString, address);
        Rig r(host, QStringLiteral("8080,1, 9,21-25 ,80,31337"), QStringLiteral("2000"));
        QVERIFY(r.ran());
        QCOMPARE(r.rows(), (QStringList{"21 open ftp", "25 open smtp", "80 open http", "8080 open http-alt",
                                        "31337 open", "1 closed tcpmux", "9 closed discard", "22 closed ssh",
                                        "23 closed telnet", "24 closed"}));
        for (std::size_t i = 0; i < r.sink.order.size(); ++i) {
            const QStringList c = r.sink.row(i);
            QCOMPARE(c[5], address);
            QCOMPARE(r.sink.lamp(i), c[2] == "open" ? commands::Lamp::Answered : commands::Lamp::NotAnswered);
            bool isNumber = false;
            QVERIFY2(c[4].toDouble(&isNumber) >= 0 && isNumber, qPrintable(c.join('|')));
        }
        const QString via = host == address ? QString() : QStringLiteral(" \\(") + QRegularExpression::escape(host) + "\\)";
        const QStringList expected{
            QStringLiteral("PORTS; Port scan of %1: 10 TCP ports, time-out 2000 ms").arg(QRegularExpression::escape(host)),
            QStringLiteral("PORTS; Scanning %1%2, up to \\d+ attempts at once").arg(QRegularExpression::escape(address), via),
            "PORTS; (21/tcp open \\(ftp\\)|25/tcp open \\(smtp\\)|80/tcp open \\(http\\)|8080/tcp open \\(http-alt\\)|31337/tcp open) in [0-9.]+ ms",
        };
        QCOMPARE(r.sink.lines.size(), 8);
        for (int i = 0; i < 7; ++i) {
            const QRegularExpression re(QRegularExpression::anchoredPattern(expected[std::min(i, 2)]));
            QVERIFY2(re.match(r.sink.lines[i]).hasMatch(), qPrintable(r.sink.lines.join('\n')));
        }
        QVERIFY2(QRegularExpression(QStringLiteral("^PORTS; 5 open, 5 closed, 0 filtered in \\d+\\.\\d\\d s$"))
                     .match(r.sink.lines.last())
                     .hasMatch(),
                 qPrintable(r.sink.lines.last()));
        QVERIFY(r.run.succeeded());
        QVERIFY(r.sink.newestScrolled());
    }

    // The drop host: its dropped ports are filtered after the time-out, the others refuse.
    void dropHost_data()
    {
        QTest::addColumn<QString>("host");
        QTest::newRow("IPv4") << q(lab::DropIp);
        QTest::newRow("IPv6") << q(lab::V6DropIp);
    }
    void dropHost()
    {
        QFETCH(QString, host);
        Rig r(host, QStringLiteral("7,13,22,80,81"), QStringLiteral("500"));
        QVERIFY(r.ran());
        QCOMPARE(r.rows(), (QStringList{"7 filtered echo", "13 filtered daytime", "22 closed ssh", "80 filtered http",
                                        "81 closed"}));
        QCOMPARE(r.sink.row(0)[4], QString()); // no answer time for a port that gave no answer
        const auto summary = QRegularExpression(QStringLiteral("^PORTS; 0 open, 2 closed, 3 filtered in (\\d+\\.\\d\\d) s$"))
                                 .match(r.sink.lines.last());
        QVERIFY2(summary.hasMatch(), qPrintable(r.sink.lines.last()));
        QVERIFY(summary.captured(1).toDouble() >= 0.49); // the dropped ones waited for their time-out
        QVERIFY(!r.run.succeeded());
    }

    // A name without an address ends with a line and no rows.
    void unknownName()
    {
        Rig r(q(lab::UnknownName), QString(), QStringLiteral("1000"));
        QVERIFY(r.ran());
        QCOMPARE(r.sink.lines.last(), "PORTS; Unable to resolve " + q(lab::UnknownName) + " (no such name)");
        QVERIFY(r.sink.order.empty());
    }

    // Stop while attempts wait for their time-out: all closed at once, the ports that had their
    // outcome listed, the rest counted as not scanned.
    void stop()
    {
        Rig r(q(lab::DropIp), QStringLiteral("1-1024"), QStringLiteral("20000"));
        r.run.setWindow(16);
        r.run.start();
        // The refusing ports come back at once; the first dropped one (7) holds its slot.
        QVERIFY(QTest::qWaitFor([&] { return r.run.results().size() >= 20; }, 10000));
        r.run.stop();
        QVERIFY(QTest::qWaitFor([&] { return !r.run.underWay(); }, 2000));
        const qsizetype cancelled = r.sink.lines.indexOf("PORTS; Cancelled!");
        QVERIFY2(cancelled >= 0, qPrintable(r.sink.lines.join('\n')));
        QVERIFY(r.sink.order.size() >= 20 && r.sink.order.size() < 1024);
        QVERIFY(!r.rows().contains("7 filtered echo")); // it never had its outcome
        QVERIFY2(QRegularExpression(QStringLiteral("^PORTS; 0 open, \\d+ closed, 0 filtered in \\d+\\.\\d\\d s \\(\\d+ not scanned\\)$"))
                     .match(r.sink.lines.last())
                     .hasMatch(),
                 qPrintable(r.sink.lines.last()));
        QCOMPARE(r.sink.lines.size(), cancelled + 2);
        // Nothing more comes after the stop.
        const qsizetype lines = r.sink.lines.size();
        QTest::qWait(300);
        QCOMPARE(r.sink.lines.size(), lines);
    }

    // The same states as nmap's connect scan of the same host and ports, from here.
    void sameAsNmap_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("ports");
        // Not the ports other tests' peers take on the shared target (7, 13, 37, 43, 53, 79).
        const QString ports = QStringLiteral("1-6,8-12,14-36,38-42,44-52,54-78,80-100,443,8000-8100,31337");
        QTest::newRow("target IPv4") << q(lab::TargetIp) << ports;
        QTest::newRow("target IPv6") << q(lab::V6TargetIp) << ports;
        QTest::newRow("drop host IPv4") << q(lab::DropIp) << "1-100";
        QTest::newRow("drop host IPv6") << q(lab::V6DropIp) << "1-100";
    }
    void sameAsNmap()
    {
        QFETCH(QString, host);
        QFETCH(QString, ports);
        Rig r(host, ports, QStringLiteral("1500"));
        QVERIFY(r.ran());
        const testpeer::NmapResult nmap = testpeer::runNmap(host, ports);
        QVERIFY2(nmap.ran && nmap.error.isEmpty(), qPrintable(nmap.error));
        std::map<int, QString> theirs(nmap.states.begin(), nmap.states.end());
        std::map<int, QString> ours;
        for (const auto& res : r.run.results())
            ours[res.port] = commands::portStateText(res.state);
        QStringList differences;
        // nmap lists the ports of the state most have only by their number ("Ignored State").
        for (const auto& [port, state] : ours) {
            const QString nmapState = theirs.count(port) ? theirs[port] : nmap.ignored;
            if (nmapState != state)
                differences << QStringLiteral("%1: ours %2, nmap %3").arg(port).arg(state, nmapState);
        }
        QVERIFY2(differences.isEmpty(), qPrintable(differences.join('\n')));
        QCOMPARE(ours.size(), theirs.size() + std::size_t(nmap.ignoredCount));
        QVERIFY(std::count_if(ours.begin(), ours.end(), [](const auto& p) { return p.second == "open"; })
                == (host == q(lab::DropIp) || host == q(lab::V6DropIp) ? 0 : 5));
    }
};

QTEST_GUILESS_MAIN(TestPortsLab)
#include "test_ports_lab.moc"
