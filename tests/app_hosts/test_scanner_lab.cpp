#include <QtTest>

#include "echo/ping.h"
#include "hosts_fixture.h"
#include "platform/widgets/log_view.h"
#include "platform/widgets/rtt_chart.h"
#include "tests/lab/lab_hosts.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <utility>


// The scanner against the lab's hosts (run inside the client namespace). Only lab addresses
// and names are pinged. A pass sends to every row at once; the next starts at the timer's
// next tick after every request of the previous one has been answered or has timed out.
class TestScannerLab : public QObject {
    Q_OBJECT
    HostsFixture fx;
    int requests = 0;
    int answers = 0; // replies and time-outs handed to scannerEchoReply

    static QString s(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }
    QStringList lines() const { return fx.logLines(); }

    // A window over a book of the given hosts (name, address), all selected.
    void startWith(const QList<std::pair<QString, QString>>& book)
    {
        fx.createWithBook(book);
        requests = 0;
        answers = 0;
        fx.form->scanner->SetOnEchoRequest([this](QObject*) { ++requests; });
        TICMPReply original = fx.form->scanner->OnEchoReply();
        fx.form->scanner->SetOnEchoReply([this, original](QObject* s, int e) {
            ++answers;
            original(s, e);
        });
        fx.load();
        fx.pane()->selectAll();
    }

private slots:
    void cleanup() { fx.destroy(); }

    void passesMarkEveryAnsweringHost()
    {
        startWith({{"a target", s(lab::TargetIp)},
                   {"b same address", s(lab::TargetIp)},
                   {"c dropping", s(lab::DropIp)},
                   {"d unknown", s(lab::UnknownName)},
                   {"e by name", s(lab::TargetName)},
                   {"f subnet", s(lab::SubnetPrefix) + "7"}});
        fx.form->host->setText("x"); // tools enabled, so their disabling shows
        fx.form->pm_pingscannerClick();

        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atScanner));
        QVERIFY(!fx.form->b_ping->isEnabled());
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.form->ScannerActive());
        const QString last = fx.form->info->lineAt(fx.form->info->lineCount() - 1);
        QCOMPARE(last, QString("SCANNER; Starting Quillomat! Scanner."));
        QCOMPARE(fx.stats()->topLevelItemCount(), 6);
        // The names resolve beside the window: the click has returned before their answers.
        QCOMPARE(fx.row(4)->text(2), s(lab::TargetName));
        QTRY_COMPARE(fx.row(4)->text(2), s(lab::TargetIp));
        // The unknown name shows the resolver's reason, in its row and in the log.
        QTRY_COMPARE(fx.row(3)->text(2), QString("no such name"));
        QVERIFY(lines().contains("SCANNER; Unknown Host: " + s(lab::UnknownName) + " (no such name)"));
        const QStringList addresses{s(lab::TargetIp), s(lab::TargetIp), s(lab::DropIp), "no such name",
                                    s(lab::TargetIp), s(lab::SubnetPrefix) + "7"};
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(fx.row(i)->text(2), addresses[i]);
            QCOMPARE(fx.row(i)->text(4), QString("START"));
            QCOMPARE(fx.row(i)->text(5), QString("START"));
            QVERIFY(!fx.lit(i));
        }
        QCOMPARE(fx.row(1)->text(3), QString("b same address"));
        // No pass before the first interval.
        QCOMPARE(requests, 0);

        // The first pass answers: the dropping host holds it for 5 s after that.
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(0) && fx.answered(1) && fx.answered(4) && fx.answered(5), 9000);
        const QString time = fx.form->TimeStampText("time");
        QVERIFY(fx.row(0)->text(4).size() == 8 && fx.row(0)->text(5).size() == 10);
        Q_UNUSED(time);
        // Never answered: unlit and "START". The unknown name is never pinged at all.
        QTRY_VERIFY_WITH_TIMEOUT(requests >= 5, 9000);
        QCOMPARE(fx.row(2)->text(4), QString("START"));
        QCOMPARE(fx.row(3)->text(4), QString("START"));
        QVERIFY(!fx.lit(2) && !fx.lit(3));

        // A later pass updates the time again.
        const QString firstDate = fx.row(5)->text(5);
        fx.form->clock = [] { return QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)); };
        QTRY_COMPARE_WITH_TIMEOUT(fx.row(5)->text(5), QString("02.03.2031"), 12000);
        QCOMPARE(fx.row(5)->text(4), QString("04:05:06"));
        QCOMPARE(fx.row(0)->text(5), QString("02.03.2031")); // same address: both rows change
        QCOMPARE(fx.row(1)->text(5), QString("02.03.2031"));
        QVERIFY(firstDate != "02.03.2031");
        QVERIFY(fx.errors.isEmpty());
    }

    void stopAndRestart()
    {
        startWith({{"t", s(lab::TargetIp)}, {"u", s(lab::SubnetPrefix) + "1"}, {"v", s(lab::SubnetPrefix) + "2"}});
        fx.select({"t", "u"});
        fx.form->pm_pingscannerClick();
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(0) && fx.answered(1), 6000);

        fx.form->b_stoptcpClick();
        QVERIFY(!fx.form->ScannerActive());
        QVERIFY(fx.form->b_ping->isEnabled());
        QCOMPARE(fx.form->info->lineAt(fx.form->info->lineCount() - 1), QString("SCANNER; Cancelled!"));
        QVERIFY(fx.form->timer_scanner->isActive()); // the timer goes on; its ticks do nothing
        const int count = requests;
        QSignalSpy ticks(fx.form->timer_scanner, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 6000);
        QCOMPARE(requests, count);
        QCOMPARE(fx.stats()->topLevelItemCount(), 2); // the rows stay

        // Started again: the list is rebuilt from the current selection, passes resume.
        fx.select({"v"});
        fx.form->pm_pingscannerClick();
        QCOMPARE(fx.stats()->topLevelItemCount(), 1);
        QCOMPARE(fx.row(0)->text(2), s(lab::SubnetPrefix) + "2");
        QCOMPARE(fx.row(0)->text(4), QString("START"));
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(0), 4500);
    }

    void nothingSelectedScansNothing()
    {
        startWith({{"t", s(lab::TargetIp)}});
        fx.pane()->clearSelection();
        fx.form->pm_pingscannerClick();
        QCOMPARE(fx.stats()->topLevelItemCount(), 0);
        QVERIFY(!fx.form->b_ping->isEnabled());
        QSignalSpy ticks(fx.form->timer_scanner, &QTimer::timeout);
        QVERIFY(ticks.wait(5000));
        QCOMPARE(requests, 0);
    }

    // Rows cleared while a pass waits: later passes find none of the scan's rows and send
    // nothing; a row added by someone else is not the scan's.
    void rowsClearedDuringAPass()
    {
        startWith({{"a", s(lab::DropIp)}, {"b", s(lab::TargetIp)}});
        fx.form->pm_pingscannerClick();
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(1), 5000);
        QCOMPARE(requests, 2); // both at once; the dropping host's is still out
        fx.stats()->clear();
        auto* other = new QTreeWidgetItem(fx.stats());
        other->setText(2, s(lab::TargetIp));
        QSignalSpy ticks(fx.form->timer_scanner, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(answers == 2 && ticks.size() >= 2, 12000);
        QCOMPARE(requests, 2);
        QCOMPARE(other->text(4), QString());
    }

    // A pass over a subnet whose upper half is silent: every row gets one request per pass,
    // all at once; the pass ends when the silent half has timed out, and only then does the
    // next begin. Each pass's rows: the answering half lit with that pass's time, the silent
    // half unlit with "START".
    void halfSilentSubnet()
    {
        QList<std::pair<QString, QString>> book;
        for (int i = 1; i <= 254; ++i)
            book.append({QStringLiteral("h%1").arg(i, 3, 10, QLatin1Char('0')),
                         s(lab::HalfSubnetPrefix) + QString::number(i)});
        startWith(book);
        fx.form->pm_pingscannerClick();
        QCOMPARE(fx.stats()->topLevelItemCount(), 254);

        for (int pass = 1; pass <= 2; ++pass) {
            const QDateTime stamp(QDate(2030, 1, pass), QTime(10 + pass, 0, 0));
            fx.form->clock = [stamp] { return stamp; };
            // Sent all at once: every request of the pass is out before the silent half has
            // timed out.
            QTRY_VERIFY_WITH_TIMEOUT(requests == 254 * pass, 5000);
            QVERIFY2(answers < 254 * pass, qPrintable(QString::number(answers)));
            QTRY_VERIFY_WITH_TIMEOUT(answers == 254 * pass, 5000 + 3000);
            QCOMPARE(requests, 254 * pass); // no pass began while this one ran
            for (int i = 0; i < 254; ++i) {
                const bool answering = i < lab::HalfSubnetAnswering;
                QCOMPARE(fx.row(i)->text(2), s(lab::HalfSubnetPrefix) + QString::number(i + 1));
                QCOMPARE(fx.lit(i), answering);
                QCOMPARE(fx.row(i)->text(4), answering ? stamp.toString("HH:mm:ss") : QString("START"));
                QCOMPARE(fx.row(i)->text(5), answering ? stamp.toString("MM.dd.yyyy") : QString("START"));
                // The scanner's own columns: sent, answered, available, last round trip.
                QCOMPARE(fx.row(i)->text(6), QString::number(pass));
                QCOMPARE(fx.row(i)->text(7), QString::number(answering ? pass : 0));
                QCOMPARE(fx.row(i)->text(8), answering ? QString("100%") : QString("0%"));
                QVERIFY2(answering ? QRegularExpression("^\\d+\\.\\d{3}$").match(fx.row(i)->text(9)).hasMatch()
                                   : fx.row(i)->text(9).isEmpty(),
                         qPrintable(fx.row(i)->text(9)));
                // One chart line per row, every pass counted: a round trip or a loss.
                const TRttChart::Series& line = fx.form->stats_chart->series(i);
                QCOMPARE(int(line.answered), answering ? pass : 0);
                QCOMPARE(int(line.lost), answering ? 0 : pass);
            }
        }
        QVERIFY(fx.form->stats_chart->isVisibleTo(fx.form.get()));
        QCOMPARE(fx.form->stats_chart->seriesCount(), 254);
        QCOMPARE(fx.form->stats_chart->series(0).name, QString("h001"));
        for (int c = 6; c < 10; ++c)
            QVERIFY(!fx.stats()->isColumnHidden(c));
        QVERIFY(fx.errors.isEmpty());
    }

    // Closing the window during a scan ends it at once: no wait for the requests still out.
    void closingDuringAPass_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::newRow("silent hosts") << s(lab::HalfSubnetPrefix) + "2"; // .200 .. .209
        QTest::newRow("answers arriving") << s(lab::SubnetPrefix) + "1"; // .100 .. .109
    }
    void closingDuringAPass()
    {
        QFETCH(QString, prefix);
        QList<std::pair<QString, QString>> book;
        for (int i = 0; i < 10; ++i)
            book.append({QStringLiteral("h%1").arg(i), prefix + QString::number(i).rightJustified(2, '0')});
        startWith(book);
        // A time-out so long that a close waiting for it can't be mistaken for a slow machine.
        fx.form->scanner->SetTimeout(120000);
        fx.form->pm_pingscannerClick();
        QTRY_VERIFY_WITH_TIMEOUT(requests == 10, 5000);
        QElapsedTimer t;
        t.start();
        fx.destroy();
        QVERIFY2(t.elapsed() < 60000, qPrintable(QString::number(t.elapsed())));
        QTest::qWait(100); // nothing of the scan may arrive anywhere now
    }

    // Ping, trace and scanner each end the one under way: the scanner started during a ping
    // or a trace, and a ping started during a scan. After the "ended" line only the new
    // command writes, the list is the new command's alone, and stop reaches it.
    void oneRunAtATime_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("scanner during a ping") << "ping";
        QTest::newRow("scanner during a trace") << "trace";
    }
    void oneRunAtATime()
    {
        QFETCH(QString, first);
        startWith({{"t", s(lab::TargetIp)}, {"u", s(lab::SubnetPrefix) + "9"}});
        const QString target = s(lab::TargetIp);
        fx.form->host->setText(target);
        fx.form->packets->setText("4000");
        auto queueScan = [this] {
            QMetaObject::invokeMethod(fx.form.get(), [this] { fx.form->pm_pingscannerClick(); }, Qt::QueuedConnection);
        };
        // The scanner's click is queued with the second answer: the third request goes out
        // with that answer, then the click is taken.
        auto sent = std::make_shared<int>(0);
        auto replies = std::make_shared<int>(0);
        TPing* component = first == "ping" ? fx.form->ping : fx.form->trace;
        component->SetOnEchoRequest([=, original = component->OnEchoRequest()](QObject* s) {
            ++*sent;
            if (original)
                original(s);
        });
        component->SetOnEchoReply([=, original = component->OnEchoReply()](QObject* s, int e) {
            if (++*replies == 2)
                queueScan();
            original(s, e);
        });
        (first == "ping" ? fx.form->b_ping : fx.form->b_trace)->click();
        const QString ended = first == "ping" ? "PING; Ping of " + target + " ended: a scanner was started"
                                              : "TRACE; Trace to " + target + " ended: a scanner was started";
        QTRY_VERIFY_WITH_TIMEOUT(lines().contains(ended), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(0) && fx.answered(1), 6000);
        QTest::qWait(300); // the earlier run, were it still going, would have written by now
        const QStringList all = lines();
        qsizetype at = all.indexOf(ended);
        if (first == "ping") { // the ended ping's closing figures: three sent, the third unanswered
            QVERIFY2(all.value(at + 1).startsWith("PING; 3 sent, 2 received, 33% lost; round trip "),
                     qPrintable(all.value(at + 1)));
            ++at;
        }
        QCOMPARE(all.value(at + 1), QString("SCANNER; Starting Quillomat! Scanner."));
        QCOMPARE(all.mid(at + 1).filter(first == "ping" ? "PING;" : "TRACE;"), QStringList{});
        QCOMPARE(*sent, 3);
        QCOMPARE(fx.stats()->topLevelItemCount(), 2); // the scanner's rows alone
        QCOMPARE(fx.row(0)->text(3), QString("t"));

        fx.form->b_stoptcp->click();
        QCOMPARE(lines().last(), QString("SCANNER; Cancelled!"));
        QVERIFY(!fx.form->ScannerActive());
        QVERIFY(fx.form->b_ping->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    void pingDuringAScan()
    {
        startWith({{"a", s(lab::TargetIp)}, {"b", s(lab::DropIp)}});
        fx.form->pm_pingscannerClick();
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(0), 5000);
        QCOMPARE(requests, 2); // the dropping host's request is out
        QVERIFY(!fx.form->b_ping->isEnabled()); // until something is typed
        const QString noPtr = s(lab::NoPtrIp);
        fx.form->host->setText(noPtr);
        fx.form->packets->setText("3");
        fx.form->b_ping->click();
        QCOMPARE(lines().mid(lines().size() - 2),
                 (QStringList{"SCANNER; Scanner ended: a ping was started", "PING; Attempting resolution of " + noPtr}));
        QVERIFY(!fx.form->ScannerActive());
        QVERIFY(fx.form->b_ping->isEnabled());
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atPing));
        QTRY_VERIFY_WITH_TIMEOUT(!fx.form->b_stoptcp->isEnabled(), 10000); // the ping's last answer
        QCOMPARE(fx.stats()->topLevelItemCount(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(fx.row(i)->text(2), noPtr);
        // The scan sends nothing more, and the request it had out never comes back.
        QSignalSpy ticks(fx.form->timer_scanner, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 3, 8000);
        QCOMPARE(requests, 2);
        QCOMPARE(answers, 1);
        QCOMPARE(lines().filter("SCANNER;").size(), 2);
    }

    // A stop while the rows' names are still being resolved stays a stop: no pass follows.
    void stopWhileNamesResolve()
    {
        startWith({{"a", s(lab::TargetName)}, {"b", s(lab::DropName)}, {"c", s(lab::TargetIp)}});
        fx.form->pm_pingscannerClick();
        fx.form->b_stoptcp->click(); // the lookups' answers can only come from the event loop
        QCOMPARE(lines().last(), QString("SCANNER; Cancelled!"));
        QVERIFY(!fx.form->ScannerActive());
        QVERIFY(fx.form->b_ping->isEnabled());
        QSignalSpy ticks(fx.form->timer_scanner, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.size() >= 2, 6000);
        QCOMPARE(requests, 0);
        QVERIFY(!fx.form->ScannerActive());
        QCOMPARE(fx.row(0)->text(2), s(lab::TargetName)); // its lookup was forgotten
        QCOMPARE(lines().last(), QString("SCANNER; Cancelled!"));
    }

    // A start refused for a bad option field changes nothing: the scan goes on with its list.
    void badFieldLeavesTheScanRunning_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("ping, TTL 0") << "ping" << "ttl" << "0"
                                     << "'0' is not a valid Time To Live: it must be a whole number from 1 to 255";
        QTest::newRow("ping, count in letters") << "ping" << "packets" << "five" << "'five' is not a valid integer value";
        QTest::newRow("trace, time-out 0")
            << "trace" << "timeout" << "0"
            << "'0' is not a valid Timeout: it must be a whole number of milliseconds from 1 to 2147483647";
    }
    void badFieldLeavesTheScanRunning()
    {
        QFETCH(QString, tool);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QString, error);
        startWith({{"a", s(lab::TargetIp)}, {"b", s(lab::DropIp)}});
        fx.form->pm_pingscannerClick();
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(0), 5000);
        const QStringList before = lines();
        fx.form->findChild<QLineEdit*>(field)->setText(value);
        fx.form->host->setText(s(lab::TargetIp));
        (tool == "ping" ? fx.form->b_ping : fx.form->b_trace)->click();
        QCOMPARE(fx.errors, QStringList{error});
        QCOMPARE(lines(), before);
        QVERIFY(fx.form->ScannerActive());
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atScanner));
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QCOMPARE(fx.stats()->topLevelItemCount(), 2);
        QCOMPARE(fx.row(1)->text(3), QString("b"));
        // And it goes on: a further pass is sent.
        const int sent = requests;
        QTRY_VERIFY_WITH_TIMEOUT(requests > sent, 8000);
        fx.form->b_stoptcp->click();
        QCOMPARE(lines().last(), QString("SCANNER; Cancelled!"));
    }

    // Standard hosts double-clicked together are pinged one after another in the pane's order,
    // each once the one before has ended; a stop ends the queue with the ping under way.
    void doubleClickPingsOneAfterAnother_data()
    {
        QTest::addColumn<bool>("stop");
        QTest::newRow("to the end") << false;
        QTest::newRow("stopped in the first") << true;
    }
    void doubleClickPingsOneAfterAnother()
    {
        QFETCH(bool, stop);
        fx.freshStore();
        const QString first = s(lab::TargetIp), second = s(lab::NoPtrIp), third = s(lab::V6TargetIp);
        fx.put("a", "0", first);
        fx.put("b", "0", second);
        fx.put("c", "0", third);
        fx.create();
        fx.load();
        fx.pane()->selectAll();
        fx.form->packets->setText("2");
        const qsizetype start = lines().size();
        if (stop) {
            // The stop as soon as the first answer of the first host is in.
            const TICMPReply original = fx.form->ping->OnEchoReply();
            fx.form->ping->SetOnEchoReply([this, original, once = std::make_shared<bool>(false)](QObject* sender, int e) {
                original(sender, e);
                if (!std::exchange(*once, true))
                    QMetaObject::invokeMethod(fx.form.get(), [this] { fx.form->b_stoptcp->click(); }, Qt::QueuedConnection);
            });
        }
        fx.form->hostsDblClick();
        QCOMPARE(fx.form->host->text(), first);
        if (stop) {
            QTRY_VERIFY_WITH_TIMEOUT(lines().contains("PING; Cancelled!"), 10000);
            QTest::qWait(300); // nothing of the others follows
            const QStringList run = lines().mid(start);
            QCOMPARE(run.filter("PING; Attempting resolution of "), QStringList{"PING; Attempting resolution of " + first});
            QVERIFY(!fx.form->b_stoptcp->isEnabled());
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(lines().mid(start).filter(QRegularExpression("^PING; \\d+ sent")).size() == 3, 20000);
        const QStringList run = lines().mid(start);
        // Each host's lines are whole and in pane order: its start, its packets, its figures.
        QCOMPARE(run.filter("PING; Attempting resolution of "),
                 (QStringList{"PING; Attempting resolution of " + first, "PING; Attempting resolution of " + second,
                              "PING; Attempting resolution of " + third}));
        for (const QString& address : {first, second, third}) {
            const qsizetype at = run.indexOf("PING; Attempting resolution of " + address);
            QVERIFY(run.value(at + 6).startsWith("PING; 2 sent, 2 received"));
            QVERIFY2(run.mid(at + 1, 5).filter("Attempting").isEmpty(), qPrintable(run.join('\n')));
        }
        QCOMPARE(lines().filter("ended: a new ping was started"), QStringList{});
        QCOMPARE(fx.stats()->topLevelItemCount(), 2); // the last host's rows
        QCOMPARE(fx.row(0)->text(2), third);
        QVERIFY(fx.errors.isEmpty());
    }

    // A host that answers, falls silent (its address taken away in its namespace) and answers
    // again: its row follows every pass, the lamp dark and no last round trip while it is silent.
    void rowFollowsEveryPass()
    {
        const QString host = s(lab::MultiIps[1]);
        const QStringList address{"-n", s(lab::TargetNs), "addr", "%1", host + "/24", "dev", "t-r"};
        const auto ip = [&](const char* verb) {
            QStringList args = address;
            args[3] = verb;
            return QProcess::execute("ip", args);
        };
        // The address comes back whatever happens to the test.
        struct Restore {
            std::function<int(const char*)> ip;
            ~Restore() { ip("add"); }
        } restore{ip};

        startWith({{"h", host}});
        fx.form->scanner->SetTimeout(800);
        fx.form->timer_scanner->setInterval(1000); // far apart enough that each pass is looked at alone
        fx.form->pm_pingscannerClick();
        struct Pass {
            const char* before; // what the test does before the pass: "", "del" or "add"
            bool lit;
            int sent, answered;
            QString available;
        };
        const Pass passes[] = {{"", true, 1, 1, "100%"},  {"del", false, 2, 1, "50%"}, {"", false, 3, 1, "33%"},
                               {"add", true, 4, 2, "50%"}, {"", true, 5, 3, "60%"}};
        int pass = 0;
        for (const Pass& p : passes) {
            if (*p.before)
                QCOMPARE(ip(p.before), 0);
            ++pass;
            QTRY_VERIFY_WITH_TIMEOUT(answers >= pass, 10000);
            const QString last = fx.row(0)->text(9);
            QVERIFY2(fx.lit(0) == p.lit, qPrintable(QStringLiteral("pass %1").arg(pass)));
            QVERIFY2(p.lit ? QRegularExpression("^\\d+\\.\\d{3}$").match(last).hasMatch() : last.isEmpty(),
                     qPrintable(QStringLiteral("pass %1: last '%2'").arg(pass).arg(last)));
            QCOMPARE(fx.row(0)->text(6), QString::number(p.sent));
            QCOMPARE(fx.row(0)->text(7), QString::number(p.answered));
            QCOMPARE(fx.row(0)->text(8), p.available);
        }
        fx.form->b_stoptcp->click();
        QVERIFY(fx.errors.isEmpty());
    }
};

QTEST_MAIN(TestScannerLab)
#include "test_scanner_lab.moc"
