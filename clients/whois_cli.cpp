#include "clients/whois_cli.h"

#include "clients/winsock_errors.h"
#include "platform/guard.h"

#include <algorithm>
#include <array>

namespace clients {

namespace {
// Read per data event; the rest comes with the next one, so a flood can't hold the loop.
constexpr int MaxReadsPerEvent = 16;
constexpr int ReadSize = 16384;
} // namespace

TWhoisCli::TWhoisCli(QObject* Owner) : QObject(Owner), FSocket(std::make_unique<TWSocket>())
{
    FSocket->OnDnsLookupDone = [this](QObject*, std::uint16_t e) { DnsLookupDone(e); };
    FSocket->OnSessionConnected = [this](QObject*, std::uint16_t e) { SessionConnected(e); };
    FSocket->OnDataAvailable = [this](QObject*, std::uint16_t) { DataAvailable(); };
    FSocket->OnSessionClosed = [this](QObject*, std::uint16_t e) {
        EmitLines(true);
        Done(e);
    };
    FIdle.setSingleShot(true);
    connect(&FIdle, &QTimer::timeout, this, [this] {
        platform::guarded([this] {
            if (!FUnderWay)
                return;
            Abort();
            FUnderWay = true; // Abort cleared it; Done reports the end once
            Done(WSAETIMEDOUT);
        });
    });
}

TWhoisCli::~TWhoisCli()
{
    FUnderWay = false;
    FSocket.reset();
}

void TWhoisCli::StartQuery(const std::string& Host, std::uint16_t Port, const std::string& Query)
{
    if (Host.empty())
        throw platform::Exception("TWhoisCli: no server given");
    if (Query.find_first_of("\r\n") != std::string::npos)
        throw platform::Exception("TWhoisCli: a query is one line");
    Abort();
    FQuery = Query;
    FPort = Port;
    FPending.clear();
    FAnswerBytes = 0;
    FAnswerCut = false;
    FUnderWay = true;
    FSocket->SetConnectTimeout(std::max(1, IdleTimeoutMs));
    FIdle.start(std::max(1, IdleTimeoutMs));
    FSocket->DnsLookup(Host); // may complete inside, for an address
}

void TWhoisCli::Abort()
{
    const bool was = std::exchange(FUnderWay, false);
    FIdle.stop();
    if (!was)
        return;
    FSocket->CancelDnsLookup();
    if (FSocket->State() != wsClosed)
        FSocket->Abort();
}

void TWhoisCli::DnsLookupDone(std::uint16_t Error)
{
    if (!FUnderWay)
        return;
    if (Error != 0) {
        Done(Error);
        return;
    }
    FSocket->SetAddr(FSocket->DnsResult());
    FSocket->SetProto("tcp");
    FSocket->SetPort(std::to_string(FPort));
    FSocket->Connect();
}

void TWhoisCli::SessionConnected(std::uint16_t Error)
{
    if (!FUnderWay)
        return;
    if (Error != 0) {
        Done(Error);
        FSocket->Close();
        return;
    }
    FIdle.start(std::max(1, IdleTimeoutMs));
    if (OnConnected)
        OnConnected(FSocket->Addr());
    FSocket->SendStr(FQuery + "\r\n");
}

void TWhoisCli::DataAvailable()
{
    if (!FUnderWay)
        return;
    FIdle.start(std::max(1, IdleTimeoutMs));
    std::array<char, ReadSize> buffer{};
    for (int i = 0; i < MaxReadsPerEvent && FUnderWay; ++i) {
        const std::size_t room = MaxAnswerBytes - FAnswerBytes;
        // One byte beyond the limit tells a cut answer from one of exactly the limit.
        const int wanted = int(std::min<std::size_t>(buffer.size(), room + 1));
        const int n = FSocket->Receive(buffer.data(), wanted);
        if (n < 1)
            break;
        const std::size_t taken = std::min<std::size_t>(std::size_t(n), room);
        FPending.append(buffer.data(), taken);
        FAnswerBytes += taken;
        EmitLines(false);
        if (std::size_t(n) > taken) {
            FAnswerCut = true;
            EmitLines(true);
            Abort();
            FUnderWay = true;
            Done(0);
            return;
        }
    }
}

void TWhoisCli::EmitLines(bool all)
{
    std::size_t start = 0;
    for (std::size_t nl; FUnderWay && (nl = FPending.find('\n', start)) != std::string::npos; start = nl + 1) {
        std::size_t end = nl;
        if (end > start && FPending[end - 1] == '\r')
            --end;
        if (OnLine)
            OnLine(FPending.substr(start, end - start));
    }
    FPending.erase(0, start);
    if (all && FUnderWay && !FPending.empty()) {
        std::string last = std::move(FPending);
        FPending.clear();
        if (!last.empty() && last.back() == '\r')
            last.pop_back();
        if (OnLine)
            OnLine(last);
    }
}

void TWhoisCli::Done(std::uint16_t Error)
{
    if (!std::exchange(FUnderWay, false))
        return;
    FIdle.stop();
    if (OnDone)
        OnDone(Error);
}

} // namespace clients
