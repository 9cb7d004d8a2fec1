#pragma once
// What the ping, trace and scanner runs share: finding a row of the statistics list again
// after the event loop has run (it may have been cleared meanwhile), and the names that
// arrive later for rows.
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

} // namespace runs
