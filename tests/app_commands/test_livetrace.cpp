// The live trace in the real main window against the lab's router chain: its menu items, its
// columns and rows as answers come, the stop with one line per hop, and the list handed back
// to a ping with the ordinary columns.
#include "commands_fixture.h"
#include "platform/widgets/rtt_chart.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QTemporaryDir>

namespace {
const QString Target = q(lab::TargetIp);
} // namespace

class TestLiveTraceWindow : public QObject {
    Q_OBJECT
    CommandsFixture fx;

    QStringList headers() const
    {
        QStringList out;
        for (int c = 0; c < fx.form->stats->columnCount(); ++c)
            if (!fx.form->stats->isColumnHidden(c))
                out << fx.form->stats->headerItem()->text(c);
        return out;
    }

private slots:
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void runsFromBothMenusAndStops_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("Tools menu") << "mm_livetrace";
        QTest::newRow("trace button's drop-down") << "pm_livetrace";
    }
    void runsFromBothMenusAndStops()
    {
        QFETCH(QString, item);
        auto* action = fx.form->findChild<QAction*>(item);
        QVERIFY(action);
        QCOMPARE(action->text().remove('&'), QStringLiteral("Live Trace"));
        fx.form->host->setText(Target);
        action->trigger();
        // Every hop listed once the target has answered, its figures filled in as rounds go.
        QTRY_COMPARE_WITH_TIMEOUT(fx.rowCount(), lab::TargetHops, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(fx.form->stats->topLevelItem(lab::TargetHops - 1)->text(5).toInt() >= 2, 20000);
        QCOMPARE(headers(), (QStringList{"?", "#", "IP Address", "Hostname", "Loss %", "Sent", "Received", "Last",
                                        "Average", "Best", "Worst", "Std dev", "Jitter"}));
        for (int i = 0; i < lab::RouterCount; ++i)
            QCOMPARE(fx.form->stats->topLevelItem(i)->text(2), q(lab::RouterIps[std::size_t(i)]));
        const QTreeWidgetItem* last = fx.form->stats->topLevelItem(lab::TargetHops - 1);
        QCOMPARE(last->text(2), Target);
        QCOMPARE(last->text(4), QStringLiteral("0.0"));
        QVERIFY(QRegularExpression("^\\d+\\.\\d{3}$").match(last->text(8)).hasMatch());
        QVERIFY(fx.form->b_stoptcp->isEnabled());

        // The chart: every hop with a sample while none is selected, else the selected ones.
        auto* chart = fx.form->findChild<TRttChart*>("stats_chart");
        QVERIFY(chart && chart->isVisible());
        const auto shownSeries = [chart] {
            QList<int> shown;
            for (int i = 0; i < chart->seriesCount(); ++i)
                if (chart->series(i).shown)
                    shown << i + 1;
            return shown;
        };
        QList<int> allHops;
        for (int hop = 1; hop <= lab::TargetHops; ++hop)
            allHops << hop;
        QCOMPARE(shownSeries(), allHops);
        fx.form->stats->topLevelItem(2)->setSelected(true);
        fx.form->stats->topLevelItem(6)->setSelected(true);
        QCOMPARE(shownSeries(), (QList<int>{3, 7}));
        fx.form->stats->clearSelection();
        QCOMPARE(shownSeries(), allHops);

        fx.form->b_stoptcp->click();
        const QStringList lines = fx.lines();
        const qsizetype cancelled = lines.indexOf("TRACE; Cancelled!");
        QVERIFY2(cancelled >= 0, qPrintable(lines.join('\n')));
        QCOMPARE(lines.size() - cancelled - 1, qsizetype(lab::TargetHops));
        QVERIFY(lines.last().startsWith("TRACE; Hop #10: " + Target + "/"));
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        // Nothing more of it after the stop.
        const QString sent = last->text(5);
        QTest::qWait(1500);
        QCOMPARE(fx.lines().size(), lines.size());
        QCOMPARE(fx.form->stats->topLevelItem(lab::TargetHops - 1)->text(5), sent);

        // The JSON export: a row per hop in the columns shown, and the rounds' samples.
        QTemporaryDir dir;
        const QString file = dir.filePath("live.json");
        fx.form->exportTo(file, {});
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(file) && fx.form->mm_export->isEnabled(), 10000);
        QFile json(file);
        QVERIFY(json.open(QIODevice::ReadOnly));
        const QJsonObject doc = QJsonDocument::fromJson(json.readAll()).object();
        QCOMPARE(doc.value("command").toString(), QStringLiteral("live trace"));
        QCOMPARE(doc.value("columns").toArray().size(), 13 + 1); // and "Answered"
        const QJsonArray rows = doc.value("rows").toArray();
        QCOMPARE(rows.size(), lab::TargetHops);
        QCOMPARE(rows.last().toArray().at(2).toString(), Target);
        const QJsonArray rounds = doc.value("rounds").toArray();
        // Hop 1 is probed in every round; a round the stop cut short has no samples.
        const int hop1Sent = fx.form->stats->topLevelItem(0)->text(5).toInt();
        QVERIFY2(rounds.size() == hop1Sent || rounds.size() == hop1Sent - 1, qPrintable(QString::number(hop1Sent)));
        QVERIFY(rounds.size() >= 2);
        const QJsonArray lastRound = rounds.last().toObject().value("rtt_ms").toArray();
        QCOMPARE(lastRound.size(), lab::TargetHops);
        QVERIFY(lastRound.last().isDouble());

        // The hops as text: the report's table, a line of titles and a line per hop, with the
        // figures the list shows (the run is stopped, so they hold still).
        const QString text = dir.filePath("hops.txt");
        fx.form->exportTo(text, QStringLiteral("Live trace hops as text (*.txt)"));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(text) && fx.form->mm_export->isEnabled(), 10000);
        QFile hopsFile(text);
        QVERIFY(hopsFile.open(QIODevice::ReadOnly));
        const QStringList table = QString::fromUtf8(hopsFile.readAll()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(table.size(), lab::TargetHops + 1);
        QVERIFY2(table.first().startsWith("#") && table.first().contains("Loss %"), qPrintable(table.first()));
        const QStringList lastHop = table.last().split(' ', Qt::SkipEmptyParts);
        QCOMPARE(lastHop.value(0), QString::number(lab::TargetHops));
        QCOMPARE(lastHop.value(1), Target);
        QVERIFY2(lastHop.contains(fx.form->stats->topLevelItem(lab::TargetHops - 1)->text(5)), qPrintable(table.last()));

        // A ping takes the list with its own six columns.
        fx.run(fx.form->b_ping, Target);
        QTRY_VERIFY_WITH_TIMEOUT(fx.rowCount() >= 1, 10000);
        QCOMPARE(headers(), (QStringList{"?", "#", "IP Address", "Hostname", "Time (ms)", "Percent"}));
    }

    // A ping under way is ended by a live trace, which then has the list.
    void endsAnotherRunOnTheList()
    {
        fx.run(fx.form->b_ping, Target);
        fx.form->mm_livetrace->trigger();
        QVERIFY(fx.lines().contains(QStringLiteral("PING; Ping of %1 ended: a live trace was started").arg(Target)));
        QTRY_COMPARE_WITH_TIMEOUT(fx.rowCount(), lab::TargetHops, 20000);
        fx.form->b_stoptcp->click();
    }
};

QTEST_MAIN(TestLiveTraceWindow)
#include "test_livetrace.moc"
