// The activity log and the command controls shared by every command: the tools, copy
// and stop.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "platform/guard.h"
#include "platform/widgets/log_view.h"

#include <QLineEdit>
#include <QTimer>
#include <QToolButton>

void Tform_pingmain::AddLogLine(const QString& text)
{
    info->appendLine(text);
}

void Tform_pingmain::ScrollLogToCaret()
{
    info->scrollToCaret();
}

void Tform_pingmain::EnableTools()
{
    for (QToolButton* b : {b_ping, b_trace, b_finger, b_lookup, b_time})
        b->setEnabled(true);
}

void Tform_pingmain::DisableTools()
{
    for (QToolButton* b : {b_ping, b_trace, b_finger, b_lookup, b_time})
        b->setEnabled(false);
}

QString Tform_pingmain::TimeStampText(const QString& kind) const
{
    // One reading of the clock, so that a time and a date taken together agree.
    const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
    if (kind == QLatin1String("time"))
        return now.time().toString(QStringLiteral("HH:mm:ss"));
    return now.date().toString(QStringLiteral("MM.dd.yyyy"));
}

// Any text at all, blanks included, is something a tool can be run against.
void Tform_pingmain::toolsFollowAddressField()
{
    if (host->text().isEmpty())
        DisableTools();
    else
        EnableTools();
}

void Tform_pingmain::hostChange()
{
    toolsFollowAddressField();
}

void Tform_pingmain::hostKeyPress()
{
    toolsFollowAddressField();
}

void Tform_pingmain::hostKeyUp()
{
    toolsFollowAddressField();
}

void Tform_pingmain::copyFollowsLogSelection()
{
    b_copy->setEnabled(info->selectionLength() >= 1);
}

void Tform_pingmain::infoEnter()
{
    copyFollowsLogSelection();
}

void Tform_pingmain::infoMouseDown()
{
    copyFollowsLogSelection();
}

void Tform_pingmain::infoExit()
{
    b_copy->setEnabled(false);
}

void Tform_pingmain::b_copyClick()
{
    info->copy(); // copies nothing without a selection
}

void Tform_pingmain::mm_copyClick()
{
    // Ctrl+C in the address or option fields is taken by the field itself; everywhere else
    // in the window it copies what is selected in the log.
    info->copy();
}

bool Tform_pingmain::activeCommandUnderWay() const
{
    commands::Run* run = runs_ ? runs_->run(ActiveTool) : nullptr;
    return run && run->stoppable() && run->underWay();
}

void Tform_pingmain::commandStateChanged(int tool, bool underWay)
{
    // A name lookup can't be stopped: it leaves the stop button and the log's pace alone.
    if (commands::Run* run = runs_ ? runs_->run(tool) : nullptr; run && !run->stoppable())
        return;
    if (b_stoptcp)
        b_stoptcp->setEnabled(runs_ && runs_->anyStoppableUnderWay());
    // A command's last lines are shown at once, not with the log's next frame.
    if (!underWay && info)
        info->burstEnded();
    // The next of the double-clicked hosts once the ping before it has ended; from the event
    // loop, so that the run that has just ended is out of its own steps first.
    if (!underWay && !hostQueue_.empty())
        QTimer::singleShot(0, this, [this] { platform::guarded([this] { continueHostQueue(); }); });
}

void Tform_pingmain::b_stoptcpClick()
{
    b_stoptcp->setEnabled(false);
    hostQueue_.clear(); // the double-clicked hosts still to ping are left alone too
    // The command ActiveTool names while it is under way; once it has ended, the most
    // recently started one still going. Each writes its own cancel line.
    if (commands::Run* run = runs_->stopTarget(ActiveTool))
        run->stop();
}
