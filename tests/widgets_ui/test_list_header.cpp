// The list header that keeps its measure: the same height as Qt's own header, taken once for
// a list that is emptied and laid out again and again, and taken anew when the font or the
// labels change.
#include "platform/widgets/list_header.h"

#include <QApplication>
#include <QProxyStyle>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// Counts how often the header's sections are measured.
class MeasureCounter : public QProxyStyle {
public:
    int measures = 0;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override
    {
        if (type == CT_HeaderSection)
            ++const_cast<MeasureCounter*>(this)->measures;
        return QProxyStyle::sizeFromContents(type, option, size, widget);
    }
};

// A list as the statistics list is made, with either header.
std::unique_ptr<QTreeWidget> makeList(bool ours)
{
    auto list = std::make_unique<QTreeWidget>();
    if (ours)
        list->setHeader(new TListHeader(list.get()));
    list->setColumnCount(6);
    list->setHeaderLabels({"?", "#", "IP Address", "Hostname", "Time (ms)", "Percent"});
    list->setRootIsDecorated(false);
    list->resize(400, 200);
    return list;
}

// Qt's header and ours on two lists made alike, shown.
struct Shown {
    std::unique_ptr<QTreeWidget> theirs = makeList(false);
    std::unique_ptr<QTreeWidget> ours = makeList(true);
    bool show()
    {
        theirs->show();
        ours->show();
        return QTest::qWaitForWindowExposed(theirs.get()) && QTest::qWaitForWindowExposed(ours.get());
    }
};

void fill(QTreeWidget& list, int rows)
{
    for (int i = 0; i < rows; ++i)
        new QTreeWidgetItem(&list, {"", QString::number(i), "10.201.20.2", "target.qm.test", "1", "100"});
}

} // namespace

class TestListHeader : public QObject {
    Q_OBJECT
private slots:
    void sameHeightAsQtsHeader()
    {
        Shown lists;
        QVERIFY(lists.show());
        const auto& [theirs, ours] = lists;
        QCOMPARE(ours->header()->sizeHint().height(), theirs->header()->sizeHint().height());
        QCOMPARE(ours->header()->height(), theirs->header()->height());
        QCOMPARE(ours->viewport()->geometry(), theirs->viewport()->geometry());
    }

    // Emptied, filled and laid out again, as at every ping and trace: Qt's header measures its
    // labels each time; ours did so once, before.
    void measuredOnceForAListEmptiedAgainAndAgain()
    {
        for (const bool ours : {false, true}) {
            MeasureCounter style;
            const auto list = makeList(ours);
            list->setStyle(&style);
            list->header()->setStyle(&style);
            list->show();
            QVERIFY(QTest::qWaitForWindowExposed(list.get()));
            (void)list->header()->sizeHint();
            style.measures = 0;
            for (int i = 0; i < 5; ++i) {
                list->clear();
                list->doItemsLayout();
                fill(*list, 12);
                QCoreApplication::processEvents();
            }
            if (ours)
                QCOMPARE(style.measures, 0);
            else
                QVERIFY2(style.measures >= 5, "Qt's header measured less often than thought: the list "
                                              "header may no longer be needed");
            list->setStyle(nullptr);
            list->header()->setStyle(nullptr);
        }
    }

    // A larger font or a label of two lines makes the header taller, as Qt's would be.
    void measuredAnewWhenTheFontOrTheLabelsChange()
    {
        Shown lists;
        QVERIFY(lists.show());
        const auto& [theirs, ours] = lists;
        const int before = ours->header()->height();

        QFont big = ours->font();
        big.setPointSize(big.pointSize() * 2);
        theirs->header()->setFont(big);
        ours->header()->setFont(big);
        QTRY_VERIFY(theirs->header()->height() > before); // Qt's own, laid out again
        QTRY_COMPARE(ours->header()->height(), theirs->header()->height());

        theirs->header()->setFont(QFont());
        ours->header()->setFont(QFont());
        QTRY_COMPARE(theirs->header()->height(), before);
        QTRY_COMPARE(ours->header()->height(), before);
        theirs->headerItem()->setText(3, "Host\nname");
        ours->headerItem()->setText(3, "Host\nname");
        QTRY_VERIFY(theirs->header()->height() > before);
        QTRY_COMPARE(ours->header()->height(), theirs->header()->height());
        QCOMPARE(ours->viewport()->geometry(), theirs->viewport()->geometry());
    }
};

QTEST_MAIN(TestListHeader)
#include "test_list_header.moc"
