// The list's address column widens to the longest address listed, without measuring every
// address whole: whatever was listed is shown in full, the column never narrows, and a list
// under another font is measured anew.
#include <QtTest>

#include "app/window_runs.h"
#include "commands/run_io.h"

#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

namespace {
bool shownInFull(const QTreeWidget& list, const QString& text)
{
    const int margins = 2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
    const int room = list.header()->sectionSize(commands::colAddress) - margins;
    return list.fontMetrics().elidedText(text, Qt::ElideRight, room) == text;
}

struct List {
    QTreeWidget widget;
    TAddressFit fit{&widget};
    List()
    {
        widget.setColumnCount(commands::columnCountWithScanner);
        widget.header()->resizeSection(commands::colAddress, 100);
    }
    int width() const { return widget.header()->sectionSize(commands::colAddress); }
};
} // namespace

class TestAddressFit : public QObject {
    Q_OBJECT

private slots:
    void everyAddressShownInFull_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("widens"); // 1 yes, 0 no, -1 as the font has it
        QTest::newRow("short IPv4 fits the column as it is") << QStringList{"10.0.0.1", "192.0.2.7"} << 0;
        // Digits of unequal widths in a proportional font: the widest must not be taken for the narrowest.
        QTest::newRow("IPv4 of wide and narrow digits")
            << QStringList{"10.201.111.111", "10.201.188.188", "10.210.255.254", "10.211.188.188", "10.201.1.1"}
            << -1;
        QTest::newRow("IPv6 widens it") << QStringList{"10.0.0.1", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"} << 1;
        QTest::newRow("longest first, shorter after")
            << QStringList{"fd00:abcd:abcd:abcd:abcd:abcd:abcd:abcd", "fd00::1", "10.0.0.1"} << 1;
        // Beyond the table of single advances (a reason in the row's language): measured whole.
        QTest::newRow("text beyond ASCII")
            << QStringList{"Keine Verbindung möglich – Zeitüberschreitung", "10.0.0.1"} << 1;
        QTest::newRow("an empty text changes nothing") << QStringList{"", "10.0.0.1"} << 0;
    }
    void everyAddressShownInFull()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, widens);
        List list;
        int previous = list.width();
        for (const QString& a : addresses) {
            list.fit.fit(a);
            QVERIFY2(list.width() >= previous, qPrintable(a)); // never narrows
            previous = list.width();
        }
        for (const QString& a : addresses)
            QVERIFY2(shownInFull(list.widget, a), qPrintable(a));
        if (widens >= 0)
            QCOMPARE(list.width() > 100, widens == 1);
    }

    // The advances are the font's: a list under a larger font, reset as a new list is, fits
    // its addresses anew (the old font's table would leave them cut).
    void newFontMeasuredAnew()
    {
        List list;
        const QString address = QStringLiteral("2001:db8::abcd:1234");
        list.fit.fit(address);
        QVERIFY(shownInFull(list.widget, address));
        QFont larger = list.widget.font();
        larger.setPointSizeF(larger.pointSizeF() * 3);
        list.widget.setFont(larger);
        list.fit.reset();
        list.fit.fit(address);
        QVERIFY(shownInFull(list.widget, address));
    }
};

QTEST_MAIN(TestAddressFit)
#include "test_address_fit.moc"
