#pragma once
// A fresh, shown main window per test with the error box replaced by a list of messages, and
// readers for the log lines a command wrote and the rows of the statistics list.
#include "app/form_pingmain.h"
#include "tests/app/window_fixture.h"
#include "echo/ping.h"
#include "platform/guard.h"
#include "platform/widgets/log_view.h"
#include "tests/lab/lab_hosts.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QStyle>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

struct CommandsFixture : WindowFixture {
    qsizetype firstLine = 0;

    void create()
    {
        WindowFixture::create();
        form->show();
        QCoreApplication::processEvents();
        QVERIFY(settled());
        firstLine = form->info->lineCount(); // after the start-up lines
    }

    // Sets the address field (which enables the tools) and clicks a tool as a user would.
    void run(QToolButton* tool, const QString& address)
    {
        form->host->setText(address);
        QVERIFY(tool->isEnabled());
        tool->click();
    }

    // The log lines written since the window was created.
    QStringList lines() const
    {
        QStringList out;
        for (qsizetype i = firstLine; i < form->info->lineCount(); ++i)
            out << form->info->lineAt(i);
        return out;
    }

    int rowCount() const { return form->stats->topLevelItemCount(); }

    // The six cells of a row of the statistics list.
    QStringList row(int i) const
    {
        QStringList cells;
        const QTreeWidgetItem* item = form->stats->topLevelItem(i);
        for (int c = 0; c < 6; ++c)
            cells << (item ? item->text(c) : QStringLiteral("<no row>"));
        return cells;
    }

    // The cell's text is shown whole, not elided: the column is as wide as the text and the
    // margins the style leaves on both sides of a cell.
    bool cellShownInFull(int i, int column) const
    {
        const QTreeWidget* s = form->stats;
        const QTreeWidgetItem* item = s->topLevelItem(i);
        if (!item)
            return false;
        const int margins = 2 * (s->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, s) + 1);
        const int room = s->header()->sectionSize(column) - margins;
        return s->fontMetrics().elidedText(item->text(column), Qt::ElideRight, room) == item->text(column);
    }

    bool rowHasImage(int i, int image) const
    {
        const QTreeWidgetItem* item = form->stats->topLevelItem(i);
        return item && item->icon(0).cacheKey() == form->image_hosts->icon(image).cacheKey();
    }
};

// Each line must match its pattern in full, and there must be as many lines as patterns.
// Returns an empty text when they do, else a readable account of the first difference.
inline QString mismatch(const QStringList& lines, const QStringList& patterns)
{
    for (qsizetype i = 0; i < std::max(lines.size(), patterns.size()); ++i) {
        const QString line = i < lines.size() ? lines[i] : QStringLiteral("<no line>");
        const QString pattern = i < patterns.size() ? patterns[i] : QStringLiteral("<no pattern>");
        const QRegularExpression re(QRegularExpression::anchoredPattern(pattern));
        if (i >= lines.size() || i >= patterns.size() || !re.match(line).hasMatch())
            return QStringLiteral("line %1: '%2' does not match '%3'\nall lines:\n%4")
                .arg(i)
                .arg(line, pattern, lines.join('\n'));
    }
    return {};
}

inline QString esc(const QString& s)
{
    return QRegularExpression::escape(s);
}

inline QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

// Changes the share of packets the lab's lossy link drops.
inline bool setLabLoss(int percent)
{
    const QString lab = qEnvironmentVariable("QUILLOMAT_SOURCE_DIR") + QStringLiteral("/tests/lab/lab");
    return QProcess::execute(lab, {QStringLiteral("loss"), QString::number(percent)}) == 0;
}

#define QCOMPARE_LINES(lines, patterns)                                                                      \
    do {                                                                                                     \
        const QString why_ = mismatch((lines), (patterns));                                                  \
        QVERIFY2(why_.isEmpty(), qPrintable(why_));                                                          \
    } while (false)
