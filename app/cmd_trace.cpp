// Trace route command: echo requests with a time-to-live of 1, 2, 3 and so on, one log line
// and one row per hop, until the target itself answers. The run is a TraceRun (trace_run.h);
// the handlers here start it and feed it the trace component's events.
#include "app/form_pingmain.h"

#include "app/trace_run.h"
#include "echo/ping.h"
#include "platform/errors.h"

#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

void Tform_pingmain::b_traceClick()
{
    ActiveTool = atTrace;
    endRunsFor(atTrace);
    traceRun_->tries = 1;
    stats->clear();
    noteStatsOrigin(QStringLiteral("trace"), host->text());
    showScannerColumns(false);
    chartBegin({}); // no chart for a route
    stats->doItemsLayout(); // the emptied list now, so that the click's changes go into one paint
    try {
        trace->SetSize(platform::StrToInt(blocksize->text().toStdString()));
        trace->SetTimeout(platform::StrToInt(timeout->text().toStdString()));
    } catch (...) {
        stopFollowsActiveCommand(); // nothing was started
        throw;
    }
    trace->SetTTL(1);
    traceRun_->start(host->text()); // completes later, from the event loop, for dotted text too
    b_stoptcp->setEnabled(true);
}

int Tform_pingmain::TraceTries() const
{
    return traceRun_->tries;
}

void Tform_pingmain::traceDnsLookupDone(QObject*, quint16 Error)
{
    traceRun_->lookupDone(Error);
}

void Tform_pingmain::traceEchoReply(QObject*, int Error)
{
    traceRun_->echoReply(Error);
}

void Tform_pingmain::cancelTrace()
{
    traceRun_->cancel();
}
