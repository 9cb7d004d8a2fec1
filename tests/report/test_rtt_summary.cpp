#include <QtTest>

#include "report/rtt_summary.h"

#include <locale>
#include <vector>

class TestRttSummary : public QObject {
    Q_OBJECT
private slots:
    void figures_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<QList<qint64>>("rtts");
        QTest::addColumn<QString>("text");
        QTest::newRow("four of five") << qint64(5) << QList<qint64>{41, 45, 52, 71}
                                      << "5 sent, 4 received, 20% lost; round trip min/avg/max/mdev = "
                                         "0.041/0.052/0.071/0.012 ms";
        QTest::newRow("one answer") << qint64(1) << QList<qint64>{1500}
                                    << "1 sent, 1 received, 0% lost; round trip min/avg/max/mdev = "
                                       "1.500/1.500/1.500/0.000 ms";
        QTest::newRow("none answered") << qint64(3) << QList<qint64>{} << "3 sent, 0 received, 100% lost";
        QTest::newRow("nothing sent") << qint64(0) << QList<qint64>{} << "0 sent, 0 received, 0% lost";
        QTest::newRow("lost rounds down") << qint64(3) << QList<qint64>{1000, 3000}
                                          << "3 sent, 2 received, 33% lost; round trip min/avg/max/mdev = "
                                             "1.000/2.000/3.000/1.000 ms";
        QTest::newRow("seconds") << qint64(2) << QList<qint64>{4999000, 5001000}
                                 << "2 sent, 2 received, 0% lost; round trip min/avg/max/mdev = "
                                    "4999.000/5000.000/5001.000/1.000 ms";
        QTest::newRow("negative clock step counts as 0") << qint64(2) << QList<qint64>{-5, 10}
                                                         << "2 sent, 2 received, 0% lost; round trip "
                                                            "min/avg/max/mdev = 0.000/0.005/0.010/0.005 ms";
    }
    void figures()
    {
        QFETCH(qint64, sent);
        QFETCH(QList<qint64>, rtts);
        QFETCH(QString, text);
        const std::vector<std::int64_t> v(rtts.begin(), rtts.end());
        QCOMPARE(report::summaryText(report::summarize(sent, v)), text);
    }

    // A comma-decimal locale changes nothing in the text.
    void localeDoesNotChangeTheSeparator()
    {
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const std::vector<std::int64_t> v{1234};
        const QString text = report::summaryText(report::summarize(1, v));
        QLocale::setDefault(before);
        QVERIFY2(text.endsWith("1.234/1.234/1.234/0.000 ms"), qPrintable(text));
    }

    void manyAnswersStayExact()
    {
        std::vector<std::int64_t> v(1000000, 250);
        v.back() = 1250;
        const auto s = report::summarize(1000000, v);
        QCOMPARE(s.minUs, 250.0);
        QCOMPARE(s.maxUs, 1250.0);
        QVERIFY(qAbs(s.avgUs - 250.001) < 1e-9);
        QVERIFY(s.mdevUs > 0.99 && s.mdevUs < 1.01);
    }
};

QTEST_GUILESS_MAIN(TestRttSummary)
#include "test_rtt_summary.moc"
