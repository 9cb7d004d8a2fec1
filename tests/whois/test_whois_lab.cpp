// The whois command's run against whois servers in the lab: plain answers and Latin-1 ones as
// Debian's whois client gets them, referrals followed (refer: and whois:), a loop, a chain
// longer than is followed, a flood cut at 1 MiB, binary bytes, a silent server, a closed port,
// an unknown host, a stop, and bad input. Also the answer's parts without a network.
#include "whois_peer.h"
#include "tests/commands/recording_sink.h"

#include "commands/whois_run.h"
#include "platform/errors.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

namespace {

struct WhoisInputs : FixedInputs {
    QString server;
    QString whoisServer() const override { return server; }
};

struct Rig {
    RecordingSink sink;
    WhoisInputs in;
    commands::WhoisRun run{sink, in};
    Rig() { sink.run = &run; }

    bool ask(const QString& query, const QString& server, const QString& timeout = QStringLiteral("5000"))
    {
        in.addressText = query;
        in.server = server;
        in.wait = timeout;
        sink.lines.clear();
        run.start();
        return QTest::qWaitFor([this] { return !run.underWay(); }, 20000);
    }
    // The answer lines of the i-th server asked: after its "Connected" line, up to the next
    // line of the run's own.
    QStringList answer(int i) const
    {
        QStringList out;
        int connected = -1;
        for (const QString& l : sink.lines) {
            if (l.startsWith(QLatin1String("WHOIS; Connected to "))) {
                ++connected;
                continue;
            }
            const bool own = l.startsWith(QLatin1String("WHOIS; Referred to ")) || l.startsWith(QLatin1String("WHOIS; Asking "))
                             || l == QLatin1String("WHOIS; Query completed.") || l.startsWith(QLatin1String("WHOIS; Referral loop"))
                             || l.startsWith(QLatin1String("WHOIS; Not following"));
            if (connected == i && !own)
                out << l.mid(7);
            if (connected > i)
                break;
        }
        return out;
    }
};

QStringList decoded(const QList<QByteArray>& lines)
{
    QStringList out;
    for (const QByteArray& l : lines)
        out << commands::WhoisLineText(std::string_view(l.constData(), std::size_t(l.size())));
    return out;
}

} // namespace

class TestWhoisLab : public QObject {
    Q_OBJECT
    testpeer::WhoisPeer peer_;

private slots:
    void initTestCase()
    {
        if (geteuid() != 0)
            QSKIP("needs root for the lab's namespaces");
        const QString why = peer_.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }

    // One server's answer, line for line as Debian's whois prints it (decoded by the same rule).
    void sameAsWhois_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("plain, LF and CR LF") << "normal.test";
        QTest::newRow("Latin-1 and UTF-8 lines") << "latin1.test";
        QTest::newRow("no match") << "nothing.test";
    }
    void sameAsWhois()
    {
        QFETCH(QString, query);
        Rig r;
        QVERIFY(r.ask(query, peer_.first()));
        QCOMPARE(r.answer(0), decoded(testpeer::DebianWhois(peer_.first(), 43, query)));
        QCOMPARE(r.sink.lines.front(), QStringLiteral("WHOIS; Asking %1:43 for: %2").arg(peer_.first(), query));
        QCOMPARE(r.sink.lines.back(), QStringLiteral("WHOIS; Query completed."));
        QVERIFY(r.run.succeeded());
    }

    void latin1()
    {
        Rig r;
        QVERIFY(r.ask(QStringLiteral("latin1.test"), peer_.first()));
        QCOMPARE(r.answer(0), (QStringList{QString::fromUtf8("owner:        M\xc3\xbcller Stra\xc3\x9f" "e"),
                                           QString::fromUtf8("address:      Z\xc3\xbcrich"),
                                           QString::fromUtf8("utf8:         M\xc3\xbcller")}));
    }

    // Referrals: each server's answer, then the next server's, as the first server's answer
    // is given by Debian's whois asked there directly.
    void referrals_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("own"); // the run's own lines after the first "Asking", in order
        const QString a = QStringLiteral("10.201.55.43:43"), b = QStringLiteral("10.201.55.43:4301");
        QTest::newRow("refer:") << "refer.test"
                                << QStringList{"Connected to 10.201.55.43", "Referred to " + b, "Asking " + b + " for: refer.test",
                                               "Connected to 10.201.55.43", "Query completed."};
        QTest::newRow("whois:") << "whoisref.test"
                                << QStringList{"Connected to 10.201.55.43", "Referred to " + b, "Asking " + b + " for: whoisref.test",
                                               "Connected to 10.201.55.43", "Query completed."};
        QTest::newRow("loop") << "loop.test"
                              << QStringList{"Connected to 10.201.55.43", "Referred to " + b, "Asking " + b + " for: loop.test",
                                             "Connected to 10.201.55.43",
                                             "Referral loop: " + b + " refers to " + a + ", which was asked already; stopping.",
                                             "Query completed."};
        QStringList chain{"Connected to 10.201.55.43"};
        for (int p : {4301, 4302, 4303})
            chain << QStringLiteral("Referred to 10.201.55.43:%1").arg(p)
                  << QStringLiteral("Asking 10.201.55.43:%1 for: chain.test").arg(p) << "Connected to 10.201.55.43";
        chain << "Not following the referral to 10.201.55.43:4304: at most 3 referrals are followed" << "Query completed.";
        QTest::newRow("chain longer than followed") << "chain.test" << chain;
    }
    void referrals()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, own);
        Rig r;
        QVERIFY(r.ask(query, peer_.first()));
        QStringList got;
        for (const QString& l : r.sink.lines.mid(1))
            if (l.startsWith(QLatin1String("WHOIS; Connected")) || l.startsWith(QLatin1String("WHOIS; Referred"))
                || l.startsWith(QLatin1String("WHOIS; Asking")) || l.startsWith(QLatin1String("WHOIS; Referral loop"))
                || l.startsWith(QLatin1String("WHOIS; Not following")) || l == QLatin1String("WHOIS; Query completed."))
                got << l.mid(7);
        QCOMPARE(got, own);
        QCOMPARE(r.answer(0), decoded(testpeer::DebianWhois(peer_.first(), 43, query)));
        QCOMPARE(r.answer(1), decoded(testpeer::DebianWhois(peer_.first(), 4301, query)));
        QVERIFY(r.run.succeeded());
    }

    // A server that sends without end: 1 MiB of it, then a line saying so; the first lines
    // as Debian's whois has them.
    void flood()
    {
        Rig r;
        QVERIFY(r.ask(QStringLiteral("flood.test"), peer_.first()));
        QCOMPARE(r.sink.lines.back(), QStringLiteral("WHOIS; Query completed."));
        QCOMPARE(r.sink.lines[r.sink.lines.size() - 2],
                 QStringLiteral("WHOIS; Answer of 10.201.55.43:43 cut after 1 MiB; connection closed."));
        QStringList answer = r.answer(0);
        QCOMPARE(answer.back(), QStringLiteral("Answer of 10.201.55.43:43 cut after 1 MiB; connection closed."));
        answer.removeLast();
        // Each line and its break, the last one cut short.
        qsizetype bytes = 0;
        for (const QString& l : answer)
            bytes += l.size() + 1;
        QVERIFY2(bytes >= (1 << 20) && bytes <= (1 << 20) + 1, qPrintable(QString::number(bytes)));
        const QStringList whole = decoded(testpeer::DebianWhois(peer_.first(), 43, QStringLiteral("flood.test")));
        QCOMPARE(answer.mid(0, answer.size() - 1), whole.mid(0, answer.size() - 1));
    }

    // Control bytes are shown as U+FFFD, and a line says so.
    void binary()
    {
        Rig r;
        QVERIFY(r.ask(QStringLiteral("binary.test"), peer_.first()));
        QCOMPARE(r.answer(0), (QStringList{QStringLiteral("binary:       a\uFFFDb\uFFFDc\uFFFD"), QStringLiteral("after:        ok"),
                                           QStringLiteral("1 line(s) of the answer held control characters or binary data, shown as \uFFFD")}));
    }

    // Ends without an answer: each with its line, nothing after it.
    void failures_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("timeout");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("silent server") << "silent.test" << "10.201.55.43" << "1500"
                                       << QStringList{"WHOIS; Asking 10.201.55.43:43 for: silent.test", "WHOIS; Connected to 10.201.55.43",
                                                      "WHOIS; No answer from 10.201.55.43:43 within 1500 ms; connection closed."};
        QTest::newRow("nothing listens") << "normal.test" << "10.201.55.43:4399" << "5000"
                                         << QStringList{"WHOIS; Asking 10.201.55.43:4399 for: normal.test",
                                                        "WHOIS; 10.201.55.43:4399: connection refused (no whois service there)"};
        QTest::newRow("unknown host") << "normal.test" << "nosuchhost.qm.test" << "5000"
                                      << QStringList{"WHOIS; Asking nosuchhost.qm.test:43 for: normal.test",
                                                     "WHOIS; nosuchhost.qm.test:43: unknown host (no such name)"};
        QTest::newRow("empty query") << "  " << "10.201.55.43" << "5000" << QStringList{"WHOIS; Nothing to ask: the query is empty"};
        QTest::newRow("bad server") << "normal.test" << "10.201.55.43:0" << "5000"
                                    << QStringList{"WHOIS; '10.201.55.43:0' is no whois server (HOST or HOST:PORT)"};
    }
    void failures()
    {
        QFETCH(QString, query);
        QFETCH(QString, server);
        QFETCH(QString, timeout);
        QFETCH(QStringList, lines);
        Rig r;
        QElapsedTimer t;
        t.start();
        QVERIFY(r.ask(query, server, timeout));
        QCOMPARE(r.sink.lines, lines);
        QVERIFY(!r.run.succeeded());
        if (query == QLatin1String("silent.test"))
            QVERIFY2(t.elapsed() >= 1400 && t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(r.sink.states.back(), false);
        QVERIFY(r.sink.newestScrolled());
    }

    // A time-out field that is no number is refused before anything is written.
    void badTimeout()
    {
        Rig r;
        r.in.addressText = QStringLiteral("normal.test");
        r.in.server = peer_.first();
        r.in.wait = QStringLiteral("soon");
        QVERIFY_THROWS_EXCEPTION(platform::Exception, r.run.start());
        QVERIFY(r.sink.lines.isEmpty());
        QVERIFY(!r.run.underWay());
    }

    // A stop ends it at once; the server's silence ends nothing more later.
    void stop()
    {
        Rig r;
        r.in.addressText = QStringLiteral("silent.test");
        r.in.server = peer_.first();
        r.in.wait = QStringLiteral("1000");
        r.run.start();
        QTRY_VERIFY(r.sink.lines.size() >= 2); // connected
        r.run.stop();
        QCOMPARE(r.sink.lines.back(), QStringLiteral("WHOIS; Cancelled!"));
        QVERIFY(!r.run.underWay());
        const auto written = r.sink.lines.size();
        QTest::qWait(1500);
        QCOMPARE(r.sink.lines.size(), written);
        // The same run answers the next query as any.
        QVERIFY(r.ask(QStringLiteral("normal.test"), peer_.first()));
        QCOMPARE(r.sink.lines.back(), QStringLiteral("WHOIS; Query completed."));
    }
};

QTEST_GUILESS_MAIN(TestWhoisLab)
#include "test_whois_lab.moc"
