// The log's line store at the edges of its blocks: lines that fill a block exactly, lines
// larger than a block, empty lines where a block is full, and the index crossing its blocks.
#include "platform/widgets/log_text.h"

#include <QTest>

#include <string>

namespace {

constexpr qsizetype kBlock = qsizetype(2) << 20;

std::string asString(std::string_view v)
{
    return std::string(v);
}

} // namespace

class TestLogText : public QObject {
    Q_OBJECT
private slots:
    void blockEdges_data();
    void blockEdges();
    void indexCrossesBlocks();
    void nonAscii();
};

void TestLogText::blockEdges_data()
{
    QTest::addColumn<QList<qsizetype>>("sizes");   // lengths of ASCII lines, in order

    QTest::newRow("first line fills the block") << QList<qsizetype>{kBlock, 5, 0, 7};
    QTest::newRow("second line ends the block") << QList<qsizetype>{1000, kBlock - 1000, 3};
    QTest::newRow("empty lines at a full block") << QList<qsizetype>{kBlock, 0, 0, 4, 0};
    QTest::newRow("one byte too many") << QList<qsizetype>{1000, kBlock - 999, 2};
    QTest::newRow("larger than a block") << QList<qsizetype>{10, 3 * kBlock + 17, 12, 0};
    QTest::newRow("only empty lines") << QList<qsizetype>{0, 0, 0};
}

void TestLogText::blockEdges()
{
    QFETCH(QList<qsizetype>, sizes);
    TLogText text;
    std::size_t total = 0;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        // Each line its own letter, so a line that takes bytes of its neighbour shows.
        text.append(QString(sizes[i], QChar(char16_t(u'a' + i))));
        total += static_cast<std::size_t>(sizes[i]);
    }
    QCOMPARE(text.size(), sizes.size());
    QCOMPARE(text.bytes(), total);
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        QCOMPARE(asString(text.line(i)), std::string(static_cast<std::size_t>(sizes[i]), char('a' + i)));
        QCOMPARE(text.utf16Length(i), sizes[i]);
    }
}

void TestLogText::indexCrossesBlocks()
{
    // Eight bytes of index per line: 262,144 lines to an index block.
    constexpr qsizetype count = 600'000;
    TLogText text;
    for (qsizetype i = 0; i < count; ++i)
        text.append(QString::number(i));
    QCOMPARE(text.size(), count);
    for (qsizetype i : {qsizetype(0), qsizetype(262'143), qsizetype(262'144), qsizetype(262'145),
                        qsizetype(524'287), qsizetype(524'288), count - 1})
        QCOMPARE(asString(text.line(i)), QString::number(i).toStdString());
}

void TestLogText::nonAscii()
{
    TLogText text;
    const QString mixed = QString::fromUtf8("ab\xC3\xA9\xE5\x90\x8D\xF0\x9F\x98\x80z");
    text.append(mixed);
    // A lone surrogate is not valid text: it is stored as a replacement, not as broken bytes.
    text.append(QStringView(u"x\xD800y"));
    text.append(u"plain");
    QCOMPARE(QString::fromUtf8(text.line(0).data(), qsizetype(text.line(0).size())), mixed);
    QCOMPARE(text.utf16Length(0), mixed.size());
    QCOMPARE(text.utf16Length(2), 5);
    const QString second = QString::fromUtf8(text.line(1).data(), qsizetype(text.line(1).size()));
    QCOMPARE(second.size(), 3);
    QCOMPARE(text.utf16Length(1), 3);
    QVERIFY(second.startsWith(u'x') && second.endsWith(u'y'));
    QCOMPARE(asString(text.line(2)), std::string("plain"));
}

QTEST_APPLESS_MAIN(TestLogText)
#include "test_log_text.moc"
