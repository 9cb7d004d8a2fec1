// Trace route command: echo requests with a time-to-live of 1, 2, 3 and so on, one log line
// and one row per hop, until the target itself answers. The run is a commands::TraceRun;
// the handlers here start it and feed it the trace component's events.
#include "app/form_pingmain.h"

#include "app/window_runs.h"

void Tform_pingmain::b_traceClick()
{
    runs_->trace.checkInputs(); // a bad field changes nothing, not even a scan under way
    hostQueue_.clear(); // double-clicked hosts still to ping would end this command
    ActiveTool = atTrace;
    runs_->endRunsFor(atTrace);
    runs_->trace.start(); // completes later, from the event loop, for dotted text too
}

int Tform_pingmain::TraceTries() const
{
    return runs_->trace.tries();
}

void Tform_pingmain::traceDnsLookupDone(QObject*, quint16 Error)
{
    runs_->trace.lookupDone(Error);
}

void Tform_pingmain::traceEchoReply(QObject*, int Error)
{
    runs_->trace.echoReply(Error);
}
