#pragma once
// The activity log control: a read-only, plain-text, append-only view that holds millions
// of lines cheaply.
//
// Lines live in TLogText (UTF-8 in large blocks, eight bytes of index per line); no per-line
// objects are kept and only the visible lines are ever laid out. Appends do not repaint on
// their own: the scroll bars and the repaint are brought up to date at the next pass of the
// event loop, and only when a new line lands in view or the view moves. Lines streaming in are
// shown at most once a frame (16 ms): a line after a pause at the next pass, the lines that
// follow it a frame later, and the last of a burst at the next pass once the writer says so
// (burstEnded). The view's position (firstVisibleLine) is exact at once; the scroll bars show
// it from the next sync. Lines are not wrapped: a horizontal bar
// appears for long ones, and beyond 20,000 characters a line is shown clipped (selection and
// copy still take all of it). Positions are (line, column) with the column counted in UTF-16
// units of that line.
#include "platform/widgets/log_text.h"

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>
#include <QStringView>

class TLogView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Position {
        qsizetype line = 0;
        qsizetype column = 0;
        friend bool operator==(const Position&, const Position&) = default;
        friend auto operator<=>(const Position&, const Position&) = default;
    };

    explicit TLogView(QWidget* parent = nullptr);
    ~TLogView() override;

    // Appends a new last line (line breaks inside the text start further lines); the caret
    // then stands at the end of it and any selection is gone.
    void appendLine(QStringView text);
    // Brings the caret's line (after an append: the newest line) into view, paced as appends
    // are. The view keeps its horizontal position: at the left edge unless the user has
    // scrolled it sideways, so that the start of every line stays in view as lines come.
    void scrollToCaret();
    // The lines appended so far end a burst (a command is done with them): they are shown at
    // the next pass of the event loop instead of a frame later.
    void burstEnded();

    qsizetype lineCount() const;
    // The text of line i, empty for an index out of range.
    QString lineAt(qsizetype i) const;
    // All lines joined with "\n".
    QString text() const;

    bool hasSelection() const;
    // Length of the selected text in UTF-16 units, each line break counting as one.
    qsizetype selectionLength() const;
    // The selected text, lines joined with "\n".
    QString selectedText() const;
    // Puts the selection on the clipboard; without a selection the clipboard is left alone.
    void copy() const;
    void selectAll();

    // Caret and selection, for the window and for tests. The anchor is the fixed end of the
    // selection; it equals the caret when nothing is selected.
    Position caret() const { return caret_; }
    Position anchor() const { return anchor_; }
    // Selects from anchor to caret (both clamped to the text) and moves the caret there.
    void setSelection(Position anchor, Position caret);

    // The view: the first line shown and how many whole lines fit.
    qsizetype firstVisibleLine() const { return topLine_; }
    qsizetype visibleLineCount() const;
    bool isLineVisible(qsizetype line) const;
    // Viewport point of the start of a position's glyph, and the position under a viewport
    // point (for the mouse and for tests).
    QPoint pointForPosition(Position p) const;
    Position positionAt(QPoint viewportPoint) const;

signals:
    // Emitted after the control's own handling of the event: a press (any button, double
    // clicks included) or release in the text, the focus coming or going.
    void mousePressed();
    void mouseReleased();
    void focusEntered();
    void focusLeft();

protected:
    bool event(QEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    qsizetype lineBytes(qsizetype i) const;
    const char* lineData(qsizetype i) const;
    // Line i as painted: very long lines are clipped.
    QString shownText(qsizetype i) const;
    // Whole lines first..end-1 joined with "\n".
    QString joinLines(qsizetype first, qsizetype end) const;
    void appendOne(QStringView text);
    void repaintSoon();
    Position endPosition() const;
    Position clamp(Position p) const;
    Position lineEnd(qsizetype line) const;
    // Columns a step to the left and right of p within its line (surrogate pairs kept whole).
    qsizetype prevColumn(const QString& line, qsizetype column) const;
    qsizetype nextColumn(const QString& line, qsizetype column) const;
    void moveCaret(Position p, bool keepAnchor);
    void selectWordAt(Position p);
    // Appends are paced to the frame; what the user does is shown at the next pass.
    enum class Pace { Now, Frame };
    void ensureCaretVisible(Pace pace = Pace::Now, bool sideways = true);
    void scheduleSync(bool repaint, Pace pace = Pace::Now);
    // Brings scroll bars and repaint up to date with appended lines and pending scrolls.
    void sync();
    void updateMetrics();
    int lineHeight() const { return lineHeight_; }
    int leftMargin() const;
    int textWidth(const QString& line, qsizetype column) const;
    void autoScrollStep();
    void watchWindow();

    TLogText text_;

    Position caret_;
    Position anchor_;
    Position dragAnchor_;
    bool dragging_ = false;
    bool wordDrag_ = false;
    Position wordDragStart_, wordDragEnd_;
    QPoint lastDragPoint_;

    qsizetype topLine_ = 0;
    int hOffset_ = 0;
    int lineHeight_ = 1;
    int contentWidth_ = 0;          // widest line seen, in pixels
    qsizetype longestLine_ = -1;    // line with the most UTF-16 units
    qsizetype longestChars_ = 0;
    bool longestMeasured_ = true;

    bool syncPending_ = false;
    bool syncDeferred_ = false;     // the pending sync waits for the frame
    bool burstEnded_ = false;       // the next sync paints without waiting for the frame
    QElapsedTimer lastSync_;
    bool repaintPending_ = false;
    bool hCaretPending_ = false;
    bool syncingBars_ = false;
    QElapsedTimer lastPaint_;
    qsizetype paintedCount_ = 0;    // lines known to the scroll bars at the last sync
    QBasicTimer syncTimer_;
    QBasicTimer repaintTimer_;
    QBasicTimer autoScrollTimer_;
    QPointer<QWidget> watchedWindow_; // its paints take a sync that is due along
};
