// The activity log control: storage, caret and view, selection by mouse and keyboard,
// copying, the order of its signals, and a large log.
#include "platform/widgets/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Notes, for every paint of the log's text, how many lines the log held and whether the paint
// covered the row of its newest line in view.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(TLogView& log) : log_(log) { log.viewport()->installEventFilter(this); }
    ~PaintRecorder() override { log_.viewport()->removeEventFilter(this); }

    // True once the newest line of a log of `lines` lines has been painted.
    bool newestPainted(qsizetype lines) const { return std::find(painted_.begin(), painted_.end(), lines) != painted_.end(); }

    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint) {
            const qsizetype newest = log_.lineCount() - 1;
            const QRect row(0, log_.pointForPosition({newest, 0}).y(), log_.viewport()->width(),
                            log_.fontMetrics().lineSpacing());
            if (log_.isLineVisible(newest) && static_cast<QPaintEvent*>(e)->region().intersects(row))
                painted_.push_back(log_.lineCount());
        }
        return false;
    }

private:
    TLogView& log_;
    std::vector<qsizetype> painted_;
};

// A few passes of the event loop, without waiting for anything.
void passes()
{
    for (int i = 0; i < 6; ++i)
        QCoreApplication::processEvents();
}

QString pingLine(qsizetype i)
{
    return QStringLiteral("PING; Received 64 bytes from 10.0.%1.%2 in %3 ms")
        .arg((i / 250) % 250)
        .arg(i % 250 + 1)
        .arg(i);
}

} // namespace

// Readable positions in failure messages.
char* toString(const TLogView::Position& p)
{
    return QTest::toString(QStringLiteral("(%1, %2)").arg(p.line).arg(p.column));
}

class TestLogView : public QObject {
    Q_OBJECT

    // A log in a window with a second focusable widget beside it.
    struct Window {
        QWidget top;
        TLogView* log;
        QLineEdit* other;
        Window()
        {
            auto* layout = new QVBoxLayout(&top);
            log = new TLogView;
            other = new QLineEdit;
            layout->addWidget(log);
            layout->addWidget(other);
            top.resize(400, 240);
        }
        void show()
        {
            top.show();
            QApplication::setActiveWindow(&top);
            QVERIFY(QTest::qWaitForWindowActive(&top));
        }
        // Centre of the glyph cell at a position (x on its left edge).
        QPoint at(qsizetype line, qsizetype column) const
        {
            const QPoint p = log->pointForPosition({line, column});
            return {p.x(), p.y() + log->fontMetrics().lineSpacing() / 2};
        }
    };

    static void fill(TLogView& log, const QStringList& lines)
    {
        for (const QString& l : lines)
            log.appendLine(l);
    }

private slots:
    void appendAndRead_data();
    void appendAndRead();
    void readOutOfRange();
    void caretAndScrollToCaret();
    void appendsBelowTheViewDoNotRepaint();
    void streamedLinesEndPainted();
    void lineGoesIntoTheWindowsPaint();
    void newLinesLeaveTheHorizontalBarAlone();
    void appendClearsSelection();
    void mouseSelection_data();
    void mouseSelection();
    void shiftClickAndDoubleClick();
    void dragSurvivesAppends();
    void keyboardSelection();
    void copy();
    void contextMenu();
    void signalOrder();
    void longLines();
    void largeLog();
};

void TestLogView::appendAndRead_data()
{
    QTest::addColumn<QStringList>("appended");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("tagged lines") << QStringList{"STARTUP; Local host: box", " ->127.0.0.1"}
                                  << QStringList{"STARTUP; Local host: box", " ->127.0.0.1"};
    QTest::newRow("empty line") << QStringList{"a", "", "b"} << QStringList{"a", "", "b"};
    QTest::newRow("only empty") << QStringList{""} << QStringList{""};
    QTest::newRow("non-ASCII") << QStringList{QString::fromUtf8("FINGER;  --> Zoë 名前 €"), "x"}
                               << QStringList{QString::fromUtf8("FINGER;  --> Zoë 名前 €"), "x"};
    QTest::newRow("surrogate pair") << QStringList{QString::fromUtf8("a\xF0\x9F\x98\x80z")}
                                    << QStringList{QString::fromUtf8("a\xF0\x9F\x98\x80z")};
    QTest::newRow("ASCII then non-ASCII tail") << QStringList{QString::fromUtf8("abcdef\xC3\xA9")}
                                               << QStringList{QString::fromUtf8("abcdef\xC3\xA9")};
    // Breaks inside a text start further lines, whatever their kind.
    QTest::newRow("LF inside") << QStringList{"a\nb"} << QStringList{"a", "b"};
    QTest::newRow("CRLF inside") << QStringList{"a\r\nb\r\nc"} << QStringList{"a", "b", "c"};
    QTest::newRow("lone CR") << QStringList{"a\rb"} << QStringList{"a", "b"};
    QTest::newRow("LF CR is two breaks") << QStringList{"a\n\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("trailing break") << QStringList{"a\n"} << QStringList{"a", ""};
    QTest::newRow("tab kept") << QStringList{"a\tb"} << QStringList{"a\tb"};
    // A zero-width U+FEFF is text like any other character, wherever it stands: a decoder
    // that takes it for a byte order mark shortens the line behind the caret's back.
    const QString bom(QChar(0xFEFF));
    QTest::newRow("U+FEFF starts the line") << QStringList{bom + "PING; x"} << QStringList{bom + "PING; x"};
    QTest::newRow("U+FEFF alone") << QStringList{bom} << QStringList{bom};
    QTest::newRow("U+FEFF starts a later line") << QStringList{"a", bom + QString::fromUtf8("é")}
                                                << QStringList{"a", bom + QString::fromUtf8("é")};
    QTest::newRow("U+FEFF after a break") << QStringList{"a\n" + bom + "b"} << QStringList{"a", bom + "b"};
    QTest::newRow("two U+FEFF") << QStringList{bom + bom} << QStringList{bom + bom};
}

void TestLogView::appendAndRead()
{
    QFETCH(QStringList, appended);
    QFETCH(QStringList, lines);
    TLogView log;
    for (const QString& a : appended)
        log.appendLine(a);
    QCOMPARE(log.lineCount(), lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i)
        QCOMPARE(log.lineAt(i), lines[i]);
    QCOMPARE(log.text(), lines.join(u'\n'));
    // The caret ends at the end of the last line, nothing selected.
    QCOMPARE(log.caret().line, lines.size() - 1);
    QCOMPARE(log.caret().column, lines.last().size());
    QVERIFY(!log.hasSelection());
    // Selection counts what copying takes, unit for unit.
    log.selectAll();
    QCOMPARE(log.selectedText(), lines.join(u'\n'));
    QCOMPARE(log.selectionLength(), log.selectedText().size());
    QCOMPARE(log.hasSelection(), !log.selectedText().isEmpty());
}

void TestLogView::readOutOfRange()
{
    TLogView log;
    QCOMPARE(log.lineCount(), 0);
    QCOMPARE(log.text(), QString());
    QCOMPARE(log.lineAt(0), QString());
    log.appendLine(u"one");
    QCOMPARE(log.lineAt(-1), QString());
    QCOMPARE(log.lineAt(1), QString());
    // Selecting in an empty or one-line log stays inside the text.
    log.setSelection({-3, -3}, {7, 99});
    QCOMPARE(log.selectedText(), QStringLiteral("one"));
}

void TestLogView::caretAndScrollToCaret()
{
    Window w;
    w.show();
    TLogView& log = *w.log;
    const qsizetype visible = log.visibleLineCount();
    QVERIFY(visible >= 3);

    // Appending alone does not move the view.
    for (int i = 0; i < 100; ++i)
        log.appendLine(pingLine(i));
    QCoreApplication::processEvents();
    QCOMPARE(log.firstVisibleLine(), 0);
    QVERIFY(!log.isLineVisible(99));

    log.scrollToCaret();
    QCOMPARE(log.firstVisibleLine(), 100 - visible);
    QVERIFY(log.isLineVisible(99));
    QTRY_COMPARE(log.verticalScrollBar()->value(), 100 - visible);
    QCOMPARE(log.verticalScrollBar()->maximum(), 100 - visible);

    // The user scrolls to the top; new lines leave the view there until the writer asks.
    log.verticalScrollBar()->setValue(0);
    QCOMPARE(log.firstVisibleLine(), 0);
    log.appendLine(u"PING; Cancelled!");
    QCoreApplication::processEvents();
    QCOMPARE(log.firstVisibleLine(), 0);
    QCOMPARE(log.verticalScrollBar()->value(), 0);
    QTRY_COMPARE(log.verticalScrollBar()->maximum(), 101 - visible);
    log.scrollToCaret();
    QVERIFY(log.isLineVisible(100));
    QTRY_COMPARE(log.verticalScrollBar()->value(), 101 - visible);

    // The wheel scrolls the view, three lines a notch.
    const qsizetype before = log.firstVisibleLine();
    QWheelEvent wheel(QPointF(50, 50), log.viewport()->mapToGlobal(QPointF(50, 50)), {}, QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(log.viewport(), &wheel);
    QCOMPARE(log.firstVisibleLine(), before - 3);
    QVERIFY(!log.isLineVisible(100));

    // The caret stands at the end of the newest line.
    QCOMPARE(log.caret(), (TLogView::Position{100, 16}));
    log.scrollToCaret();
    QVERIFY(log.viewport()->rect().contains(log.pointForPosition(log.caret())));
}

void TestLogView::appendsBelowTheViewDoNotRepaint()
{
    Window w;
    w.show();
    TLogView& log = *w.log;
    for (int i = 0; i < 200; ++i)
        log.appendLine(pingLine(i));
    log.scrollToCaret();
    // The scroll bar follows at the next pass of the event loop; then the user drags it up.
    QTRY_COMPARE(log.verticalScrollBar()->value(), 200 - log.visibleLineCount());
    log.verticalScrollBar()->setValue(0);
    QCOMPARE(log.firstVisibleLine(), 0);
    QTest::qWait(50);   // let the scroll's own paint go out

    PaintCounter counter;
    log.viewport()->installEventFilter(&counter);
    // Lines that land below the view, even while events are processed between them.
    for (int i = 0; i < 500; ++i) {
        log.appendLine(pingLine(i));
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE(log.verticalScrollBar()->maximum(), 700 - log.visibleLineCount());
    QCOMPARE(counter.paints, 0);

    // Following the newest line repaints once per pass of the event loop, not once per line.
    for (int i = 0; i < 1000; ++i) {
        log.appendLine(pingLine(i));
        log.scrollToCaret();
    }
    QTRY_VERIFY(counter.paints >= 1);
    QTRY_COMPARE(log.verticalScrollBar()->value(), 1700 - log.visibleLineCount());
    QVERIFY2(counter.paints <= 3, qPrintable(QString::number(counter.paints)));
    log.viewport()->removeEventFilter(&counter);
}

void TestLogView::streamedLinesEndPainted()
{
    Window w;
    w.show();
    TLogView& log = *w.log;
    for (int i = 0; i < 20; ++i)
        log.appendLine(pingLine(i));
    log.scrollToCaret();
    QTRY_COMPARE(log.verticalScrollBar()->value(), 20 - log.visibleLineCount());
    QTest::qWait(50); // a pause: the log has shown everything and its frame has passed
    PaintRecorder recorder(log);

    // A line after a pause is painted at once, and the scroll bar shows it.
    log.appendLine(u"TRACE; 10.201.20.2 resolved to: 10.201.20.2");
    log.scrollToCaret();
    passes();
    QVERIFY(recorder.newestPainted(21));
    QCOMPARE(log.verticalScrollBar()->value(), 21 - log.visibleLineCount());

    // Lines right after it wait for the log's next frame, unless their writer ends the burst:
    // then the last of them is painted at once as well.
    for (int i = 0; i < 10; ++i) {
        log.appendLine(pingLine(i));
        log.scrollToCaret();
    }
    log.burstEnded();
    passes();
    QVERIFY(recorder.newestPainted(31));
    QCOMPARE(log.verticalScrollBar()->value(), 31 - log.visibleLineCount());
    QCOMPARE(log.verticalScrollBar()->maximum(), 31 - log.visibleLineCount());

    // A burst streaming in over many passes of the event loop, nobody saying when it ends: it
    // ends painted and with its scroll bar at its last line all the same.
    int sent = 0;
    QTimer stream;
    stream.setInterval(0);
    connect(&stream, &QTimer::timeout, this, [&] {
        log.appendLine(pingLine(sent));
        log.scrollToCaret();
        if (++sent == 300)
            stream.stop();
    });
    stream.start();
    QTRY_COMPARE(sent, 300);
    QTRY_VERIFY(recorder.newestPainted(331));
    QTRY_COMPARE(log.verticalScrollBar()->value(), 331 - log.visibleLineCount());
    QCOMPARE(log.verticalScrollBar()->maximum(), 331 - log.visibleLineCount());
    QVERIFY(log.isLineVisible(330));
}

// A line written after a pause, in the same handler as a change elsewhere in the window, is
// painted with that change: one paint of the window, not the change's and then the line's.
void TestLogView::lineGoesIntoTheWindowsPaint()
{
    Window w;
    w.show();
    TLogView& log = *w.log;
    log.setFocus();
    fill(log, {QStringLiteral("first"), QStringLiteral("second")});
    log.scrollToCaret();
    QTest::qWait(50); // everything shown, the log's frame passed
    PaintRecorder recorder(log);
    struct UpdateCounter : QObject {
        int updates = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            updates += e->type() == QEvent::UpdateRequest;
            return false;
        }
    } window;
    w.top.installEventFilter(&window);

    w.other->setText(QStringLiteral("stop enabled"));
    log.appendLine(u"TRACE; 10.201.20.2 resolved to: 10.201.20.2");
    log.scrollToCaret();
    passes();
    QVERIFY(recorder.newestPainted(3));
    QCOMPARE(window.updates, 1);
    w.top.removeEventFilter(&window);
}

void TestLogView::newLinesLeaveTheHorizontalBarAlone()
{
    Window w;
    w.show();
    TLogView& log = *w.log;
    log.appendLine(QString(300, u'x')); // wider than the view: the horizontal bar shows
    log.appendLine(pingLine(0));
    log.scrollToCaret();
    QTRY_VERIFY(log.horizontalScrollBar()->isVisible());
    QTRY_COMPARE(log.verticalScrollBar()->maximum(), 2 - std::min<qsizetype>(2, log.visibleLineCount()));
    QTest::qWait(50); // let the bars' own paints go out
    PaintCounter hbar;
    log.horizontalScrollBar()->installEventFilter(&hbar);

    // Lines narrower than the view change only the vertical bar: the horizontal one is not
    // painted again for them.
    const qsizetype before = log.lineCount();
    for (int i = 1; i <= 40; ++i) {
        log.appendLine(pingLine(i));
        log.scrollToCaret();
        if (i % 10 == 0) {
            log.burstEnded();
            passes();
        }
    }
    QTRY_COMPARE(log.verticalScrollBar()->maximum(), before + 40 - log.visibleLineCount());
    QTRY_COMPARE(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
    QCOMPARE(hbar.paints, 0);
    log.horizontalScrollBar()->removeEventFilter(&hbar);
}

void TestLogView::appendClearsSelection()
{
    TLogView log;
    fill(log, {"alpha", "beta"});
    log.selectAll();
    QVERIFY(log.hasSelection());
    log.appendLine(u"gamma");
    QVERIFY(!log.hasSelection());
    QCOMPARE(log.selectionLength(), 0);
    QCOMPARE(log.caret(), (TLogView::Position{2, 5}));
}

void TestLogView::mouseSelection_data()
{
    QTest::addColumn<TLogView::Position>("from");
    QTest::addColumn<TLogView::Position>("to");
    QTest::addColumn<QString>("selected");

    using P = TLogView::Position;
    QTest::newRow("within a line") << P{0, 6} << P{0, 10} << QStringLiteral("Sent");
    QTest::newRow("across lines") << P{0, 11} << P{2, 5} << QStringLiteral("64 bytes\n\nTRACE");
    QTest::newRow("backwards") << P{2, 5} << P{0, 11} << QStringLiteral("64 bytes\n\nTRACE");
    QTest::newRow("into the empty line") << P{0, 14} << P{1, 0} << QStringLiteral("bytes\n");
    QTest::newRow("to a line end") << P{2, 7} << P{2, 99} << QStringLiteral("3 hops");
    QTest::newRow("click, no drag") << P{2, 3} << P{2, 3} << QString();
}

void TestLogView::mouseSelection()
{
    QFETCH(TLogView::Position, from);
    QFETCH(TLogView::Position, to);
    QFETCH(QString, selected);

    Window w;
    fill(*w.log, {"PING; Sent 64 bytes", "", "TRACE; 3 hops"});
    w.show();
    QWidget* vp = w.log->viewport();
    // Dragging past a line's end selects to its end.
    const QPoint end = to.column == 99 ? w.at(to.line, 13) + QPoint(60, 0) : w.at(to.line, to.column);
    QTest::mousePress(vp, Qt::LeftButton, {}, w.at(from.line, from.column));
    QTest::mouseMove(vp, (w.at(from.line, from.column) + end) / 2);
    QTest::mouseMove(vp, end);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, end);

    QCOMPARE(w.log->selectedText(), selected);
    QCOMPARE(w.log->hasSelection(), !selected.isEmpty());
    QCOMPARE(w.log->selectionLength(), selected.size());
    QVERIFY(w.log->hasFocus());
}

void TestLogView::shiftClickAndDoubleClick()
{
    Window w;
    fill(*w.log, {"LOOKUP; host.example", " --> IP Address: 192.0.2.7"});
    w.show();
    QWidget* vp = w.log->viewport();

    QTest::mouseClick(vp, Qt::LeftButton, {}, w.at(0, 8));
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, w.at(1, 7));
    QCOMPARE(w.log->selectedText(), QStringLiteral("host.example\n --> IP"));
    // A second shift-click moves the free end, the anchor stays.
    QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, w.at(0, 12));
    QCOMPARE(w.log->selectedText(), QStringLiteral("host"));

    // A double click selects the word under the mouse.
    QTest::mouseDClick(vp, Qt::LeftButton, {}, w.at(1, 10) + QPoint(2, 0));
    QCOMPARE(w.log->selectedText(), QStringLiteral("Address"));
    QTest::mouseDClick(vp, Qt::LeftButton, {}, w.at(0, 2) + QPoint(2, 0));
    QCOMPARE(w.log->selectedText(), QStringLiteral("LOOKUP"));
}

void TestLogView::dragSurvivesAppends()
{
    Window w;
    fill(*w.log, {"PING; Sent 64 bytes", "PING; Received 64 bytes"});
    w.show();
    QWidget* vp = w.log->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, w.at(0, 6));
    QTest::mouseMove(vp, w.at(0, 10));
    // A ping reply arrives mid-drag: the caret jumps to its end, as after any append...
    w.log->appendLine(u"PING; Received 64 bytes");
    QVERIFY(!w.log->hasSelection());
    QCOMPARE(w.log->caret(), (TLogView::Position{2, 23}));
    // ...and the drag goes on from where the user started it.
    QTest::mouseMove(vp, w.at(1, 4));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, w.at(1, 4));
    QCOMPARE(w.log->selectedText(), QStringLiteral("Sent 64 bytes\nPING"));
}

void TestLogView::keyboardSelection()
{
    Window w;
    fill(*w.log, {"TIME; Connecting", "TIME; 12:00:01", "TIME; Closed"});
    w.show();
    w.log->setFocus();
    QTRY_VERIFY(w.log->hasFocus());
    TLogView& log = *w.log;

    // The caret starts at the end; shift+Left selects backwards.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(&log, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), QStringLiteral("Closed"));
    // Shift+Up reaches into the line above.
    QTest::keyClick(&log, Qt::Key_Up, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), QStringLiteral("12:00:01\nTIME; Closed"));
    // Shift+Home, then crossing a line start with shift+Left takes the break.
    QTest::keyClick(&log, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(&log, Qt::Key_Left, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), QStringLiteral("\nTIME; 12:00:01\nTIME; Closed"));
    // An arrow without shift drops the selection.
    QTest::keyClick(&log, Qt::Key_Right);
    QVERIFY(!log.hasSelection());
    QCOMPARE(log.caret(), (TLogView::Position{1, 0}));
    // Shift+End and shift+Ctrl+Home.
    QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), QStringLiteral("TIME; 12:00:01"));
    QTest::keyClick(&log, Qt::Key_Home, Qt::ShiftModifier | Qt::ControlModifier);
    QCOMPARE(log.selectedText(), QStringLiteral("TIME; Connecting\n"));
    // Ctrl+A selects everything.
    QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(log.selectedText(), log.text());
    QCOMPARE(log.selectionLength(), log.text().size());
    // Keys never change the text.
    QTest::keyClicks(&log, "xyz");
    QTest::keyClick(&log, Qt::Key_Backspace);
    QTest::keyClick(&log, Qt::Key_Delete);
    QCOMPARE(log.text(), QStringLiteral("TIME; Connecting\nTIME; 12:00:01\nTIME; Closed"));
}

void TestLogView::copy()
{
    Window w;
    fill(*w.log, {"FINGER; Query: user@host", QString::fromUtf8(" --> Zoë"), "FINGER; Done"});
    w.show();
    w.log->setFocus();
    QTRY_VERIFY(w.log->hasFocus());
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Without a selection, neither copy() nor Ctrl+C touches the clipboard.
    clipboard->setText(QStringLiteral("sentinel"));
    w.log->copy();
    QTest::keyClick(w.log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("sentinel"));

    // A selection across lines is copied with "\n" between them.
    w.log->setSelection({0, 15}, {1, 8});
    w.log->copy();
    QCOMPARE(clipboard->text(), QString::fromUtf8("user@host\n --> Zoë"));

    // Ctrl+C from the keyboard, after a keyboard selection.
    QTest::keyClick(w.log, Qt::Key_End, Qt::ControlModifier);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(w.log, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(w.log, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(clipboard->text(), QStringLiteral("Done"));
}

void TestLogView::contextMenu()
{
    Window w;
    fill(*w.log, {"PING; one", "PING; two"});
    w.show();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->setText(QStringLiteral("sentinel"));

    // The menu pops up and the caller goes on at once: no loop of its own runs meanwhile.
    auto popUp = [&] {
        QContextMenuEvent e(QContextMenuEvent::Mouse, w.at(0, 1), w.log->viewport()->mapToGlobal(w.at(0, 1)));
        QApplication::sendEvent(w.log->viewport(), &e);
        auto* menu = w.log->findChild<QMenu*>(QStringLiteral("log_context_menu"));
        return menu && menu->isVisible() ? menu : nullptr;
    };
    QMenu* menu = popUp();
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 2);
    QVERIFY(!menu->actions().at(0)->isEnabled()); // nothing selected: Copy is off
    QVERIFY(menu->actions().at(1)->isEnabled());
    menu->actions().at(1)->trigger();             // Select All
    menu->close();
    QTRY_VERIFY(!w.log->findChild<QMenu*>(QStringLiteral("log_context_menu")));
    QCOMPARE(w.log->selectedText(), QStringLiteral("PING; one\nPING; two"));

    menu = popUp();
    QVERIFY(menu);
    QVERIFY(menu->actions().at(0)->isEnabled());
    menu->actions().at(0)->trigger();             // Copy
    menu->close();
    QCOMPARE(clipboard->text(), QStringLiteral("PING; one\nPING; two"));
}

void TestLogView::signalOrder()
{
    Window w;
    fill(*w.log, {"PING; one", "PING; two"});
    w.show();
    w.other->setFocus();
    QTRY_VERIFY(w.other->hasFocus());

    // Each signal notes the selection it sees: the control has handled the event already.
    QStringList seen;
    const auto note = [&](const char* name) {
        return [&seen, &w, name] {
            seen << QStringLiteral("%1:%2").arg(QLatin1StringView(name)).arg(w.log->selectionLength());
        };
    };
    connect(w.log, &TLogView::mousePressed, this, note("press"));
    connect(w.log, &TLogView::mouseReleased, this, note("release"));
    connect(w.log, &TLogView::focusEntered, this, note("enter"));
    connect(w.log, &TLogView::focusLeft, this, note("leave"));

    QWidget* vp = w.log->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, w.at(0, 0));
    QTest::mouseMove(vp, w.at(0, 4));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, w.at(0, 4));
    // A plain click after a selection: the press already sees it gone.
    QTest::mouseClick(vp, Qt::LeftButton, {}, w.at(1, 2));
    w.other->setFocus();
    QTRY_VERIFY(w.other->hasFocus());

    QCOMPARE(seen, (QStringList{"enter:0", "press:0", "release:4", "press:0", "release:0", "leave:0"}));
}

void TestLogView::longLines()
{
    Window w;
    w.show();
    TLogView& log = *w.log;
    const QString longLine = QStringLiteral("FINGER;  --> ") + QString(3000, u'x') + QStringLiteral("END");
    for (int i = 0; i < 50; ++i)
        log.appendLine(u"short");
    log.scrollToCaret();
    QTRY_VERIFY(log.isLineVisible(49));
    QCOMPARE(log.horizontalScrollBar()->maximum(), 0);
    QVERIFY(!log.horizontalScrollBar()->isVisible());
    log.appendLine(longLine);
    log.scrollToCaret();
    // The bar reaches the end of the long line, but the view stays at the left edge: the
    // start of every line in view stays readable. The bar that appears under the newest line
    // does not push that line out of view.
    QTRY_VERIFY(log.horizontalScrollBar()->isVisible());
    QTRY_VERIFY(log.horizontalScrollBar()->maximum() > 1000);
    QVERIFY(log.isLineVisible(50));
    QCOMPARE(log.horizontalScrollBar()->value(), 0);
    QVERIFY(log.viewport()->rect().contains(log.pointForPosition({50, 0})));
    // Nothing of it is lost in a copy.
    log.setSelection({50, 0}, {50, longLine.size()});
    QCOMPARE(log.selectedText(), longLine);
    // Where the user has scrolled it sideways, new lines leave it there, short or long.
    log.horizontalScrollBar()->setValue(700);
    for (const QString& next : {QStringLiteral("back"), longLine}) {
        log.appendLine(next);
        log.scrollToCaret();
        QTRY_VERIFY(log.isLineVisible(log.lineCount() - 1));
        QCOMPARE(log.horizontalScrollBar()->value(), 700);
    }
    log.horizontalScrollBar()->setValue(0);

    // A line far too long to show whole is shown clipped, but the keyboard selects all of it
    // and the copy holds every character.
    const QString huge = QStringLiteral("FINGER;  --> ") + QString(300'000, u'y') + QStringLiteral("TAIL");
    log.appendLine(huge);
    log.scrollToCaret();
    log.setFocus();
    QTRY_VERIFY(log.hasFocus());
    QTest::keyClick(&log, Qt::Key_Home);
    QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier);
    QCOMPARE(log.selectedText(), huge);
    log.copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), huge);
    QVERIFY(!log.grab().isNull());
}

void TestLogView::largeLog()
{
    constexpr qsizetype count = 200'000;
    Window w;
    w.show();
    TLogView& log = *w.log;
    for (qsizetype i = 0; i < count; ++i) {
        log.appendLine(pingLine(i));
        log.scrollToCaret();
        if (i % 20'000 == 0)
            QCoreApplication::processEvents();
    }
    QCOMPARE(log.lineCount(), count);
    for (qsizetype i : {qsizetype(0), qsizetype(1), qsizetype(12'345), qsizetype(99'999), count - 1})
        QCOMPARE(log.lineAt(i), pingLine(i));
    QTRY_COMPARE(log.verticalScrollBar()->maximum(), count - log.visibleLineCount());
    QTRY_COMPARE(log.verticalScrollBar()->value(), count - log.visibleLineCount());
    QVERIFY(log.isLineVisible(count - 1));

    // A mouse drag over the newest lines selects exactly them.
    QWidget* vp = log.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, w.at(count - 2, 0));
    QTest::mouseMove(vp, w.at(count - 1, 6));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, w.at(count - 1, 6));
    QCOMPARE(log.selectedText(), pingLine(count - 2) + u'\n' + QStringLiteral("PING; "));

    // The scroll bar reaches the middle and the view shows those lines.
    log.verticalScrollBar()->setValue(100'000);
    QCOMPARE(log.firstVisibleLine(), 100'000);
    QTest::mouseClick(vp, Qt::LeftButton, {}, w.at(100'001, 6));
    QCOMPARE(log.caret(), (TLogView::Position{100'001, 6}));
    QTest::keyClick(&log, Qt::Key_PageDown, Qt::ShiftModifier);
    QVERIFY(log.isLineVisible(log.caret().line));
    QVERIFY(log.caret().line > 100'001);

    // A selection over a span of the middle, and the whole log.
    log.setSelection({150'000, 0}, {150'003, 0});
    QCOMPARE(log.selectedText(),
             pingLine(150'000) + u'\n' + pingLine(150'001) + u'\n' + pingLine(150'002) + u'\n');
    log.selectAll();
    const QString all = log.selectedText();
    QCOMPARE(all.size(), log.selectionLength());
    QCOMPARE(all, log.text());
    QCOMPARE(all.count(u'\n'), count - 1);
    QVERIFY(all.endsWith(pingLine(count - 1)));
}

QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
