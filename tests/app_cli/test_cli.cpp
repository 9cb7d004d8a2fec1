// quillomat-cli against the lab: each command writes the lines the main window's log gets for
// the same run, and --json the window's rows and a summary; exit statuses, bad usage, Ctrl+C
// in the middle of a run, and a reader that closes the pipe early.
#include "cli_fixture.h"

#include "app/window_runs.h"
#include "tests/clients/inetd_peers.h"
#include "tests/commands/target_addresses.h"

#include <QCheckBox>
#include <QComboBox>
#include <QJsonArray>
#include <QTemporaryFile>
#include <QTimer>
#include <QTreeWidget>

#include <signal.h>

namespace {
const QString Target = q(lab::TargetIp);
const QString Drop = q(lab::DropIp);
const QString Unknown = q(lab::UnknownName);
} // namespace

class TestCli : public QObject {
    Q_OBJECT
    CommandsFixture fx;
    testpeer::InetdPeers peers; // finger and time on the target

    // The window's rows as the JSON objects of --json name their cells; the round trip or time
    // stamp (column 4) and the scanner's last round trip are left out, as they differ by run.
    QList<QVariantMap> windowRows() const
    {
        static const char* const names[] = {"lamp", "number", "address", "hostname", "time",
                                            "percent", "sent", "answers", "available", "last_ms",
                                            "down_since", "mac", "vendor"};
        QList<QVariantMap> rows;
        for (int i = 0; i < fx.rowCount(); ++i) {
            const QTreeWidgetItem* item = fx.form->stats->topLevelItem(i);
            QVariantMap row{{"answered", fx.rowHasImage(i, TImageList::imgAnswered)}};
            for (int c = 1; c < commands::columnCountWithScanner; ++c)
                // A cell the run never filled (a trace row has no percent) is left out of the JSON too.
                if (c != commands::colTime && c != commands::colLastRtt && !fx.form->stats->isColumnHidden(c)
                    && !item->text(c).isEmpty())
                    row.insert(names[c], item->text(c));
            rows << row;
        }
        return rows;
    }
    static QList<QVariantMap> cliRows(const QList<QJsonObject>& objects, const QList<QVariantMap>& like)
    {
        QList<QVariantMap> rows;
        for (qsizetype i = 0; i + 1 < objects.size(); ++i) {
            QVariantMap row;
            // The keys the window's row has: a missing one shows as a difference.
            const QVariantMap keys = like.value(i, QVariantMap{{"answered", true}});
            for (auto it = keys.begin(); it != keys.end(); ++it)
                row.insert(it.key(), objects[i].contains(it.key()) ? objects[i].value(it.key()).toVariant()
                                                                   : QVariant(QStringLiteral("<missing>")));
            rows << row;
        }
        return rows;
    }

    // Starts the window's command as the user would; a scan pings the hosts listed in the pane.
    void startInWindow(const QString& command, const QString& address)
    {
        if (command == "scan") {
            for (const QString& h : address.split(','))
                (new QTreeWidgetItem(fx.form->hosts, QStringList{h, h}))->setSelected(true);
            fx.form->pm_pingscannerClick();
            return;
        }
        QToolButton* tool = command == "ping"     ? fx.form->b_ping
                            : command == "trace"  ? fx.form->b_trace
                            : command == "lookup" ? fx.form->b_lookup
                            : command == "time"   ? fx.form->b_time
                                                  : fx.form->b_finger;
        fx.run(tool, address);
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(QFile::exists(cliPath()), qPrintable(cliPath()));
        const QString why = peers.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { peers.stop(); }
    void cleanup() { fx.destroy(); }

    // One table: the same command in the window and on the command line gives the same lines
    // (and with --json the same rows and those lines in its summary), and the exit status
    // says whether the target answered.
    void sameAsTheWindow_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("address"); // the address field; a scan: the pane's hosts
        QTest::addColumn<QStringList>("fields"); // packets, size, time-out, TTL as typed
        QTest::addColumn<bool>("resolve");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        const QStringList defaults{"5", "64", "5000", "255"};
        const QString name = q(lab::TargetName);
        QTest::newRow("ping, 3 by address") << "ping" << Target << QStringList{"3", "64", "5000", "255"} << true
                                            << QStringList{"ping", "-c", "3", Target} << 0;
        QTest::newRow("ping, 3 by name, no names") << "ping" << name << QStringList{"3", "64", "5000", "255"} << false
                                                   << QStringList{"ping", "-c", "3", "-n", name} << 0;
        // The target is a hop further than the TTL goes: the last router answers instead.
        QTest::newRow("ping, TTL short of the target") << "ping" << Target << QStringList{"2", "64", "5000", "9"}
                                                       << true << QStringList{"ping", "-c", "2", "-t", "9", Target} << 1;
        // The window's ping always waits 5 s (its fields size and time-out are the trace's);
        // the shorter wait changes no line.
        QTest::newRow("ping, silent host") << "ping" << Drop << QStringList{"2", "64", "5000", "255"} << true
                                           << QStringList{"ping", "-c", "2", "-W", "300", Drop} << 1;
        QTest::newRow("ping, unknown name") << "ping" << Unknown << defaults << true << QStringList{"ping", Unknown} << 1;
        QTest::newRow("trace, names") << "trace" << Target << defaults << true << QStringList{"trace", Target} << 0;
        QTest::newRow("trace, no names") << "trace" << name << defaults << false << QStringList{"trace", "-n", name} << 0;
        QTest::newRow("trace, size and time-out") << "trace" << Target << QStringList{"5", "300", "800", "255"} << true
                                                  << QStringList{"trace", "-s", "300", "-W", "800", Target} << 0;
        QTest::newRow("trace, unknown name") << "trace" << Unknown << defaults << true << QStringList{"trace", Unknown}
                                             << 1;
        // One host answers, one drops the request: the pass ends at the 5 s time-out.
        QTest::newRow("scan, one silent") << "scan" << Target + "," + Drop << defaults << true
                                          << QStringList{"scan", "--passes", "1", Target, Drop} << 1;
        QTest::newRow("scan, a name and an address")
            << "scan" << name + "," + Target << defaults << true << QStringList{"scan", name, Target} << 0;
        QTest::newRow("lookup, name") << "lookup" << name << defaults << true << QStringList{"lookup", name} << 0;
        QTest::newRow("lookup, alias") << "lookup" << q(lab::TargetAlias) << defaults << true
                                       << QStringList{"lookup", q(lab::TargetAlias)} << 0;
        QTest::newRow("lookup, address") << "lookup" << Target << defaults << true << QStringList{"lookup", Target} << 0;
        QTest::newRow("lookup, unknown name") << "lookup" << Unknown << defaults << true
                                              << QStringList{"lookup", Unknown} << 1;
        QTest::newRow("finger") << "finger" << "alice@" + name << defaults << true
                                << QStringList{"finger", "alice@" + name} << 0;
        // The peers serve only the target's first address: the next one refuses.
        QTest::newRow("finger, refused") << "finger" << "alice@" + q(lab::NoPtrIp) << defaults << true
                                         << QStringList{"finger", "alice@" + q(lab::NoPtrIp)} << 1;
        QTest::newRow("time") << "time" << name << defaults << true << QStringList{"time", name} << 0;
        QTest::newRow("time, refused") << "time" << q(lab::NoPtrIp) << defaults << true
                                       << QStringList{"time", q(lab::NoPtrIp)} << 1;
        QTest::newRow("time, unknown name") << "time" << Unknown << defaults << true << QStringList{"time", Unknown} << 1;
        // Probes other than echo: fields 5 and 6 are the window's probe kind and port.
        QTest::newRow("ping, TCP to a refused port") << "ping" << Target << QStringList{"2", "64", "5000", "255", "TCP", "81"}
                                                     << false << QStringList{"ping", "-c", "2", "-n", "--tcp", "81", Target} << 0;
        QTest::newRow("ping, TCP to a filtered port") << "ping" << Drop << QStringList{"1", "64", "5000", "255", "TCP", "80"}
                                                      << false << QStringList{"ping", "-c", "1", "-n", "--tcp", "80", Drop} << 1;
        QTest::newRow("trace, UDP") << "trace" << Target << QStringList{"5", "64", "5000", "255", "UDP", "40000"} << false
                                    << QStringList{"trace", "-n", "--udp", "40000", Target} << 0;
        QTest::newRow("trace, TCP") << "trace" << Target << QStringList{"5", "64", "5000", "255", "TCP", "443"} << true
                                    << QStringList{"trace", "--tcp", "443", Target} << 0;
    }
    void sameAsTheWindow()
    {
        QFETCH(QString, command);
        QFETCH(QString, address);
        QFETCH(QStringList, fields);
        QFETCH(bool, resolve);
        QFETCH(QStringList, args);
        QFETCH(int, status);

        const CliResult text = runCli(args);
        QVERIFY2(text.finished, qPrintable(text.lines.join('\n')));
        QVERIFY2(text.err.isEmpty(), text.err.constData());
        QVERIFY2(!text.lines.isEmpty(), "no line at all");
        QCOMPARE(text.status, status);

        const CliResult json = runCli(QStringList{"--json"} + args);
        QVERIFY(json.finished);
        QCOMPARE(json.status, status);
        QString why;
        const QList<QJsonObject> objects = jsonObjects(json.lines, &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QVERIFY(!objects.isEmpty());
        const QJsonObject summary = objects.last();
        QCOMPARE(summary.value("summary").toBool(), true);
        QCOMPARE(summary.value("command").toString(), args.first());
        QCOMPARE(summary.value("status").toInt(-1), status);
        QStringList summaryLines;
        for (const QJsonValue& v : summary.value("lines").toArray())
            summaryLines << v.toString();
        QVERIFY2(firstDifference(masked(text.lines), masked(summaryLines)).isEmpty(),
                 qPrintable(firstDifference(masked(text.lines), masked(summaryLines))));
        for (qsizetype i = 0; i + 1 < objects.size(); ++i)
            QVERIFY2(!objects[i].contains("summary"), "a summary before the last object");

        fx.create();
        fx.form->packets->setText(fields[0]);
        fx.form->blocksize->setText(fields[1]);
        fx.form->timeout->setText(fields[2]);
        fx.form->ttl->setText(fields[3]);
        if (fields.size() > 4) {
            fx.form->probe_kind->setCurrentText(fields[4]);
            fx.form->probe_port->setText(fields[5]);
        }
        fx.form->cb_resolve->setChecked(resolve);
        startInWindow(command, address);
        const QStringList expected = masked(text.lines);
        if (command == "scan") {
            // The window scans until stopped; the command line ends after the passes asked
            // for, with a line of its own.
            QCOMPARE(expected.value(expected.size() - 1), QStringLiteral("SCANNER; Scanner ended: 1 pass done"));
            commands::ScannerRun& scanner = fx.form->runs().scanner;
            QTRY_VERIFY_WITH_TIMEOUT(scanner.pass() >= 1, 10000);
            fx.form->timer_scanner->stop(); // no second pass
            QTRY_VERIFY_WITH_TIMEOUT(!scanner.passRunning(), 10000);
            scanner.end(QStringLiteral("1 pass done"));
        }
        // Waits for the lines; the check below says what differs if they never came.
        (void)QTest::qWaitFor([&] { return masked(fx.lines()) == expected; }, 30000);
        QVERIFY2(firstDifference(masked(fx.lines()), expected).isEmpty(),
                 qPrintable(firstDifference(masked(fx.lines()), expected)));
        QTRY_VERIFY(!fx.form->activeCommandUnderWay());
        // Late names (a ping's reverse lookup) settle the window's rows, and nothing more is written.
        QTest::qWait(300);
        QVERIFY2(firstDifference(masked(fx.lines()), expected).isEmpty(),
                 qPrintable(firstDifference(masked(fx.lines()), expected)));
        const QList<QVariantMap> rows = windowRows();
        QCOMPARE(cliRows(objects, rows), rows);
        QVERIFY(fx.errors.isEmpty());
    }

    // The command line's ping takes a size and a time-out of its own (the window's ping has
    // neither): the requests carry the size, and a silent host is given up after the wait.
    void pingSizeAndWait()
    {
        const CliResult sized = runCli({"ping", "-c", "2", "-s", "1000", Target});
        QCOMPARE(sized.status, 0);
        QCOMPARE(sized.lines.filter(QRegularExpression("^PING; Sending 1000bytes to ")).size(), 2);
        QCOMPARE(sized.lines.filter(QRegularExpression("^PING; Received 1000 bytes from ")).size(), 2);
        const CliResult waited = runCli({"ping", "-c", "3", "-W", "300", Drop});
        QCOMPARE(waited.status, 1);
        QCOMPARE(waited.lines.last(), QStringLiteral("PING; 3 sent, 0 received, 100% lost"));
        // Three waits of 300 ms and the start, far from three of the default 5 s.
        QVERIFY2(waited.ms >= 900 && waited.ms < 4000, qPrintable(QString::number(waited.ms)));
    }

    // A scan's hosts from a file: names and addresses apart by blanks, commas and lines, with
    // comments, give the rows they would on the command line.
    void scanFromFile()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write(("# the target twice\n" + q(lab::TargetName) + ", " + Target + "\n\n  " + q(lab::TargetAlias) +
                    " # by its alias\n")
                       .toUtf8());
        file.close();
        const CliResult fromFile = runCli({"--json", "scan", "-f", file.fileName()});
        const CliResult listed = runCli({"--json", "scan", q(lab::TargetName), Target, q(lab::TargetAlias)});
        QCOMPARE(fromFile.status, 0);
        QCOMPARE(listed.status, 0);
        QString why;
        QList<QJsonObject> a = jsonObjects(fromFile.lines, &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QList<QJsonObject> b = jsonObjects(listed.lines, &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(a.size(), 4); // three rows and the summary
        QCOMPARE(b.size(), 4);
        for (qsizetype i = 0; i < 3; ++i) {
            for (const char* key : {"address", "hostname", "answered"})
                QCOMPARE(a[i].value(key), b[i].value(key));
            QCOMPARE(a[i].value("address").toString(), Target);
            QCOMPARE(a[i].value("answered").toBool(), true);
        }
    }

    // Bad usage: exit status 2, nothing on standard output, one line on standard error that
    // names what is wrong.
    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::newRow("count no number") << QStringList{"ping", "-c", "x", Target} << "-c";
        QTest::newRow("count missing") << QStringList{"ping", Target, "-c"} << "-c";
        QTest::newRow("TTL 0") << QStringList{"ping", "-t", "0", Target} << "-t";
        QTest::newRow("TTL 256") << QStringList{"ping", "-t", "256", Target} << "-t";
        QTest::newRow("size too big") << QStringList{"ping", "-s", "65536", Target} << "-s";
        QTest::newRow("size negative") << QStringList{"trace", "-s", "-1", Target} << "-s";
        QTest::newRow("time-out 0") << QStringList{"trace", "-W", "0", Target} << "-W";
        QTest::newRow("interval negative") << QStringList{"ping", "-i", "-1", Target} << "-i";
        QTest::newRow("passes 0") << QStringList{"scan", "--passes", "0", Target} << "--passes";
        QTest::newRow("scan file missing") << QStringList{"scan", "-f", "/nonexistent/hosts"} << "-f";
        QTest::newRow("option of another command") << QStringList{"lookup", "-c", "3", Target} << "-c";
        QTest::newRow("unknown option") << QStringList{"ping", "--frobnicate", Target} << "--frobnicate";
        QTest::newRow("unknown command") << QStringList{"frobnicate", Target} << "frobnicate";
        QTest::newRow("no target") << QStringList{"ping"} << "target";
        QTest::newRow("two targets") << QStringList{"time", Target, Target} << "one target";
        QTest::newRow("no command") << QStringList{} << "command";
        QTest::newRow("no scan host") << QStringList{"scan", "--passes", "2"} << "host";
        QTest::newRow("TCP port 0") << QStringList{"ping", "--tcp", "0", Target} << "--tcp: '0' is not a valid Port";
        QTest::newRow("UDP port beyond 16 bits") << QStringList{"trace", "--udp", "65536", Target}
                                                 << "--udp: '65536' is not a valid Port";
        QTest::newRow("TCP port missing") << QStringList{"ping", Target, "--tcp"} << "--tcp";
        QTest::newRow("two probe kinds") << QStringList{"ping", "--tcp", "80", "--udp", "53", Target} << "--udp";
        QTest::newRow("probe of another command") << QStringList{"lookup", "--tcp", "80", Target} << "--tcp";
        QTest::newRow("live interval below a tenth") << QStringList{"trace", "--live", "-i", "0.05", Target} << "-i";
        QTest::newRow("live rounds 0") << QStringList{"trace", "--live", "-c", "0", Target} << "-c";
        QTest::newRow("rounds without --live") << QStringList{"trace", "-c", "3", Target} << "--live";
        QTest::newRow("range backwards") << QStringList{"scan", "--range", "10.201.51.9-10.201.51.1"} << "backwards";
        QTest::newRow("range too large") << QStringList{"scan", "--range", "10.0.0.0/8"} << "65,536";
        QTest::newRow("range of mixed families") << QStringList{"scan", "--range", "10.201.51.1-::1"} << "--range";
        QTest::newRow("range missing") << QStringList{"scan", "--range"} << "--range";
        QTest::newRow("down-after 0") << QStringList{"scan", "--watch", "--down-after", "0", Target} << "--down-after";
    }

    // --range: a row per address of the span, the answering half lit, the silent half not.
    void scanRange()
    {
        const CliResult r = runCli({"--json", "scan", "--range", "10.201.51.124-10.201.51.131"}, 30000);
        QCOMPARE(r.status, 1); // not every host answered
        QString why;
        const QList<QJsonObject> rows = jsonObjects(r.lines, &why);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QCOMPARE(rows.size(), 9); // eight rows and the summary
        for (int i = 0; i < 8; ++i) {
            QCOMPARE(rows[i].value("address").toString(), QStringLiteral("10.201.51.%1").arg(124 + i));
            QCOMPARE(rows[i].value("answered").toBool(), i < 4); // .128 and up drop echo requests
        }
    }

    // --watch: passes until Ctrl+C; a host that falls silent and answers again gets both
    // lines as they happen.
    void scanWatch()
    {
        TargetAddresses host(230, 1);
        QVERIFY(host.setAll(true));
        QProcess p;
        p.start(cliPath(), {"scan", "--watch", "--down-after", "1", host.at(0)});
        QVERIFY(p.waitForStarted(5000));
        QByteArray out;
        const auto waitFor = [&](const QByteArray& text, int ms) {
            QElapsedTimer clock;
            clock.start();
            while (!out.contains(text) && clock.elapsed() < ms && p.state() == QProcess::Running) {
                p.waitForReadyRead(100);
                out += p.readAllStandardOutput();
            }
            return out.contains(text);
        };
        QVERIFY(waitFor("SCANNER; Starting", 5000));
        QTest::qWait(1500); // the first pass, answered at once
        QCOMPARE(host.set(host.at(0), false), 0);
        QVERIFY2(waitFor(" stopped answering at ", 20000), out.constData());
        QCOMPARE(host.set(host.at(0), true), 0);
        QVERIFY2(waitFor(" answers again after ", 20000), out.constData());
        QCOMPARE(p.state(), QProcess::Running); // watching goes on
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(5000));
        out += p.readAllStandardOutput();
        const QStringList lines = splitLines(out);
        QCOMPARE_LINES(lines, (QStringList{"SCANNER; Starting Quillomat! Scanner.",
                                           "SCANNER; " + QRegularExpression::escape(host.at(0)) +
                                               " stopped answering at \\d\\d:\\d\\d:\\d\\d",
                                           "SCANNER; " + QRegularExpression::escape(host.at(0)) +
                                               " answers again after .+",
                                           "SCANNER; Cancelled!"}));
        QCOMPARE(p.exitCode(), 0); // it has answered
    }
    void badUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const CliResult r = runCli(args, 10000);
        QCOMPARE(r.status, 2);
        QVERIFY2(r.out.isEmpty(), r.out.constData());
        const QStringList err = splitLines(r.err);
        QCOMPARE(err.size(), 1);
        QVERIFY2(err[0].startsWith("quillomat-cli: ") && err[0].contains(named), qPrintable(err[0]));
    }

    // trace --live: the log's lines, a line of figures per hop at the end, the table with
    // --report, and a row per hop with --json.
    void liveTrace()
    {
        const CliResult r = runCli({"trace", "--live", "-c", "3", "-i", "0.2", "-n", "--report", Target});
        QCOMPARE(r.status, 0);
        const QStringList out = splitLines(r.out);
        const qsizetype end = out.indexOf(QStringLiteral("TRACE; Live trace to %1 ended: 3 rounds done").arg(Target));
        QVERIFY2(end >= 0, r.out.constData());
        for (int hop = 1; hop <= lab::TargetHops; ++hop)
            QVERIFY2(out.value(end + hop).startsWith(QStringLiteral("TRACE; Hop #%1: ").arg(hop)), r.out.constData());
        QVERIFY(out.value(end + lab::TargetHops + 1).startsWith("#  IP Address"));
        QCOMPARE(out.size(), end + 1 + 2 * lab::TargetHops + 1);
        QVERIFY(out.last().startsWith(QStringLiteral("10  %1").arg(Target)));

        const CliResult json = runCli({"--json", "trace", "--live", "-c", "2", "-i", "0.2", "-n", Target});
        QCOMPARE(json.status, 0);
        const QStringList objects = splitLines(json.out);
        QCOMPARE(objects.size(), lab::TargetHops + 1);
        const QJsonObject last = QJsonDocument::fromJson(objects[lab::TargetHops - 1].toUtf8()).object();
        QCOMPARE(last.value("address").toString(), Target);
        QCOMPARE(last.value("sent").toString().toInt() >= 1, true);
        QVERIFY(last.contains("jitter_ms"));
    }

    // --help lists every command and option and succeeds; as root an interval of 0 is allowed.
    void helpAndRootInterval()
    {
        const CliResult help = runCli({"--help"}, 10000);
        QCOMPARE(help.status, 0);
        QVERIFY(help.err.isEmpty());
        const QString text = QString::fromUtf8(help.out);
        for (const char* word : {"ping", "trace", "scan", "lookup", "finger", "time", "--json", "--passes", "-c N",
                                 "-s SIZE", "-t TTL", "-W MS", "-i MS", "-n", "-f FILE", "--tcp PORT", "--udp PORT",
                                 "Exit status"})
            QVERIFY2(text.contains(word), word);

        if (geteuid() != 0)
            QSKIP("not root: an interval below 2 ms is refused");
        const CliResult flood = runCli({"ping", "-c", "20", "-i", "0", Target});
        QCOMPARE(flood.status, 0);
        QCOMPARE(flood.lines.filter(QRegularExpression("^PING; Received ")).size(), 20);
        QCOMPARE(masked(flood.lines.last()), "PING; 20 sent, 20 received, 0% lost; round trip min/avg/max/mdev = #/#/#/# ms");
    }

    // Ctrl+C mid-run stops it as the stop button does: its cancel line, then (for ping) the
    // summary of what went out, and the exit status of what was answered.
    void interrupt_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("after");    // the run's line that must be out before the signal
        QTest::addColumn<QStringList>("ending"); // patterns of the last lines
        QTest::addColumn<int>("status");
        QTest::newRow("ping, silent host") << QStringList{"ping", "-c", "100", "-W", "2000", Drop} << "PING; Sending"
                                           << QStringList{"PING; Cancelled!", "PING; 1 sent, 0 received, 100% lost"}
                                           << 1;
        QTest::newRow("ping, answering host")
            << QStringList{"ping", "-c", "100", "-i", "100", Target} << "PING; Received"
            << QStringList{"PING; Cancelled!", "PING; (\\d+) sent, \\d+ received, \\d+% lost; round trip .*"} << 0;
        QTest::newRow("trace, silent host") << QStringList{"trace", "-W", "2000", Drop} << "TRACE; Hop #1:"
                                            << QStringList{"TRACE; Cancelled!"} << 1;
        QTest::newRow("scan, silent host") << QStringList{"scan", "--passes", "3", Drop} << "SCANNER; Starting"
                                           << QStringList{"SCANNER; Cancelled!"} << 1;
    }
    void interrupt()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, after);
        QFETCH(QStringList, ending);
        QFETCH(int, status);
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        p.start(cliPath(), args);
        QVERIFY(p.waitForStarted(5000));
        QByteArray out;
        while (!out.contains(after.toUtf8()) && clock.elapsed() < 10000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        QVERIFY2(out.contains(after.toUtf8()), out.constData());
        QCOMPARE(p.state(), QProcess::Running);
        const qint64 signalledAt = clock.elapsed();
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(5000));
        QVERIFY2(clock.elapsed() - signalledAt < 1500, qPrintable(QString::number(clock.elapsed() - signalledAt)));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit); // ended by itself, not by the signal
        QCOMPARE(p.exitCode(), status);
        QVERIFY(p.readAllStandardError().isEmpty());
        const QStringList lines = splitLines(out + p.readAllStandardOutput());
        QVERIFY(lines.size() > ending.size());
        QCOMPARE_LINES(lines.mid(lines.size() - ending.size()), ending);
        if (args.first() == "ping") {
            // Every request sent is in the summary, the one still out counting as lost.
            const QRegularExpressionMatch m = QRegularExpression("^PING; (\\d+) sent, (\\d+) received").match(lines.last());
            QVERIFY(m.hasMatch());
            QCOMPARE(m.captured(1).toInt(), int(lines.filter(QRegularExpression("^PING; Sending ")).size()));
            QCOMPARE(m.captured(2).toInt(), int(lines.filter(QRegularExpression("^PING; Received ")).size()));
        }
    }

    // A reader that stops reading: the command ends soon after, quietly and with success
    // (the reader had what it wanted); a full run would take many seconds more.
    void closedPipe_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<int>("fullRunMs"); // at least, were the run not ended
        QTest::newRow("silent host, a line per 300 ms") << QString("ping -c 50 -W 300 " + Drop) << 15000;
        QTest::newRow("answering host, lines as fast as they come")
            << QString("ping -c 100000 -i 0 " + Target) << 10000;
    }
    void closedPipe()
    {
        QFETCH(QString, command);
        QFETCH(int, fullRunMs);
        QProcess p;
        QElapsedTimer clock;
        clock.start();
        // pipefail: the status is the command line's own where it failed.
        p.start("bash", {"-o", "pipefail", "-c", "\"$0\" " + command + " | head -3", cliPath()});
        const bool finished = p.waitForFinished(fullRunMs);
        const qint64 ms = clock.elapsed();
        if (!finished) {
            ::kill(pid_t(p.processId()), SIGKILL);
            p.waitForFinished(5000);
        }
        QVERIFY2(finished, "still running long after the reader had gone");
        QVERIFY2(ms < 3000, qPrintable(QString::number(ms)));
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(p.readAllStandardError(), QByteArray());
        const QStringList lines = splitLines(p.readAllStandardOutput());
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], "PING; Attempting resolution of " + command.section(' ', -1));
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    TestCli test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_cli.moc"
