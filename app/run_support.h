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
#include <QTimer>

namespace runs {

// Rows can come far faster than anyone reads them (a near host, a short route): while a run
// adds them the list repaints at most about 60 times a second. A row that follows a slow one
// is painted at once, and a list left unpainted is painted a frame later if no row follows.
class ListPacer {
public:
    explicit ListPacer(QTreeWidget* list) : list_(list)
    {
        clock_.start();
        catchUp_.setSingleShot(true);
        catchUp_.setInterval(FrameMs);
        QObject::connect(&catchUp_, &QTimer::timeout, list, [list] { list->setUpdatesEnabled(true); });
    }
    // After a row has been added; true when the list paints now.
    bool rowAdded(bool last)
    {
        const qint64 now = clock_.elapsed();
        const qint64 previousGap = gap_;
        gap_ = now - rowAt_;
        rowAt_ = now;
        const bool paint = last || now - paintedAt_ >= FrameMs || previousGap >= FrameMs;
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
    QTreeWidget* list_;
    QTimer catchUp_;
    QElapsedTimer clock_;
    qint64 paintedAt_ = -FrameMs;
    qint64 rowAt_ = 0;
    qint64 gap_ = FrameMs;
};

} // namespace runs
