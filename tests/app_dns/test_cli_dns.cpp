// quillomat-cli's lookup --type and whois against the lab's peers: the lines and exit statuses,
// the records as dig has them, the whois answer as Debian's whois has it, --json, Ctrl+C, and
// bad usage.
#include "tests/app_cli/cli_fixture.h"
#include "tests/dns/dns_peer.h"
#include "tests/whois/whois_peer.h"

#include "commands/whois_run.h"

#include <QJsonArray>

#include <signal.h>

class TestCliDns : public QObject {
    Q_OBJECT
    testpeer::DnsPeer dns_;
    testpeer::WhoisPeer whois_;

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("needs root for the lab's namespaces");
        QString why = dns_.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        why = whois_.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // The records between the first line and the status line are dig's; the exit status
    // says whether there were records of the type.
    void lookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("last");
        QTest::newRow("MX") << "rr.test" << "MX" << 0 << "LOOKUP; Status: NOERROR, flags: qr rd ra; 2 answer record\\(s\\) from 10\\.201\\.55\\.53#5300 \\(\\d+ bytes\\)";
        QTest::newRow("PTR of an address") << "10.201.55.61" << "ptr" << 0 << "LOOKUP; Status: NOERROR, .*";
        QTest::newRow("no such name") << "nosuch.rr.test" << "A" << 1 << "LOOKUP; No such name: nosuch.rr.test";
        QTest::newRow("refused") << "example.org" << "SOA" << 1 << "LOOKUP; The name server refused to answer this query";
        QTest::newRow("no records of the type") << "www.rr.test" << "SRV" << 1 << "LOOKUP; www.rr.test has no SRV records";
    }
    void lookup()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(int, status);
        QFETCH(QString, last);
        const CliResult r = runCli({"lookup", "--type", type, "--server", dns_.server(), name}, 20000);
        QCOMPARE(r.status, status);
        QVERIFY(r.err.isEmpty());
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(last)).match(r.lines.value(r.lines.size() - 1)).hasMatch(),
                 r.out.constData());
        QStringList records;
        for (const QString& l : r.lines.mid(1))
            if (!l.startsWith(QLatin1String("LOOKUP; Status: ")))
                records << l.mid(8);
            else
                break;
        QCOMPARE(records, testpeer::DigAnswer(QLatin1String(testpeer::DnsIp), testpeer::DnsPort, name, type.toUpper()));
    }

    // --json: the lines in the summary, with the exit status.
    void lookupJson()
    {
        const CliResult r = runCli({"--json", "lookup", "--type", "TXT", "--server", dns_.server(), "multi.rr.test"}, 20000);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.lines.size(), 1);
        const QJsonObject summary = QJsonDocument::fromJson(r.lines[0].toUtf8()).object();
        QCOMPARE(summary.value("command").toString(), QStringLiteral("lookup"));
        QCOMPARE(summary.value("status").toInt(), 0);
        QCOMPARE(summary.value("lines").toArray().at(1).toString(),
                 QStringLiteral("LOOKUP; multi.rr.test. 300 IN TXT \"first string\" \"second \\\"quoted\\\" string\""));
    }

    // whois: the answer's lines as Debian's whois prints them; the statuses.
    void whois()
    {
        const CliResult r = runCli({"whois", "--server", whois_.first(), "normal.test"}, 20000);
        QCOMPARE(r.status, 0);
        QCOMPARE(r.lines.front(), QStringLiteral("WHOIS; Asking 10.201.55.43:43 for: normal.test"));
        QCOMPARE(r.lines.back(), QStringLiteral("WHOIS; Query completed."));
        QStringList ours;
        for (const QString& l : r.lines.mid(2, r.lines.size() - 3))
            ours << l.mid(7);
        QStringList theirs;
        for (const QByteArray& l : testpeer::DebianWhois(whois_.first(), 43, QStringLiteral("normal.test")))
            theirs << commands::WhoisLineText(std::string_view(l.constData(), std::size_t(l.size())));
        QCOMPARE(ours, theirs);

        const CliResult refused = runCli({"whois", "--server", "10.201.55.43:4399", "normal.test"}, 20000);
        QCOMPARE(refused.status, 1);
        QCOMPARE(refused.lines.back(), QStringLiteral("WHOIS; 10.201.55.43:4399: connection refused (no whois service there)"));

        const CliResult silent = runCli({"whois", "-W", "1000", "--server", whois_.first(), "silent.test"}, 20000);
        QCOMPARE(silent.status, 1);
        QCOMPARE(silent.lines.back(), QStringLiteral("WHOIS; No answer from 10.201.55.43:43 within 1000 ms; connection closed."));
        QVERIFY2(silent.ms < 4000, qPrintable(QString::number(silent.ms)));
    }

    // Ctrl+C ends a whois query with its cancel line.
    void interruptWhois()
    {
        QProcess p;
        p.start(cliPath(), {"whois", "--server", whois_.first(), "silent.test"});
        QVERIFY(p.waitForStarted(5000));
        QByteArray out;
        QElapsedTimer clock;
        clock.start();
        while (!out.contains("WHOIS; Connected") && clock.elapsed() < 10000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        QVERIFY2(out.contains("WHOIS; Connected"), out.constData());
        QCOMPARE(::kill(pid_t(p.processId()), SIGINT), 0);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(splitLines(out + p.readAllStandardOutput()).back(), QStringLiteral("WHOIS; Cancelled!"));
    }

    void badUsage_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("named");
        QTest::newRow("unknown type") << QStringList{"lookup", "--type", "HINFO", "rr.test"} << "--type: 'HINFO' is not a record type";
        QTest::newRow("type missing") << QStringList{"lookup", "rr.test", "--type"} << "--type";
        QTest::newRow("server no address") << QStringList{"lookup", "--type", "A", "--server", "ns.rr.test", "rr.test"} << "--server";
        QTest::newRow("server port 0") << QStringList{"lookup", "--type", "A", "--server", "10.201.55.53:0", "rr.test"} << "--server";
        QTest::newRow("type for whois") << QStringList{"whois", "--type", "A", "normal.test"} << "--type";
        QTest::newRow("whois server empty") << QStringList{"whois", "--server", "", "normal.test"} << "--server";
        QTest::newRow("whois without query") << QStringList{"whois", "--server", "10.201.55.43"} << "target";
    }
    void badUsage()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, named);
        const CliResult r = runCli(args, 10000);
        QCOMPARE(r.status, 2);
        QVERIFY(r.out.isEmpty());
        const QStringList err = splitLines(r.err);
        QCOMPARE(err.size(), 1);
        QVERIFY2(err[0].startsWith("quillomat-cli: ") && err[0].contains(named), qPrintable(err[0]));
    }

    // "Address" is the lookup as it was, and --help names the new commands.
    void addressAndHelp()
    {
        const CliResult plain = runCli({"lookup", "www.qm.test"}, 10000);
        const CliResult address = runCli({"lookup", "--type", "Address", "www.qm.test"}, 10000);
        QCOMPARE(address.status, 0);
        QCOMPARE(address.lines, plain.lines);
        QCOMPARE(address.lines.front(), QStringLiteral("LOOKUP; Attempting to resolve: www.qm.test"));
        const CliResult help = runCli({"--help"}, 10000);
        QVERIFY(help.out.contains("lookup --type TYPE [--server ADDRESS[:PORT]]"));
        QVERIFY(help.out.contains("whois [--server HOST[:PORT]]"));
    }
};

QTEST_MAIN(TestCliDns)
#include "test_cli_dns.moc"
