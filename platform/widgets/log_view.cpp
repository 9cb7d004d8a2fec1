#include "platform/widgets/log_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringDecoder>
#include <QStyle>
#include <QTextLayout>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr int kMargin = 3;          // blank pixels left of the text and above the first line
constexpr int kAutoScrollMs = 50;   // pace of scrolling while a drag is held outside the view
// Lines streaming in need not be shown more often than a screen refreshes.
constexpr int kMinRepaintMs = 16;
// Laying out a line costs time in proportion to its length, at every paint. Beyond this many
// characters a line is shown clipped; selecting and copying still take all of it.
constexpr qsizetype kMaxShownChars = 20000;

// One line of text laid out for painting or hit-testing. Only visible lines are
// ever passed here.
struct LineLayout {
    QTextLayout layout;
    QTextLine line;
    LineLayout(const QString& text, const QFont& font, QPaintDevice* device)
        : layout(text, font, device)
    {
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout.setTextOption(option);
        layout.setCacheEnabled(true);
        layout.beginLayout();
        line = layout.createLine();
        if (line.isValid())
            line.setLineWidth(std::numeric_limits<int>::max() / 4);
        layout.endLayout();
    }
};

// A stored line back as text. A U+FEFF at its start is a character of the line like any
// other: QString::fromUtf8 would drop it as a byte order mark, leaving the text one unit
// shorter than the line's length, with the caret and the selection past its end.
QString decodeLine(const char* data, qsizetype size)
{
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    return decoder.decode(QByteArrayView(data, size));
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

} // namespace

TLogView::TLogView(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The vertical bar is always shown, so a change of its range (every new line) has nothing
    // to show or hide; the scroll area would still lay out its bars again for it, and that
    // repaints both. The horizontal bar keeps its relayout: it comes and goes.
    disconnect(verticalScrollBar(), SIGNAL(rangeChanged(int,int)), this, SLOT(_q_showOrHideScrollBars()));
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    updateMetrics();
}

TLogView::~TLogView() = default;

// ---- storage --------------------------------------------------------------------------------

qsizetype TLogView::lineCount() const
{
    return text_.size();
}

qsizetype TLogView::lineBytes(qsizetype i) const
{
    return static_cast<qsizetype>(text_.line(i).size());
}

const char* TLogView::lineData(qsizetype i) const
{
    return text_.line(i).data();
}

QString TLogView::lineAt(qsizetype i) const
{
    if (i < 0 || i >= lineCount())
        return {};
    return decodeLine(lineData(i), lineBytes(i));
}

QString TLogView::shownText(qsizetype i) const
{
    QString line = lineAt(i);
    if (line.size() > kMaxShownChars) {
        qsizetype cut = kMaxShownChars;
        if (line[cut - 1].isHighSurrogate())
            --cut;
        line.truncate(cut);
    }
    return line;
}

QString TLogView::text() const
{
    return joinLines(0, lineCount());
}

QString TLogView::joinLines(qsizetype first, qsizetype end) const
{
    if (first >= end)
        return {};
    // One allocation for the whole text (bytes are an upper bound of UTF-16 units), filled
    // in place: a copy of a million lines must not take seconds.
    std::size_t bytes = 0;
    for (qsizetype i = first; i < end; ++i)
        bytes += static_cast<std::size_t>(lineBytes(i)) + 1;
    QString out(static_cast<qsizetype>(bytes), Qt::Uninitialized);
    char16_t* dst = reinterpret_cast<char16_t*>(out.data());
    char16_t* const begin = dst;
    for (qsizetype i = first; i < end; ++i) {
        if (i > first)
            *dst++ = u'\n';
        const char* d = lineData(i);
        const qsizetype n = lineBytes(i);
        const bool ascii = std::all_of(d, d + n, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            for (qsizetype k = 0; k < n; ++k)
                dst[k] = static_cast<unsigned char>(d[k]);
            dst += n;
        } else {
            const QString decoded = decodeLine(d, n);
            std::copy_n(decoded.utf16(), decoded.size(), dst);
            dst += decoded.size();
        }
    }
    out.truncate(dst - begin);
    return out;
}

void TLogView::appendOne(QStringView text)
{
    text_.append(text);
    if (text.size() > longestChars_) {
        longestChars_ = text.size();
        longestLine_ = lineCount() - 1;
        longestMeasured_ = false;
    }
}

void TLogView::appendLine(QStringView text)
{
    // A line break inside the text starts a further line, as in any multi-line edit; this
    // keeps every stored line free of breaks, so copying and selection stay line-exact.
    qsizetype from = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.utf16()[i];
        if (c == u'\n' || c == u'\r') {
            appendOne(text.mid(from, i - from));
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            from = i + 1;
        }
    }
    appendOne(text.mid(from));

    caret_ = anchor_ = Position{lineCount() - 1, text.size() - from};
    // A drag under way keeps its start: the next mouse move selects from there again.
    scheduleSync(false, Pace::Frame);
}

// ---- positions ------------------------------------------------------------------------------

TLogView::Position TLogView::lineEnd(qsizetype line) const
{
    if (line < 0 || line >= lineCount())
        return {std::max<qsizetype>(0, line), 0};
    return {line, text_.utf16Length(line)};
}

TLogView::Position TLogView::endPosition() const
{
    if (text_.empty())
        return {};
    return lineEnd(lineCount() - 1);
}

TLogView::Position TLogView::clamp(Position p) const
{
    if (text_.empty())
        return {};
    if (p.line < 0)
        return {0, 0};
    if (p.line >= lineCount())
        return endPosition();
    const qsizetype len = lineEnd(p.line).column;
    p.column = std::clamp<qsizetype>(p.column, 0, len);
    return p;
}

qsizetype TLogView::prevColumn(const QString& line, qsizetype column) const
{
    if (column <= 0)
        return 0;
    --column;
    if (column > 0 && line[column].isLowSurrogate() && line[column - 1].isHighSurrogate())
        --column;
    return column;
}

qsizetype TLogView::nextColumn(const QString& line, qsizetype column) const
{
    if (column >= line.size())
        return line.size();
    ++column;
    if (column < line.size() && line[column].isLowSurrogate() && line[column - 1].isHighSurrogate())
        ++column;
    return column;
}

// ---- selection and clipboard ----------------------------------------------------------------

bool TLogView::hasSelection() const
{
    return anchor_ != caret_;
}

qsizetype TLogView::selectionLength() const
{
    if (!hasSelection())
        return 0;
    const Position a = std::min(anchor_, caret_);
    const Position b = std::max(anchor_, caret_);
    if (a.line == b.line)
        return b.column - a.column;
    qsizetype length = lineEnd(a.line).column - a.column + 1;
    for (qsizetype i = a.line + 1; i < b.line; ++i)
        length += lineEnd(i).column + 1;
    return length + b.column;
}

QString TLogView::selectedText() const
{
    if (!hasSelection())
        return {};
    const Position a = std::min(anchor_, caret_);
    const Position b = std::max(anchor_, caret_);
    if (a.line == b.line)
        return lineAt(a.line).mid(a.column, b.column - a.column);
    QString out = lineAt(a.line).mid(a.column);
    out += u'\n';
    if (b.line > a.line + 1) {
        out += joinLines(a.line + 1, b.line);
        out += u'\n';
    }
    out += QStringView(lineAt(b.line)).left(b.column);
    return out;
}

void TLogView::copy() const
{
    if (!hasSelection())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setText(selectedText());
}

void TLogView::selectAll()
{
    anchor_ = {};
    caret_ = endPosition();
    viewport()->update();
}

void TLogView::setSelection(Position anchor, Position caret)
{
    anchor_ = clamp(anchor);
    caret_ = clamp(caret);
    viewport()->update();
}

void TLogView::moveCaret(Position p, bool keepAnchor)
{
    caret_ = clamp(p);
    if (!keepAnchor)
        anchor_ = caret_;
    ensureCaretVisible();
    viewport()->update();
}

void TLogView::selectWordAt(Position p)
{
    p = clamp(p);
    const QString line = lineAt(p.line);
    qsizetype start = p.column;
    qsizetype end = p.column;
    // Prefer the character right of the click; at the line end take the one to its left.
    qsizetype probe = p.column < line.size() ? p.column : p.column - 1;
    if (probe >= 0 && probe < line.size()) {
        const bool word = isWordChar(line[probe]);
        const auto same = [&](QChar c) { return word ? isWordChar(c) : (!isWordChar(c) && !c.isSpace()); };
        if (word || !line[probe].isSpace()) {
            start = probe;
            end = probe + 1;
            while (start > 0 && same(line[start - 1]))
                --start;
            while (end < line.size() && same(line[end]))
                ++end;
        } else {
            start = probe;
            end = probe + 1;
            while (start > 0 && line[start - 1].isSpace())
                --start;
            while (end < line.size() && line[end].isSpace())
                ++end;
        }
    }
    anchor_ = {p.line, start};
    caret_ = {p.line, end};
    wordDragStart_ = anchor_;
    wordDragEnd_ = caret_;
    viewport()->update();
}

// ---- view geometry --------------------------------------------------------------------------

void TLogView::updateMetrics()
{
    const QFontMetrics fm(font());
    lineHeight_ = std::max(1, fm.lineSpacing());
    contentWidth_ = 0;
    longestMeasured_ = longestLine_ < 0;
    verticalScrollBar()->setSingleStep(1);
    horizontalScrollBar()->setSingleStep(std::max(1, fm.averageCharWidth() * 2));
}

int TLogView::leftMargin() const
{
    return kMargin;
}

qsizetype TLogView::visibleLineCount() const
{
    return std::max<qsizetype>(1, (viewport()->height() - kMargin) / lineHeight_);
}

bool TLogView::isLineVisible(qsizetype line) const
{
    return line >= topLine_ && line < topLine_ + visibleLineCount() && line < lineCount();
}

int TLogView::textWidth(const QString& line, qsizetype column) const
{
    LineLayout l(line, font(), viewport());
    if (!l.line.isValid())
        return 0;
    return static_cast<int>(l.line.cursorToX(static_cast<int>(column)));
}

QPoint TLogView::pointForPosition(Position p) const
{
    p = clamp(p);
    const int x = leftMargin() - hOffset_ + textWidth(shownText(p.line), p.column);
    const qsizetype row = p.line - topLine_;
    const int y = kMargin + static_cast<int>(std::clamp<qsizetype>(row, -1, visibleLineCount() + 1)) * lineHeight_;
    return {x, y};
}

TLogView::Position TLogView::positionAt(QPoint point) const
{
    if (text_.empty())
        return {};
    const int y = point.y() - kMargin;
    qsizetype line = topLine_ + (y < 0 ? -1 - (-y - 1) / lineHeight_ : y / lineHeight_);
    if (line < 0)
        return {0, 0};
    if (line >= lineCount())
        return endPosition();
    LineLayout l(shownText(line), font(), viewport());
    if (!l.line.isValid())
        return {line, 0};
    const qreal x = point.x() - leftMargin() + hOffset_;
    return {line, l.line.xToCursor(x, QTextLine::CursorBetweenCharacters)};
}

void TLogView::ensureCaretVisible(Pace pace, bool sideways)
{
    // The view's position is ours; the scroll bars follow it at the next sync.
    const qsizetype visible = visibleLineCount();
    const qsizetype before = topLine_;
    if (caret_.line < topLine_)
        topLine_ = caret_.line;
    else if (caret_.line >= topLine_ + visible)
        topLine_ = caret_.line - visible + 1;
    topLine_ = std::clamp<qsizetype>(topLine_, 0, std::max<qsizetype>(0, lineCount() - visible));
    hCaretPending_ = hCaretPending_ || sideways;
    scheduleSync(topLine_ != before, pace);
}

void TLogView::scrollToCaret()
{
    ensureCaretVisible(Pace::Frame, false);
}

void TLogView::burstEnded()
{
    if (syncPending_) {
        burstEnded_ = true;
        syncDeferred_ = false;
        syncTimer_.start(0, this);
    } else if (repaintTimer_.isActive()) {
        repaintTimer_.stop();
        viewport()->update();
    }
}

void TLogView::scheduleSync(bool repaint, Pace pace)
{
    repaintPending_ = repaintPending_ || repaint;
    // Every sync after new lines repaints the vertical bar (the window paints for it), so
    // lines streaming in sync once a frame; the first after a pause syncs at the next pass.
    qint64 wait = 0;
    if (pace == Pace::Frame && !burstEnded_ && lastSync_.isValid())
        wait = std::max<qint64>(0, kMinRepaintMs - lastSync_.elapsed());
    if (syncPending_ && (!syncDeferred_ || wait > 0))
        return;
    syncPending_ = true;
    syncDeferred_ = wait > 0;
    syncTimer_.start(static_cast<int>(wait), this);
}

void TLogView::sync()
{
    syncTimer_.stop();
    syncPending_ = false;
    syncDeferred_ = false;
    const bool burstEnded = std::exchange(burstEnded_, false);
    lastSync_.start();
    const qsizetype count = lineCount();
    const qsizetype visible = visibleLineCount();
    const qsizetype maxTop = std::max<qsizetype>(0, count - visible);
    topLine_ = std::clamp<qsizetype>(topLine_, 0, maxTop);

    // A new line shown on screen needs a repaint; lines appended below the view do not.
    bool repaint = repaintPending_ || (count > paintedCount_ && paintedCount_ < topLine_ + visible + 1);
    repaintPending_ = false;
    paintedCount_ = count;

    if (!longestMeasured_ && longestLine_ >= 0) {
        const QFontMetrics fm(font(), viewport());
        contentWidth_ = std::max(contentWidth_, fm.horizontalAdvance(shownText(longestLine_)));
        longestMeasured_ = true;
    }

    syncingBars_ = true;
    QScrollBar* v = verticalScrollBar();
    const int vMax = static_cast<int>(std::min<qsizetype>(maxTop, std::numeric_limits<int>::max()));
    v->setRange(0, vMax);
    v->setPageStep(static_cast<int>(std::min<qsizetype>(visible, std::numeric_limits<int>::max())));
    v->setValue(static_cast<int>(topLine_));

    QScrollBar* h = horizontalScrollBar();
    const int cursorRoom = style()->pixelMetric(QStyle::PM_TextCursorWidth) + 1;
    const int viewWidth = viewport()->width();
    h->setRange(0, std::max(0, contentWidth_ + leftMargin() + cursorRoom - viewWidth));
    h->setPageStep(std::max(1, viewWidth));
    if (hCaretPending_) {
        hCaretPending_ = false;
        const int caretX = textWidth(shownText(caret_.line), caret_.column);
        const int before = hOffset_;
        if (caretX < hOffset_)
            hOffset_ = std::max(0, caretX - viewWidth / 3);
        else if (caretX + leftMargin() + cursorRoom > hOffset_ + viewWidth)
            hOffset_ = caretX + leftMargin() + cursorRoom - viewWidth;
        if (hOffset_ > h->maximum())
            h->setRange(0, hOffset_);
        repaint = repaint || hOffset_ != before;
    }
    hOffset_ = std::clamp(hOffset_, 0, h->maximum());
    h->setValue(hOffset_);
    syncingBars_ = false;

    if (repaint && burstEnded) {
        repaintTimer_.stop();
        viewport()->update();
    } else if (repaint) {
        repaintSoon();
    }
}

void TLogView::repaintSoon()
{
    if (repaintTimer_.isActive())
        return;
    const qint64 since = lastPaint_.isValid() ? lastPaint_.elapsed() : kMinRepaintMs;
    if (since >= kMinRepaintMs)
        viewport()->update();
    else
        repaintTimer_.start(static_cast<int>(kMinRepaintMs - since), this);
}

// ---- events ---------------------------------------------------------------------------------

bool TLogView::event(QEvent* e)
{
    // Input must see the text and the scroll ranges as they are now, not as of the last pass.
    switch (e->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::Wheel:
        if (syncPending_)
            sync();
        break;
    case QEvent::Show:
    case QEvent::ParentChange:
        watchWindow();
        break;
    default:
        break;
    }
    if (e->type() == QEvent::ShortcutOverride) {
        // Our own keys must not be taken away by window shortcuts while the log has focus.
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->matches(QKeySequence::Copy) || k->matches(QKeySequence::SelectAll)) {
            e->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(e);
}

bool TLogView::viewportEvent(QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        if (syncPending_)
            sync();
        break;
    case QEvent::Resize: {
        // A caret in view stays in view when the view shrinks, for instance when the
        // horizontal bar appears under the newest line.
        const int oldHeight = static_cast<QResizeEvent*>(e)->oldSize().height();
        const qsizetype oldVisible = std::max<qsizetype>(1, (oldHeight - kMargin) / lineHeight_);
        if (oldHeight > 0 && caret_.line >= topLine_ && caret_.line < topLine_ + oldVisible) {
            const qsizetype visible = visibleLineCount();
            if (caret_.line >= topLine_ + visible)
                topLine_ = caret_.line - visible + 1;
        }
        break;
    }
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

// A sync due at the next pass (new lines after a pause) is taken along when the window paints
// before it: the lines then go into that paint instead of a second one right after it.
void TLogView::watchWindow()
{
    QWidget* w = window();
    if (w == watchedWindow_ || w == this)
        return;
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    w->installEventFilter(this);
}

bool TLogView::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == watchedWindow_ && e->type() == QEvent::UpdateRequest && syncPending_ && !syncDeferred_)
        sync();
    return QAbstractScrollArea::eventFilter(watched, e);
}

void TLogView::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == syncTimer_.timerId()) {
        sync();
        return;
    }
    if (e->timerId() == repaintTimer_.timerId()) {
        repaintTimer_.stop();
        viewport()->update();
        return;
    }
    if (e->timerId() == autoScrollTimer_.timerId()) {
        autoScrollStep();
        return;
    }
    QAbstractScrollArea::timerEvent(e);
}

void TLogView::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    sync();
}

void TLogView::changeEvent(QEvent* e)
{
    QAbstractScrollArea::changeEvent(e);
    if (e->type() == QEvent::FontChange) {
        updateMetrics();
        scheduleSync(true);
    }
}

void TLogView::scrollContentsBy(int, int)
{
    if (syncingBars_)
        return;
    // The user moved a scroll bar.
    topLine_ = verticalScrollBar()->value();
    hOffset_ = horizontalScrollBar()->value();
    viewport()->update();
}

void TLogView::paintEvent(QPaintEvent* e)
{
    if (syncPending_)
        sync();
    lastPaint_.start();
    repaintTimer_.stop();
    QPainter painter(viewport());
    const QRect clip = e->rect();
    const QPalette& pal = palette();
    const Position selA = std::min(anchor_, caret_);
    const Position selB = std::max(anchor_, caret_);
    const bool selecting = hasSelection();
    const QFontMetrics fm(font(), viewport());
    const int stubWidth = std::max(2, fm.horizontalAdvance(u' '));
    const int x0 = leftMargin() - hOffset_;
    const bool showCaret = hasFocus() && !selecting;

    painter.setPen(pal.color(QPalette::Text));
    const qsizetype first = topLine_ + std::max(0, (clip.top() - kMargin) / lineHeight_);
    const qsizetype last = std::min(lineCount() - 1, topLine_ + (clip.bottom() - kMargin) / lineHeight_);
    for (qsizetype i = first; i <= last; ++i) {
        const int y = kMargin + static_cast<int>(i - topLine_) * lineHeight_;
        const QString line = shownText(i);
        LineLayout l(line, font(), viewport());
        if (!l.line.isValid())
            continue;
        l.line.setPosition(QPointF(0, 0));
        const int width = static_cast<int>(std::ceil(l.line.naturalTextWidth()));
        if (width > contentWidth_) {
            // A line wider than any measured so far: let the horizontal bar reach it.
            contentWidth_ = width;
            scheduleSync(false);
        }

        QList<QTextLayout::FormatRange> selections;
        bool selectedBreak = false;
        if (selecting && i >= selA.line && i <= selB.line) {
            const qsizetype from = std::min(i == selA.line ? selA.column : 0, line.size());
            const qsizetype to = std::min(i == selB.line ? selB.column : line.size(), line.size());
            if (to > from) {
                QTextLayout::FormatRange range;
                range.start = static_cast<int>(from);
                range.length = static_cast<int>(to - from);
                range.format.setBackground(pal.brush(QPalette::Highlight));
                range.format.setForeground(pal.brush(QPalette::HighlightedText));
                selections.append(range);
            }
            selectedBreak = i < selB.line;
        }
        l.layout.draw(&painter, QPointF(x0, y), selections);
        if (selectedBreak) {
            // The line break is part of the selection: show it as a small highlighted cell.
            painter.fillRect(QRect(x0 + width, y, stubWidth, lineHeight_), pal.brush(QPalette::Highlight));
        }
        if (showCaret && i == caret_.line)
            l.layout.drawCursor(&painter, QPointF(x0, y), static_cast<int>(std::min(caret_.column, line.size())));
    }
    if (showCaret && text_.empty())
        painter.fillRect(QRect(x0, kMargin, 1, lineHeight_), pal.color(QPalette::Text));
}

void TLogView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        const Position p = positionAt(e->position().toPoint());
        const bool extend = e->modifiers() & Qt::ShiftModifier;
        caret_ = p;
        if (!extend)
            anchor_ = p;
        dragAnchor_ = anchor_;
        dragging_ = true;
        wordDrag_ = false;
        lastDragPoint_ = e->position().toPoint();
        viewport()->update();
    } else {
        QAbstractScrollArea::mousePressEvent(e);
    }
    emit mousePressed();
}

void TLogView::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        selectWordAt(positionAt(e->position().toPoint()));
        dragAnchor_ = anchor_;
        dragging_ = true;
        wordDrag_ = true;
        lastDragPoint_ = e->position().toPoint();
    } else {
        QAbstractScrollArea::mouseDoubleClickEvent(e);
    }
    // A double click is a press as well for whoever follows the log's presses.
    emit mousePressed();
}

void TLogView::mouseMoveEvent(QMouseEvent* e)
{
    if (!dragging_ || !(e->buttons() & Qt::LeftButton)) {
        QAbstractScrollArea::mouseMoveEvent(e);
        return;
    }
    lastDragPoint_ = e->position().toPoint();
    const Position p = positionAt(lastDragPoint_);
    if (wordDrag_) {
        // Dragging after a double click extends by whole words from the first word.
        if (p < wordDragStart_) {
            anchor_ = wordDragEnd_;
            caret_ = p;
        } else {
            anchor_ = wordDragStart_;
            caret_ = std::max(p, wordDragEnd_);
        }
    } else {
        anchor_ = dragAnchor_;
        caret_ = p;
    }
    const QRect r = viewport()->rect();
    if (lastDragPoint_.y() < r.top() || lastDragPoint_.y() > r.bottom()
        || lastDragPoint_.x() < r.left() || lastDragPoint_.x() > r.right()) {
        if (!autoScrollTimer_.isActive())
            autoScrollTimer_.start(kAutoScrollMs, this);
    } else {
        autoScrollTimer_.stop();
    }
    viewport()->update();
}

void TLogView::autoScrollStep()
{
    if (!dragging_ || !(QApplication::mouseButtons() & Qt::LeftButton)) {
        autoScrollTimer_.stop();
        return;
    }
    const QRect r = viewport()->rect();
    const qsizetype before = topLine_;
    if (lastDragPoint_.y() < r.top())
        topLine_ = std::max<qsizetype>(0, topLine_ - 1);
    else if (lastDragPoint_.y() > r.bottom())
        topLine_ = topLine_ + 1;
    const int hBefore = hOffset_;
    const int step = horizontalScrollBar()->singleStep();
    if (lastDragPoint_.x() < r.left())
        hOffset_ = std::max(0, hOffset_ - step);
    else if (lastDragPoint_.x() > r.right())
        hOffset_ = std::min(horizontalScrollBar()->maximum(), hOffset_ + step);
    if (topLine_ == before && hOffset_ == hBefore)
        return;
    const Position p = positionAt(lastDragPoint_);
    if (!wordDrag_) {
        anchor_ = dragAnchor_;
        caret_ = p;
    }
    repaintPending_ = true;
    sync();
}

void TLogView::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        dragging_ = false;
        wordDrag_ = false;
        autoScrollTimer_.stop();
    } else {
        QAbstractScrollArea::mouseReleaseEvent(e);
    }
    emit mouseReleased();
}

void TLogView::keyPressEvent(QKeyEvent* e)
{
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (e->matches(QKeySequence::SelectAll)) {
        selectAll();
        return;
    }
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const qsizetype page = std::max<qsizetype>(1, visibleLineCount() - 1);
    Position p = caret_;
    switch (e->key()) {
    case Qt::Key_Left: {
        if (p.column > 0) {
            p.column = prevColumn(lineAt(p.line), p.column);
        } else if (p.line > 0) {
            p = lineEnd(p.line - 1);
        }
        break;
    }
    case Qt::Key_Right: {
        const Position end = lineEnd(p.line);
        if (p.column < end.column)
            p.column = nextColumn(lineAt(p.line), p.column);
        else if (p.line + 1 < lineCount())
            p = {p.line + 1, 0};
        break;
    }
    case Qt::Key_Up:
        if (ctrl) {
            topLine_ = std::max<qsizetype>(0, topLine_ - 1);
            scheduleSync(true);
            return;
        }
        p.line = std::max<qsizetype>(0, p.line - 1);
        break;
    case Qt::Key_Down:
        if (ctrl) {
            ++topLine_;
            scheduleSync(true);
            return;
        }
        p.line = std::min(lineCount() - 1, p.line + 1);
        break;
    case Qt::Key_PageUp:
        p.line = std::max<qsizetype>(0, p.line - page);
        topLine_ = std::max<qsizetype>(0, topLine_ - page);
        repaintPending_ = true;
        break;
    case Qt::Key_PageDown:
        p.line = std::min(lineCount() - 1, p.line + page);
        topLine_ += page;
        repaintPending_ = true;
        break;
    case Qt::Key_Home:
        p = ctrl ? Position{0, 0} : Position{p.line, 0};
        break;
    case Qt::Key_End:
        p = ctrl ? endPosition() : lineEnd(p.line);
        break;
    default:
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    moveCaret(p, shift);
}

void TLogView::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    viewport()->update();
    emit focusEntered();
}

void TLogView::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
    emit focusLeft();
}

void TLogView::contextMenuEvent(QContextMenuEvent* e)
{
    // What the right mouse button offers in any read-only text box. Popped up rather than
    // run in a loop of its own, so the window's thread goes on with its events meanwhile.
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("log_context_menu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copyAction = menu->addAction(tr("&Copy"), this, [this] { copy(); });
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setEnabled(hasSelection());
    QAction* allAction = menu->addAction(tr("Select &All"), this, [this] { selectAll(); });
    allAction->setShortcut(QKeySequence::SelectAll);
    allAction->setEnabled(lineCount() > 0);
    menu->popup(e->globalPos());
}
