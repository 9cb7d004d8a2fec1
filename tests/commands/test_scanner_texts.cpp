// How the scanner words how long a host was down: the two largest units that are not zero.
#include "commands/scanner_run.h"

#include <QTest>

class TestScannerTexts : public QObject {
    Q_OBJECT
private slots:
    void durations_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << "0 s";
        QTest::newRow("a clock set back") << qint64(-5) << "0 s";
        QTest::newRow("seconds") << qint64(59) << "59 s";
        QTest::newRow("a whole minute") << qint64(60) << "1 min";
        QTest::newRow("minute and seconds") << qint64(65) << "1 min 5 s";
        QTest::newRow("hours drop the seconds") << qint64(3600 + 120 + 7) << "1 h 2 min";
        QTest::newRow("a whole hour") << qint64(3600 + 7) << "1 h";
        QTest::newRow("days and hours") << qint64(2 * 86400 + 5 * 3600 + 59) << "2 d 5 h";
        QTest::newRow("a whole day") << qint64(86400 + 3599) << "1 d";
    }
    void durations()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(commands::ScannerRun::durationText(seconds), text);
    }
};

QTEST_GUILESS_MAIN(TestScannerTexts)
#include "test_scanner_texts.moc"
