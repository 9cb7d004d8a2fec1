// Time command: the daytime answer of the host in the address field, in the log.
#include "app/form_pingmain.h"

#include "clients/wstime_client.h"
#include "netaddr/async_resolver.h"

#include <QLineEdit>
#include <QToolButton>

#include <utility>

void Tform_pingmain::b_timeClick()
{
    ActiveTool = atTime;
    AddLogLine(QStringLiteral("TIME; Attempting to obtain time."));
    ScrollLogToCaret();
    timeUnderWay = true;
    time_cli->PreferIPv6 = PreferIPv6;
    try {
        time_cli->DnsLookup(host->text().toStdString());
    } catch (...) {
        // Refused: a query whose connection is still open goes on.
        timeUnderWay = time_cli->State() != clients::wsClosed;
        stopFollowsActiveCommand();
        throw;
    }
    stopFollowsActiveCommand();
}

void Tform_pingmain::time_cliDnsLookupDone(QObject*, std::uint16_t Error)
{
    if (Error != 0) {
        AddLogLine(QStringLiteral("TIME; Unknown Host: ") + host->text() +
                   QString::fromStdString(netaddr::ResolverErrorSuffix(Error)));
        ScrollLogToCaret();
        timeUnderWay = false;
        stopFollowsActiveCommand();
        return;
    }
    AddLogLine(QStringLiteral("TIME; Time server resolved to ") + QString::fromStdString(time_cli->DnsResult()));
    ScrollLogToCaret();
    try {
        time_cli->SetAddr(time_cli->DnsResult());
        time_cli->RequestTime();
    } catch (...) {
        // Refused: a query whose connection is still open goes on.
        timeUnderWay = time_cli->State() != clients::wsClosed;
        stopFollowsActiveCommand();
        throw;
    }
}

void Tform_pingmain::time_cliDayTime(QObject*, const std::string& DateTime)
{
    AddLogLine(QStringLiteral("TIME; Time received!"));
    AddLogLine(QStringLiteral("TIME; Time obtained: ") + QString::fromUtf8(DateTime.data(), qsizetype(DateTime.size())));
    ScrollLogToCaret();
}

void Tform_pingmain::time_cliSessionClosed(QObject*, std::uint16_t)
{
    AddLogLine(QStringLiteral("TIME; Connection to server has closed."));
    ScrollLogToCaret();
    timeUnderWay = false;
    stopFollowsActiveCommand();
}

void Tform_pingmain::cancelTime()
{
    AddLogLine(QStringLiteral("TIME; Cancelled!"));
    // A lookup still running is dropped quietly: its 10004 would read as an unknown host.
    auto lookupDone = std::exchange(time_cli->OnDnsLookupDone, nullptr);
    time_cli->CancelDnsLookup();
    time_cli->OnDnsLookupDone = std::move(lookupDone);
    // An open connection is dropped; its close writes the usual closing line.
    time_cli->Abort();
    timeUnderWay = false;
}
