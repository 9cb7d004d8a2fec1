// Finger command: one finger query from the address field, its answer in the log.
#include "app/form_pingmain.h"

#include "clients/fingcli.h"
#include "clients/winsock_errors.h"
#include "clients/wstime_client.h"
#include "netaddr/async_resolver.h"
#include "platform/widgets/log_view.h"

#include <QLineEdit>
#include <QToolButton>

namespace {
// Chunks shown per data event; the rest comes with the next one, so a peer that sends
// megabytes cannot hold the window.
constexpr int MaxChunksPerEvent = 64;
} // namespace

void Tform_pingmain::setupQueryClients()
{
    finger_cli = new clients::TFingerCli(this);
    finger_cli->OnSessionConnected = [this](QObject* s, std::uint16_t e) { finger_cliSessionConnected(s, e); };
    finger_cli->OnDataAvailable = [this](QObject* s, std::uint16_t e) { finger_cliDataAvailable(s, e); };
    finger_cli->OnQueryDone = [this](QObject* s, std::uint16_t e) { finger_cliQueryDone(s, e); };

    wait_std = std::make_shared<clients::TWait>();
    wait_std->Caption = "60";
    wait_std->Interval = 1000;
    wait_std->ModalResult = 0;
    wait_std->Visible = false;

    time_cli = new clients::TWSTimeClient(this);
    time_cli->SetPort("0");
    time_cli->SetProto("tcp");
    time_cli->MultiThreaded = false;
    time_cli->OnSessionClosed = [this](QObject* s, std::uint16_t e) { time_cliSessionClosed(s, e); };
    time_cli->OnDnsLookupDone = [this](QObject* s, std::uint16_t e) { time_cliDnsLookupDone(s, e); };
    time_cli->WaitCtrl = wait_std.get();
    time_cli->FlushTimeout = 60;
    time_cli->SendFlags = clients::wsSendNormal;
    time_cli->LingerOnOff = clients::wsLingerOn;
    time_cli->LingerTimeout = 0;
    time_cli->SetPortNumber(0);
    time_cli->PreserveSettings = true;
    time_cli->OnDayTime = [this](QObject* s, const std::string& t) { time_cliDayTime(s, t); };
    time_cli->Loaded();

    // The family a name of both goes to, which finger and time are the first to read.
    setupPreferIPv6();
}

void Tform_pingmain::b_fingerClick()
{
    ActiveTool = atFinger;
    finger_cli->Query = host->text().toStdString();
    finger_cli->Socket().PreferIPv6 = PreferIPv6;
    fingerUnderWay = true;
    try {
        finger_cli->StartQuery();
    } catch (...) {
        // Refused: a query whose connection is still open goes on.
        fingerUnderWay = finger_cli->Socket().State() != clients::wsClosed;
        stopFollowsActiveCommand();
        throw;
    }
    AddLogLine(QStringLiteral("FINGER; Starting query."));
    stopFollowsActiveCommand();
    ScrollLogToCaret();
}

void Tform_pingmain::finger_cliSessionConnected(QObject*, std::uint16_t Error)
{
    if (Error == 0)
        AddLogLine(QStringLiteral("FINGER; Connected to host!"));
    ScrollLogToCaret();
}

void Tform_pingmain::finger_cliDataAvailable(QObject*, std::uint16_t)
{
    clients::ReadFingerChunks(*finger_cli, [this](const std::string& text) {
        AddLogLine(QStringLiteral(" --> ") + QString::fromUtf8(text.data(), qsizetype(text.size())));
        ScrollLogToCaret();
    }, MaxChunksPerEvent);
}

void Tform_pingmain::finger_cliQueryDone(QObject*, std::uint16_t Error)
{
    // A peer that would not stop: the log shows the answer's first part and says so.
    if (finger_cli->AnswerCut()) {
        const auto max = qulonglong(finger_cli->MaxAnswerBytes);
        const QString size = max % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(max >> 20)
                                                  : QStringLiteral("%1 bytes").arg(max);
        AddLogLine(QStringLiteral("FINGER; Answer cut after %1; connection closed.").arg(size));
    }
    if (Error == clients::WSAECONNREFUSED)
        AddLogLine(QStringLiteral("FINGER; No Finger Service Available."));
    else if (Error == clients::WSAETIMEDOUT)
        AddLogLine(QStringLiteral("FINGER; Host unreachable."));
    else if (Error == netaddr::RESOLVER_BAD_IPV6 || Error == netaddr::RESOLVER_NO_SUCH_ZONE)
        // A host part that is no address yet names none: the number alone wouldn't say why.
        AddLogLine(QStringLiteral("FINGER; Error encountered [%1]").arg(unsigned(Error)) +
                   QString::fromStdString(netaddr::ResolverErrorSuffix(Error)));
    else if (Error != 0)
        AddLogLine(QStringLiteral("FINGER; Error encountered [%1]").arg(unsigned(Error)));
    AddLogLine(QStringLiteral("FINGER; Query Completed!"));
    fingerUnderWay = false;
    stopFollowsActiveCommand();
    ScrollLogToCaret();
}

void Tform_pingmain::cancelFinger()
{
    finger_cli->Abort();
    fingerUnderWay = false;
}
