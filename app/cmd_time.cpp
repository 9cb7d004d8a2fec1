// Time command: the daytime answer of the host in the address field, in the log
// (commands::TimeRun, fed with the time client's events here).
#include "app/form_pingmain.h"

#include "app/window_runs.h"

void Tform_pingmain::b_timeClick()
{
    ActiveTool = atTime;
    runs_->time.start();
}

void Tform_pingmain::time_cliDnsLookupDone(QObject*, std::uint16_t Error)
{
    runs_->time.dnsLookupDone(Error);
}

void Tform_pingmain::time_cliDayTime(QObject*, const std::string& DateTime)
{
    runs_->time.dayTime(DateTime);
}

void Tform_pingmain::time_cliSessionClosed(QObject*, std::uint16_t Error)
{
    runs_->time.sessionClosed(Error);
}
