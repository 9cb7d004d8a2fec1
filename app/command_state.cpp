// The activity log and the command controls shared by every command: the tools, copy
// and stop.
#include "app/form_pingmain.h"

#include "app/ping_run.h"
#include "app/trace_run.h"
#include "platform/widgets/log_view.h"

#include <QLineEdit>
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
    switch (ActiveTool) {
    case atPing:
        return pingRun_ && pingRun_->underWay();
    case atTrace:
        return traceRun_ && traceRun_->underWay();
    case atFinger:
        return fingerUnderWay;
    case atTime:
        return timeUnderWay;
    case atScanner:
        return ScannerActive;
    default:
        return false;
    }
}

void Tform_pingmain::stopFollowsActiveCommand()
{
    const bool underWay = activeCommandUnderWay();
    if (b_stoptcp)
        b_stoptcp->setEnabled(underWay);
    // A command's last lines are shown at once, not with the log's next frame.
    if (!underWay && info)
        info->burstEnded();
}

void Tform_pingmain::b_stoptcpClick()
{
    b_stoptcp->setEnabled(false);
    if (!activeCommandUnderWay())
        return; // nothing to stop, nothing to say
    switch (ActiveTool) {
    case atPing:
        AddLogLine(QStringLiteral("PING; Cancelled!"));
        cancelPing();
        break;
    case atTrace:
        AddLogLine(QStringLiteral("TRACE; Cancelled!"));
        cancelTrace();
        break;
    case atFinger:
        AddLogLine(QStringLiteral("FINGER; Cancelled!"));
        cancelFinger();
        break;
    case atTime:
        cancelTime();
        break;
    case atScanner:
        AddLogLine(QStringLiteral("SCANNER; Cancelled!"));
        cancelScanner();
        EnableTools();
        break;
    default:
        break;
    }
    ScrollLogToCaret();
}
