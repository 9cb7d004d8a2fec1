#include "commands/query_runs.h"

#include "clients/fingcli.h"
#include "clients/winsock_errors.h"
#include "clients/wstime_client.h"
#include "netaddr/async_resolver.h"

#include <utility>

namespace commands {

namespace {
// Chunks shown per data event; the rest comes with the next one, so a peer that sends
// megabytes cannot hold the window.
constexpr int MaxChunksPerEvent = 64;
} // namespace

FingerRun::FingerRun(RunSink& sink, const RunInputs& inputs, clients::TFingerCli& client)
    : sink_(sink), in_(inputs), client_(client)
{
}

void FingerRun::start()
{
    client_.Query = in_.address().toStdString();
    client_.Socket().PreferIPv6 = in_.preferIPv6();
    underWay_ = true;
    succeeded_ = false;
    try {
        client_.StartQuery();
    } catch (...) {
        // Refused: a query whose connection is still open goes on.
        underWay_ = client_.Socket().State() != clients::wsClosed;
        sink_.stateChanged();
        throw;
    }
    sink_.logLine(QStringLiteral("FINGER; Starting query."));
    sink_.stateChanged();
    sink_.scrollLog();
}

void FingerRun::sessionConnected(std::uint16_t error)
{
    if (error == 0)
        sink_.logLine(QStringLiteral("FINGER; Connected to host!"));
    sink_.scrollLog();
}

void FingerRun::dataAvailable(std::uint16_t)
{
    clients::ReadFingerChunks(client_, [this](const std::string& text) {
        sink_.logLine(QStringLiteral(" --> ") + QString::fromUtf8(text.data(), qsizetype(text.size())));
        sink_.scrollLog();
    }, MaxChunksPerEvent);
}

void FingerRun::queryDone(std::uint16_t error)
{
    // A peer that would not stop: the log shows the answer's first part and says so.
    if (client_.AnswerCut()) {
        const auto max = qulonglong(client_.MaxAnswerBytes);
        const QString size = max % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(max >> 20)
                                                  : QStringLiteral("%1 bytes").arg(max);
        sink_.logLine(QStringLiteral("FINGER; Answer cut after %1; connection closed.").arg(size));
    }
    if (error == clients::WSAECONNREFUSED)
        sink_.logLine(QStringLiteral("FINGER; No Finger Service Available."));
    else if (error == clients::WSAETIMEDOUT)
        sink_.logLine(QStringLiteral("FINGER; Host unreachable."));
    else if (error == netaddr::RESOLVER_BAD_IPV6 || error == netaddr::RESOLVER_NO_SUCH_ZONE)
        // A host part that is no address yet names none: the number alone wouldn't say why.
        sink_.logLine(QStringLiteral("FINGER; Error encountered [%1]").arg(unsigned(error)) +
                      QString::fromStdString(netaddr::ResolverErrorSuffix(error)));
    else if (error != 0)
        sink_.logLine(QStringLiteral("FINGER; Error encountered [%1]").arg(unsigned(error)));
    sink_.logLine(QStringLiteral("FINGER; Query Completed!"));
    succeeded_ = error == 0;
    underWay_ = false;
    sink_.stateChanged();
    sink_.scrollLog();
}

void FingerRun::stop()
{
    sink_.logLine(QStringLiteral("FINGER; Cancelled!"));
    client_.Abort();
    underWay_ = false;
    sink_.stateChanged();
    sink_.scrollLog();
}

TimeRun::TimeRun(RunSink& sink, const RunInputs& inputs, clients::TWSTimeClient& client)
    : sink_(sink), in_(inputs), client_(client)
{
}

void TimeRun::start()
{
    sink_.logLine(QStringLiteral("TIME; Attempting to obtain time."));
    sink_.scrollLog();
    underWay_ = true;
    succeeded_ = false;
    client_.PreferIPv6 = in_.preferIPv6();
    try {
        client_.DnsLookup(in_.address().toStdString());
    } catch (...) {
        // Refused: a query whose connection is still open goes on.
        underWay_ = client_.State() != clients::wsClosed;
        sink_.stateChanged();
        throw;
    }
    sink_.stateChanged();
}

void TimeRun::dnsLookupDone(std::uint16_t error)
{
    if (error != 0) {
        sink_.logLine(QStringLiteral("TIME; Unknown Host: ") + in_.address() +
                      QString::fromStdString(netaddr::ResolverErrorSuffix(error)));
        sink_.scrollLog();
        underWay_ = false;
        sink_.stateChanged();
        return;
    }
    sink_.logLine(QStringLiteral("TIME; Time server resolved to ") + QString::fromStdString(client_.DnsResult()));
    sink_.scrollLog();
    try {
        client_.SetAddr(client_.DnsResult());
        client_.RequestTime();
    } catch (...) {
        // Refused: a query whose connection is still open goes on.
        underWay_ = client_.State() != clients::wsClosed;
        sink_.stateChanged();
        throw;
    }
}

void TimeRun::dayTime(const std::string& dateTime)
{
    sink_.logLine(QStringLiteral("TIME; Time received!"));
    sink_.logLine(QStringLiteral("TIME; Time obtained: ") +
                  QString::fromUtf8(dateTime.data(), qsizetype(dateTime.size())));
    sink_.scrollLog();
    succeeded_ = true;
}

void TimeRun::sessionClosed(std::uint16_t)
{
    sink_.logLine(QStringLiteral("TIME; Connection to server has closed."));
    sink_.scrollLog();
    underWay_ = false;
    sink_.stateChanged();
}

void TimeRun::stop()
{
    sink_.logLine(QStringLiteral("TIME; Cancelled!"));
    // A lookup still running is dropped quietly: its 10004 would read as an unknown host.
    auto lookupDone = std::exchange(client_.OnDnsLookupDone, nullptr);
    client_.CancelDnsLookup();
    client_.OnDnsLookupDone = std::move(lookupDone);
    // An open connection is dropped; its close writes the usual closing line.
    client_.Abort();
    underWay_ = false;
    sink_.stateChanged();
    sink_.scrollLog();
}

} // namespace commands
