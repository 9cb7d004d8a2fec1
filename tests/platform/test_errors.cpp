#include <QtTest>

#include "platform/errors.h"
#include "platform/guard.h"

#include <limits>

using platform::StrToInt;

class TestErrors : public QObject {
    Q_OBJECT
private slots:
    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "5" << true << 5;
        QTest::newRow("leading blanks") << "  64" << true << 64;
        QTest::newRow("sign") << "-12" << true << -12;
        QTest::newRow("plus") << "+7" << true << 7;
        QTest::newRow("hex dollar") << "$1F" << true << 31;
        QTest::newRow("hex 0x") << "0x10" << true << 16;
        QTest::newRow("all bits hex") << "$FFFFFFFF" << true << -1;
        QTest::newRow("max") << "2147483647" << true << 2147483647;
        QTest::newRow("min") << "-2147483648" << true << int(-2147483647 - 1);
        QTest::newRow("overflow") << "2147483648" << false << 0;
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("blank") << "   " << false << 0;
        QTest::newRow("trailing blank") << "5 " << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        QTest::newRow("decimal point") << "5.0" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("hex only") << "$" << false << 0;
        QTest::newRow("huge") << "99999999999999999999999" << false << 0;
        // The edges of int in both notations, and one beyond each.
        const int intMin = std::numeric_limits<int>::min();
        const int intMax = std::numeric_limits<int>::max();
        QTest::newRow("max with plus") << "+2147483647" << true << intMax;
        QTest::newRow("max plus one with plus") << "+2147483648" << false << 0;
        QTest::newRow("min minus one") << "-2147483649" << false << 0;
        QTest::newRow("hex max") << "$7FFFFFFF" << true << intMax;
        QTest::newRow("0x max") << "0x7fffffff" << true << intMax;
        QTest::newRow("hex pattern of min") << "$80000000" << true << intMin;
        QTest::newRow("negative hex min") << "-$80000000" << true << intMin;
        QTest::newRow("negative 0x min") << "-0x80000000" << true << intMin;
        QTest::newRow("negative 0X min, leading blanks") << "  -0X80000000" << true << intMin;
        QTest::newRow("negative hex beyond min") << "-$80000001" << false << 0;
        QTest::newRow("negative 0x beyond min") << "-0x80000001" << false << 0;
        QTest::newRow("negative all bits") << "-$FFFFFFFF" << false << 0;
        QTest::newRow("plus hex beyond max") << "+$80000000" << false << 0;
        QTest::newRow("negative hex one") << "-$1" << true << -1;
        QTest::newRow("hex 33 bits") << "$100000000" << false << 0;
        QTest::newRow("0x 33 bits") << "0x100000000" << false << 0;
        QTest::newRow("hex leading zeros") << "$000000000001" << true << 1;
        // Signs and prefixes with nothing behind them, and blanks where none may stand.
        QTest::newRow("sign and hex only") << "-$" << false << 0;
        QTest::newRow("0x only") << "0x" << false << 0;
        QTest::newRow("two signs") << "--5" << false << 0;
        QTest::newRow("blank after sign") << "- 5" << false << 0;
        QTest::newRow("blank after dollar") << "$ 5" << false << 0;
        QTest::newRow("blank inside") << "1 2" << false << 0;
        QTest::newRow("tab before") << "\t5" << false << 0;
        QTest::newRow("hex digit in decimal") << "1F" << false << 0;
        QTest::newRow("sign after dollar") << "$-1" << false << 0;
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        const std::string s = text.toStdString();
        if (valid) {
            QCOMPARE(StrToInt(s), value);
        } else {
            try {
                StrToInt(s);
                QFAIL("no exception");
            } catch (const platform::EConvertError& e) {
                QCOMPARE(QString::fromStdString(e.what()), QStringLiteral("'%1' is not a valid integer value").arg(text));
            }
        }
    }

    void guardReportsAndGoesOn()
    {
        std::vector<std::string> seen;
        auto previous = platform::setErrorReporter([&](const std::string& m) { seen.push_back(m); });
        bool after = false;
        auto handler = platform::guard([&](int n) {
            if (n == 1)
                throw platform::Exception("boom");
            after = true;
        });
        handler(1);
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(seen.front(), std::string("boom"));
        QVERIFY(!after);
        handler(2);
        QVERIFY(after);
        QCOMPARE(seen.size(), std::size_t(1));
        platform::setErrorReporter(std::move(previous));
    }
};

QTEST_GUILESS_MAIN(TestErrors)
#include "test_errors.moc"
