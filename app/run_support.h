#pragma once
// What the ping, trace and scanner runs share: finding a row of the statistics list again
// after the event loop has run (it may have been cleared meanwhile), and the names that
// arrive later for rows.
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <cstdint>

namespace runs {

// A row of the statistics list carries a number of its own here, so that an answer that
// arrives later finds it again, or learns that another command has cleared the list.
inline constexpr int RowIdRole = Qt::UserRole + 2;

inline void tagRow(QTreeWidgetItem* row, quint64 id)
{
    row->setData(0, RowIdRole, id);
}

// Searches from the end: the rows asked about are nearly always the newest.
inline QTreeWidgetItem* findRow(const QTreeWidget* stats, quint64 id)
{
    for (int i = stats->topLevelItemCount() - 1; i >= 0; --i)
        if (QTreeWidgetItem* row = stats->topLevelItem(i); row->data(0, RowIdRole).toULongLong() == id)
            return row;
    return nullptr;
}

// Columns of the statistics list.
enum : int { colLamp = 0, colNumber = 1, colAddress = 2, colHostname = 3, colTime = 4, colPercent = 5 };
// An address is shown in full, never elided: the address column widens to the longest one
// listed (an IPv6 address is far wider than the column's IPv4 width). It never narrows.
inline void fitAddressColumn(QTreeWidget* stats, const QString& address)
{
    // The text margins the style leaves on both sides of a cell, and a little to spare.
    const int margin = 2 * (stats->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, stats) + 1) + 4;
    const int needed = stats->fontMetrics().horizontalAdvance(address) + margin;
    if (stats->header()->sectionSize(colAddress) < needed)
        stats->header()->resizeSection(colAddress, needed);
}

// The scanner's own columns after those: requests sent to the row's host, requests it
// answered, the share answered and the last answer's round trip. Shown during a scan only.
enum : int { colSent = 6, colAnswered = 7, colAvailability = 8, colLastRtt = 9, columnCountWithScanner = 10 };

} // namespace runs

#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>

namespace runs {

// Rows can come far faster than anyone reads them (a near host, a short route): while a run
// adds them the list repaints at most about 60 times a second. A row a frame or more after the
// list's last paint is painted at once, the last row of a run too, and a list left unpainted is
// painted a frame later if no row follows (the window paints while the next request is out).
// Every paint of the list counts, whoever asked for it: the list cleared at a run's start and
// painted so has its first rows painted with the next frame, not a moment later.
class ListPacer {
public:
    explicit ListPacer(QTreeWidget* list) : list_(list), watch_(*this)
    {
        clock_.start();
        catchUp_.setSingleShot(true);
        catchUp_.setInterval(FrameMs);
        QObject::connect(&catchUp_, &QTimer::timeout, list, [list] { list->setUpdatesEnabled(true); });
        list->viewport()->installEventFilter(&watch_);
    }
    ListPacer(const ListPacer&) = delete;
    ListPacer& operator=(const ListPacer&) = delete;

    // After a row has been added; true when the list paints now.
    bool rowAdded(bool last)
    {
        const qint64 now = clock_.elapsed();
        const bool paint = last || now - paintedAt_ >= FrameMs;
        list_->setUpdatesEnabled(paint);
        if (paint) {
            paintedAt_ = now;
            catchUp_.stop();
        } else {
            catchUp_.start();
        }
        return paint;
    }
    // The run has ended or stopped: the list paints again.
    void resume()
    {
        catchUp_.stop();
        list_->setUpdatesEnabled(true);
    }

private:
    static constexpr int FrameMs = 16;

    // Notes the time of every paint of the list (the filter leaves with this object).
    class PaintWatch : public QObject {
    public:
        explicit PaintWatch(ListPacer& pacer) : pacer_(pacer) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                pacer_.paintedAt_ = pacer_.clock_.elapsed();
            return false;
        }

    private:
        ListPacer& pacer_;
    };

    QTreeWidget* list_;
    QTimer catchUp_;
    QElapsedTimer clock_;
    qint64 paintedAt_ = -FrameMs;
    PaintWatch watch_;
};

} // namespace runs
