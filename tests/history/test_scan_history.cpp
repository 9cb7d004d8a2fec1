// The scanner's history: passes written in batches off the caller's thread and read back (also
// by a later instance, as after a restart), pruned by age, and a database that can't be
// written said once while recording goes on without it.
#include "history/scan_history.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using history::PassRecord;
using history::Sample;
using history::ScanHistory;

namespace {
const QDateTime T0 = QDateTime(QDate(2026, 12, 1), QTime(12, 0), Qt::UTC);

PassRecord pass(const QDateTime& at, std::vector<history::PassSample> samples)
{
    return PassRecord{at.toMSecsSinceEpoch(), std::move(samples)};
}

std::vector<Sample> readBack(ScanHistory& h, const QString& address, const QDateTime& from, const QDateTime& to)
{
    std::vector<Sample> got;
    bool answered = false;
    QObject requester;
    h.read(&requester, address, from, to, [&](std::vector<Sample> s) {
        got = std::move(s);
        answered = true;
    });
    if (!QTest::qWaitFor([&] { return answered; }, 10000))
        qWarning("no answer from the history");
    return got;
}
} // namespace

class TestScanHistory : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    // Two hosts over three passes: each host's samples in time order, a lost request without
    // a round trip, and the time span honoured at both ends; all of it again from a new
    // instance over the same file.
    void writtenAndReadAfterRestart()
    {
        const QString path = dir.filePath("a/scan-history.sqlite"); // the folder is made
        {
            ScanHistory h(path);
            h.setClock([] { return T0; });
            h.record(pass(T0, {{"10.0.0.1", true, 1500}, {"2001:db8::1", false, 0}}));
            h.record(pass(T0.addSecs(2), {{"10.0.0.1", false, 0}, {"2001:db8::1", true, 250}}));
            h.record(pass(T0.addSecs(4), {{"10.0.0.1", true, 900}}));
        } // the writes queued are finished as it goes
        ScanHistory h(path);
        const auto a = readBack(h, "10.0.0.1", T0, T0.addSecs(4));
        QCOMPARE(a.size(), std::size_t(3));
        QCOMPARE(a[0].timeMs, T0.toMSecsSinceEpoch());
        QVERIFY(a[0].answered);
        QCOMPARE(a[0].rttUs, 1500);
        QVERIFY(!a[1].answered);
        QCOMPARE(a[1].rttUs, 0);
        QCOMPARE(a[2].rttUs, 900);
        const auto b = readBack(h, "2001:db8::1", T0.addSecs(1), T0.addSecs(3));
        QCOMPARE(b.size(), std::size_t(1));
        QCOMPARE(b[0].timeMs, T0.addSecs(2).toMSecsSinceEpoch());
        QCOMPARE(b[0].rttUs, 250);
        QVERIFY(readBack(h, "10.9.9.9", T0, T0.addDays(1)).empty());
        QVERIFY(readBack(h, "10.0.0.1", T0.addSecs(5), T0.addDays(1)).empty());
    }

    // Samples older than the days kept go at the next hourly pruning; newer ones stay.
    void prunedByAge_data()
    {
        QTest::addColumn<int>("keepDays");
        QTest::addColumn<int>("laterDays"); // when the second pass comes
        QTest::addColumn<int>("kept");      // samples left of the first pass
        QTest::newRow("7 days, 8 later: pruned") << 7 << 8 << 0;
        QTest::newRow("7 days, 6 later: kept") << 7 << 6 << 1;
        QTest::newRow("1 day, 2 later: pruned") << 1 << 2 << 0;
        QTest::newRow("30 days, 8 later: kept") << 30 << 8 << 1;
    }
    void prunedByAge()
    {
        QFETCH(int, keepDays);
        QFETCH(int, laterDays);
        QFETCH(int, kept);
        const QString path = dir.filePath(QStringLiteral("prune-%1-%2.sqlite").arg(keepDays).arg(laterDays));
        QDateTime now = T0;
        ScanHistory h(path);
        h.setKeepDays(keepDays);
        h.setClock([&now] { return now; });
        h.record(pass(T0, {{"10.0.0.1", true, 100}}));
        QTRY_COMPARE(h.pending(), 0);
        now = T0.addDays(laterDays);
        h.record(pass(now, {{"10.0.0.1", true, 200}}));
        const auto all = readBack(h, "10.0.0.1", T0.addDays(-1), now);
        QCOMPARE(int(all.size()), kept + 1);
        QCOMPARE(all.back().rttUs, 200);
    }

    // A file that can't be made: one line saying so and why, however many passes follow;
    // reading answers with nothing.
    void unwritableSaidOnce()
    {
        QFile blocker(dir.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ScanHistory h(dir.filePath("not-a-folder/scan-history.sqlite"));
        QSignalSpy lines(&h, &ScanHistory::logLine);
        for (int i = 0; i < 5; ++i) {
            h.record(pass(T0.addSecs(2 * i), {{"10.0.0.1", true, 100}}));
            QTRY_COMPARE(h.pending(), 0);
        }
        QCOMPARE(lines.size(), 1);
        const QString line = lines[0][0].toString();
        QVERIFY2(line.startsWith("SCANNER; The history can't be written (") && line.contains("not-a-folder") &&
                     line.endsWith("; the scan goes on without it"),
                 qPrintable(line));
        QVERIFY(readBack(h, "10.0.0.1", T0, T0.addDays(1)).empty());
        QCOMPARE(lines.size(), 1);
    }
};

QTEST_GUILESS_MAIN(TestScanHistory)
#include "test_scan_history.moc"
