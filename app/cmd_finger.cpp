// Finger command: one finger query from the address field, its answer in the log
// (commands::FingerRun). Also sets up the finger and time clients.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "clients/fingcli.h"
#include "clients/wstime_client.h"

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
    runs_->finger.start();
}

void Tform_pingmain::finger_cliSessionConnected(QObject*, std::uint16_t Error)
{
    runs_->finger.sessionConnected(Error);
}

void Tform_pingmain::finger_cliDataAvailable(QObject*, std::uint16_t Error)
{
    runs_->finger.dataAvailable(Error);
}

void Tform_pingmain::finger_cliQueryDone(QObject*, std::uint16_t Error)
{
    runs_->finger.queryDone(Error);
}
