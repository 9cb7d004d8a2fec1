// The main window's finger and time commands, driven through their buttons and menu items
// against the lab's real servers and the test's own misbehaving peers; checked by the log.
#include "tests/app/window_fixture.h"

#include "clients/fingcli.h"
#include "clients/wstime_client.h"
#include "hostbook/host_book.h"
#include "hostbook/host_entry.h"
#include "inetd_peers.h"
#include "peer_server.h"
#include "platform/registry_store.h"
#include "platform/widgets/log_view.h"
#include "tests/lab/lab_hosts.h"

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <unistd.h>

using testpeer::Behaviour;
using testpeer::PeerServer;

namespace {
QString Q(std::string_view v)
{
    return QString::fromLatin1(v.data(), qsizetype(v.size()));
}

// The process's resident memory, from /proc.
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
}
} // namespace

class TestQueries : public QObject {
    Q_OBJECT
    WindowFixture fx;
    testpeer::InetdPeers m_peers;
    qsizetype m_first = 0;

    QStringList newLines() const
    {
        QStringList out;
        for (qsizetype i = m_first; i < fx.form->info->lineCount(); ++i)
            out << fx.form->info->lineAt(i);
        return out;
    }
    bool logged(const QString& line) const { return newLines().contains(line); }
    // A new window in place of the old one, shown as at start (which reads the settings).
    void restart()
    {
        fx.destroy();
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QTRY_COMPARE(fx.form->host_book->pending(), 0); // the settings are read by then
    }
    void type(const QString& text)
    {
        fx.form->host->setText(text);
        m_first = fx.form->info->lineCount();
    }

private slots:
    void initTestCase()
    {
        const QString why = m_peers.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
    }
    void cleanupTestCase() { m_peers.stop(); }
    void init()
    {
        fx.create();
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        QTRY_COMPARE(fx.form->host_book->pending(), 0); // the settings are read by then
        // A connection attempt nobody answers ends quickly here.
        fx.form->finger_cli->Socket().SetConnectTimeout(1500);
        fx.form->time_cli->SetConnectTimeout(1500);
        // The preference is kept in the test's store: every test starts with IPv4 first.
        if (fx.form->PreferIPv6)
            fx.form->mm_preferipv6->trigger();
        QVERIFY(!fx.form->PreferIPv6);
    }
    void cleanup() { fx.destroy(); }

    void realFinger()
    {
        type("alice@" + Q(lab::TargetName));
        fx.form->b_finger->click();
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atFinger));
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QTRY_VERIFY(logged("FINGER; Query Completed!"));
        qInfo().noquote() << "finger log:\n" << newLines().join('\n');
        QCOMPARE(newLines(), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!",
                                          " --> Login: alice@target.qm.test", "Plan: answered by the test peer", "",
                                          "FINGER; Query Completed!"}));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    void realDaytime()
    {
        type(Q(lab::TargetName));
        fx.form->b_time->click();
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atTime));
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QTRY_VERIFY(logged("TIME; Connection to server has closed."));
        qInfo().noquote() << "daytime log:\n" << newLines().join('\n');
        const QStringList lines = newLines();
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.mid(0, 3), (QStringList{"TIME; Attempting to obtain time.", "TIME; Time server resolved to 10.201.20.2",
                                               "TIME; Time received!"}));
        QVERIFY2(QRegularExpression("^TIME; Time obtained: \\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}$")
                     .match(lines[3])
                     .hasMatch(),
                 qPrintable(lines[3]));
        QCOMPARE(lines.mid(4), (QStringList{"", "TIME; Connection to server has closed."})); // the answer's CR LF
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // Over IPv6, by a name that has only an IPv6 address: the same lines as over IPv4.
    void realFingerOverIPv6()
    {
        type("alice@" + Q(lab::V6TargetName));
        fx.form->b_finger->click();
        QTRY_VERIFY(logged("FINGER; Query Completed!"));
        QCOMPARE(newLines(), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!",
                                          " --> Login: alice@v6target.qm.test", "Plan: answered by the test peer", "",
                                          "FINGER; Query Completed!"}));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // The address in the "resolved to" line in its usual IPv6 form.
    void realDaytimeOverIPv6()
    {
        type(Q(lab::V6TargetName));
        fx.form->b_time->click();
        QTRY_VERIFY(logged("TIME; Connection to server has closed."));
        const QStringList lines = newLines();
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.mid(0, 3), (QStringList{"TIME; Attempting to obtain time.",
                                               "TIME; Time server resolved to 2001:db8:201:20::2", "TIME; Time received!"}));
        QVERIFY2(lines[3].startsWith("TIME; Time obtained: "), qPrintable(lines[3]));
        QCOMPARE(lines.mid(4), (QStringList{"", "TIME; Connection to server has closed."}));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // The Tools menu's switch: kept across a restart of the window, and a name of both
    // families goes to its IPv6 address for time and finger while it is on. The peers answer
    // finger on that name's IPv6 address only.
    void preferIPv6SurvivesARestartAndChoosesTheFamily()
    {
        QAction* prefer = fx.form->findChild<QAction*>("mm_preferipv6");
        QVERIFY(prefer);
        QCOMPARE(prefer, fx.form->mm_preferipv6);
        QCOMPARE(prefer->text(), QString("Prefer IPv6"));
        QVERIFY(prefer->isCheckable());
        QVERIFY(fx.form->mm_tools->actions().contains(prefer));
        QVERIFY(!prefer->isChecked());

        const QString dual = Q(lab::DualName);
        const QString done = "FINGER; Query Completed!";
        type(dual);
        fx.form->b_time->click();
        QTRY_VERIFY(logged("TIME; Connection to server has closed."));
        QCOMPARE(newLines().value(1), "TIME; Time server resolved to " + Q(lab::DualIp4));
        type("alice@" + dual);
        fx.form->b_finger->click();
        QTRY_VERIFY(logged(done));
        QCOMPARE(newLines(), (QStringList{"FINGER; Starting query.", "FINGER; No Finger Service Available.", done}));

        prefer->trigger();
        QVERIFY(fx.form->PreferIPv6);
        restart();
        QVERIFY(fx.form->PreferIPv6);
        QVERIFY(fx.form->mm_preferipv6->isChecked());

        type(dual);
        fx.form->b_time->click();
        QTRY_VERIFY(logged("TIME; Connection to server has closed."));
        QCOMPARE(newLines().mid(0, 3), (QStringList{"TIME; Attempting to obtain time.",
                                                    "TIME; Time server resolved to " + Q(lab::DualIp6),
                                                    "TIME; Time received!"}));
        type("alice@" + dual);
        fx.form->b_finger->click();
        QTRY_VERIFY(logged(done));
        QCOMPARE(newLines(), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!",
                                          " --> Login: alice@dual.qm.test", "Plan: answered by the test peer", "", done}));

        // Off again, and kept so.
        fx.form->mm_preferipv6->trigger();
        QVERIFY(!fx.form->PreferIPv6);
        restart();
        QVERIFY(!fx.form->PreferIPv6);
        QVERIFY(!fx.form->mm_preferipv6->isChecked());
        // Only the value the switch writes turns it on: anything else found there leaves IPv4 first.
        QVERIFY(fx.form->reg_main->WriteString(hostbook::ConfigKey, "prefer_ipv6", "true"));
        restart();
        QVERIFY(!fx.form->PreferIPv6);
        QVERIFY(!fx.form->mm_preferipv6->isChecked());
        QVERIFY(fx.errors.isEmpty());
    }

    void fingerOutcomes_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("error");
        const QString done = "FINGER; Query Completed!";
        QTest::newRow("no @") << "alice" << QStringList{} << "TFingerCli, Invalid Query: alice";
        QTest::newRow("empty host") << "alice@" << QStringList{} << "TFingerCli, Invalid Host in query: alice@";
        QTest::newRow("two @") << "alice@bob@" + Q(lab::TargetName)
                               << QStringList{"FINGER; Starting query.", "FINGER; Error encountered [11001]", done} << "";
        QTest::newRow("unknown host") << "alice@" + Q(lab::UnknownName)
                                      << QStringList{"FINGER; Starting query.", "FINGER; Error encountered [11001]", done} << "";
        QTest::newRow("refused") << "alice@" + Q(lab::NoPtrIp)
                                 << QStringList{"FINGER; Starting query.", "FINGER; No Finger Service Available.", done} << "";
        QTest::newRow("timed out") << "alice@" + Q(lab::DropName)
                                   << QStringList{"FINGER; Starting query.", "FINGER; Host unreachable.", done} << "";
        QTest::newRow("refused over IPv6") << "alice@" + Q(lab::V6NoPtrIp)
                                           << QStringList{"FINGER; Starting query.", "FINGER; No Finger Service Available.", done}
                                           << "";
        QTest::newRow("timed out over IPv6") << "alice@" + Q(lab::V6DropName)
                                             << QStringList{"FINGER; Starting query.", "FINGER; Host unreachable.", done} << "";
        // A host part that can only be meant as IPv6 but is none: the number and why.
        QTest::newRow("malformed IPv6") << "alice@2001:db8::1::2"
                                        << QStringList{"FINGER; Starting query.",
                                                       "FINGER; Error encountered [11901] (not a valid IPv6 address)", done}
                                        << "";
        QTest::newRow("no such zone") << "alice@fe80::1%nope"
                                      << QStringList{"FINGER; Starting query.",
                                                     "FINGER; Error encountered [11902] (no such interface)", done}
                                      << "";
    }
    void fingerOutcomes()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, lines);
        QFETCH(QString, error);
        type(query);
        fx.form->mm_finger->trigger();
        if (!error.isEmpty()) {
            QCOMPARE(fx.errors, QStringList{error});
            QCOMPARE(fx.form->b_stoptcp->isEnabled(), false);
            QTest::qWait(100);
            QVERIFY(newLines().isEmpty());
            return;
        }
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(logged("FINGER; Query Completed!"), 10000);
        QTest::qWait(100);
        QCOMPARE(newLines(), lines);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    void fingerAnswerInChunks()
    {
        // 5000 bytes waiting in full: three entries of 2047, 2047 and 906 bytes.
        PeerServer peer(Behaviour::Answer, std::string(2047, 'a') + std::string(2047, 'b') + std::string(906, 'c'), 79);
        QVERIFY(peer.ok());
        type("@127.0.0.1");
        fx.form->b_finger->click();
        QTRY_VERIFY(logged("FINGER; Query Completed!"));
        QCOMPARE(newLines(), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!",
                                          " --> " + QString(2047, 'a'), " --> " + QString(2047, 'b'),
                                          " --> " + QString(906, 'c'), "FINGER; Query Completed!"}));
    }

    void fingerFloodKeepsTheWindowResponsive()
    {
        PeerServer peer(Behaviour::Flood, {}, 79, std::size_t(2) << 20);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        type("bob@127.0.0.1");
        fx.form->b_finger->click();
        QTRY_VERIFY_WITH_TIMEOUT(logged("FINGER; Query Completed!"), 30000);
        qsizetype shown = 0;
        for (const QString& l : newLines())
            if (l.startsWith(" --> "))
                shown += l.size() - 5;
        QCOMPARE(shown, qsizetype(2) << 20);
        QVERIFY(ticks > 2);
    }

    void fingerEndlessAnswerIsCut()
    {
        // A peer that sends far more than anyone reads: the log shows the first 16 MiB of the
        // answer, says that it was cut, and the query ends; the program's memory grows by
        // what the log holds, not by what the peer sends.
        PeerServer peer(Behaviour::Flood, {}, 79, std::size_t(64) << 20);
        QVERIFY(peer.ok());
        const qint64 before = residentBytes();
        QVERIFY(before > 0);
        type("bob@127.0.0.1");
        fx.form->b_finger->click();
        // Watched by the last line alone, and measured before the lines are read back: the
        // test's own copies of 16 MiB of text would count as the program's.
        auto& log = *fx.form->info;
        QTRY_VERIFY_WITH_TIMEOUT(log.lineAt(log.lineCount() - 1) == "FINGER; Query Completed!", 60000);
        const qint64 grown = residentBytes() - before;
        qInfo("resident memory grew by %lld MiB", grown >> 20);
        const QStringList lines = newLines();
        qsizetype shown = 0;
        qsizetype entries = 0;
        for (const QString& l : lines) {
            if (l.startsWith(" --> ")) {
                shown += l.size() - 5;
                ++entries;
            }
        }
        QCOMPARE(shown, qsizetype(16) << 20);
        QCOMPARE(lines.mid(0, 2), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!"}));
        QCOMPARE(lines.mid(lines.size() - 2),
                 (QStringList{"FINGER; Answer cut after 16 MiB; connection closed.", "FINGER; Query Completed!"}));
        QCOMPARE(lines.size(), entries + 4);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY2(grown < (qint64(40) << 20), qPrintable(QStringLiteral("grew by %1 MiB").arg(grown >> 20)));
        QVERIFY(fx.errors.isEmpty());

        // The next answer is shown whole.
        peer.stop();
        PeerServer second(Behaviour::Answer, "plan\r\n", 79);
        type("bob@127.0.0.1");
        fx.form->b_finger->click();
        QTRY_VERIFY(logged("FINGER; Query Completed!"));
        QCOMPARE(newLines(), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!", " --> plan", "",
                                          "FINGER; Query Completed!"}));
    }

    void fingerCancelled_data()
    {
        QTest::addColumn<bool>("whileResolving");
        QTest::newRow("while resolving") << true;
        QTest::newRow("while connected") << false;
    }
    void fingerCancelled()
    {
        QFETCH(bool, whileResolving);
        PeerServer peer(Behaviour::Silent, {}, 79);
        type(whileResolving ? "bob@" + Q(lab::TargetName) : QStringLiteral("bob@127.0.0.1"));
        fx.form->b_finger->click();
        if (!whileResolving)
            QTRY_VERIFY(logged("FINGER; Connected to host!"));
        fx.form->b_stoptcp->click();
        QStringList expected{"FINGER; Starting query."};
        if (!whileResolving)
            expected << "FINGER; Connected to host!";
        expected << "FINGER; Cancelled!";
        if (whileResolving)
            expected << "FINGER; Error encountered [10004]";
        expected << "FINGER; Query Completed!";
        QCOMPARE(newLines(), expected);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QTest::qWait(300);
        QCOMPARE(newLines(), expected);
    }

    void secondFingerWhileOneRuns()
    {
        PeerServer peer(Behaviour::Silent, {}, 79);
        type("bob@127.0.0.1");
        fx.form->b_finger->click();
        QTRY_VERIFY(logged("FINGER; Connected to host!"));
        fx.form->b_finger->click();
        QCOMPARE(fx.errors.size(), 1); // the open connection refuses the new query
        QCOMPARE(newLines(), (QStringList{"FINGER; Starting query.", "FINGER; Connected to host!"}));
        fx.form->b_stoptcp->click();
        QCOMPARE(newLines().last(), QStringLiteral("FINGER; Query Completed!"));
    }

    void timeOutcomes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("stopAfter");
        QTest::newRow("unknown host") << Q(lab::UnknownName)
                                      << QStringList{"TIME; Attempting to obtain time.", "TIME; Unknown Host: nosuchhost.qm.test (no such name)"}
                                      << false; // nothing is left to stop
        QTest::newRow("refused") << Q(lab::NoPtrIp)
                                 << QStringList{"TIME; Attempting to obtain time.", "TIME; Time server resolved to 10.201.20.3",
                                                "TIME; Connection to server has closed."}
                                 << false;
        QTest::newRow("timed out") << Q(lab::DropIp)
                                   << QStringList{"TIME; Attempting to obtain time.", "TIME; Time server resolved to 10.201.2.2",
                                                  "TIME; Connection to server has closed."}
                                   << false;
        QTest::newRow("refused over IPv6, literal in brackets")
            << "[2001:DB8:201:20:0::3]"
            << QStringList{"TIME; Attempting to obtain time.", "TIME; Time server resolved to 2001:db8:201:20::3",
                           "TIME; Connection to server has closed."}
            << false;
        QTest::newRow("timed out over IPv6") << Q(lab::V6DropName)
                                             << QStringList{"TIME; Attempting to obtain time.",
                                                            "TIME; Time server resolved to 2001:db8:201:2::2",
                                                            "TIME; Connection to server has closed."}
                                             << false;
        QTest::newRow("malformed IPv6") << "2001:db8::1::2"
                                        << QStringList{"TIME; Attempting to obtain time.",
                                                       "TIME; Unknown Host: 2001:db8::1::2 (not a valid IPv6 address)"}
                                        << false;
        QTest::newRow("no such zone") << "fe80::1%nope"
                                      << QStringList{"TIME; Attempting to obtain time.",
                                                     "TIME; Unknown Host: fe80::1%nope (no such interface)"}
                                      << false;
    }
    void timeOutcomes()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, lines);
        QFETCH(bool, stopAfter);
        type(address);
        fx.form->b_time->click();
        QTRY_COMPARE_WITH_TIMEOUT(newLines(), lines, 10000);
        QTest::qWait(100);
        QCOMPARE(newLines(), lines);
        QCOMPARE(fx.form->b_stoptcp->isEnabled(), stopAfter);
        QVERIFY(fx.errors.isEmpty());
    }

    void timeFromMenuWithEmptyAddress()
    {
        type("");
        QVERIFY(!fx.form->b_time->isEnabled()); // the menu item stays usable
        fx.form->mm_time->trigger();
        QCOMPARE(fx.errors, QStringList{"DNS lookup: invalid host name."});
        QCOMPARE(newLines(), QStringList{"TIME; Attempting to obtain time."});
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
    }

    void timeCancelled_data()
    {
        QTest::addColumn<bool>("whileResolving");
        QTest::newRow("while resolving") << true;
        QTest::newRow("while connected") << false;
    }
    void timeCancelled()
    {
        QFETCH(bool, whileResolving);
        PeerServer peer(Behaviour::Silent, {}, 13);
        type(whileResolving ? Q(lab::TargetName) : QStringLiteral("127.0.0.1"));
        fx.form->b_time->click();
        QStringList expected{"TIME; Attempting to obtain time."};
        if (!whileResolving) {
            expected << "TIME; Time server resolved to 127.0.0.1";
            QTRY_COMPARE(peer.accepted(), 1);
        }
        fx.form->b_stoptcp->click();
        expected << "TIME; Cancelled!";
        if (!whileResolving)
            expected << "TIME; Connection to server has closed.";
        QCOMPARE(newLines(), expected);
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QTest::qWait(300); // a forgotten lookup stays silent
        QCOMPARE(newLines(), expected);
        QVERIFY(fx.errors.isEmpty());
    }

    void secondTimeWhileConnectionOpen()
    {
        PeerServer peer(Behaviour::Silent, {}, 13);
        type("127.0.0.1");
        fx.form->b_time->click();
        QTRY_COMPARE(peer.accepted(), 1);
        // The same address: the open connection is left alone.
        m_first = fx.form->info->lineCount();
        fx.form->b_time->click();
        QCOMPARE(newLines(), (QStringList{"TIME; Attempting to obtain time.", "TIME; Time server resolved to 127.0.0.1"}));
        QVERIFY(fx.errors.isEmpty());
        // Another address cannot be set on the open connection.
        type("127.0.0.2");
        fx.form->b_time->click();
        QCOMPARE(fx.errors.size(), 1);
        QTest::qWait(100);
        QCOMPARE(peer.accepted(), 1);
        fx.form->b_stoptcp->click();
        QCOMPARE(newLines().last(), QStringLiteral("TIME; Connection to server has closed."));
    }
};

QTEST_MAIN(TestQueries)
#include "test_queries.moc"
