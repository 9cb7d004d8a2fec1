#include "fingcli.h"

#include "answer_parsing.h"

#include <array>
#include <cstdint>
#include <span>

namespace clients {

TFingerCli::TFingerCli(QObject* Owner)
    : QObject(Owner)
    , FWSocket(std::make_unique<TWSocket>())
{
    FWSocket->OnSessionConnected = [this](QObject* s, std::uint16_t e) { WSocketSessionConnected(s, e); };
    FWSocket->OnDataAvailable = [this](QObject* s, std::uint16_t e) { WSocketDataAvailable(s, e); };
    FWSocket->OnSessionClosed = [this](QObject* s, std::uint16_t e) { WSocketSessionClosed(s, e); };
    FWSocket->OnDnsLookupDone = [this](QObject* s, std::uint16_t e) { WSocketDnsLookupDone(s, e); };
}

TFingerCli::~TFingerCli()
{
    FWSocket.reset();
}

void TFingerCli::StartQuery()
{
    const auto at = Query.find('@');
    if (at == std::string::npos)
        throw platform::Exception("TFingerCli, Invalid Query: " + Query);
    // Everything after the first "@" is the host, further "@" included.
    const std::string host = Query.substr(at + 1);
    if (host.empty())
        throw platform::Exception("TFingerCli, Invalid Host in query: " + Query);
    FQueryDone = false;
    FWSocket->DnsLookup(host);
}

int TFingerCli::Receive(void* Buffer, int BufferSize)
{
    return FWSocket->Receive(Buffer, BufferSize);
}

void TFingerCli::Abort()
{
    FWSocket->CancelDnsLookup();
    FWSocket->Abort();
}

void TFingerCli::WSocketDnsLookupDone(QObject*, std::uint16_t Error)
{
    if (Error != 0) {
        SignalQueryDone(Error);
        return;
    }
    FWSocket->SetAddr(FWSocket->DnsResult());
    FWSocket->SetProto("tcp");
    FWSocket->SetPort("finger");
    FWSocket->Connect();
}

void TFingerCli::WSocketSessionConnected(QObject*, std::uint16_t Error)
{
    if (OnSessionConnected)
        OnSessionConnected(this, Error);
    if (Error != 0) {
        SignalQueryDone(Error);
        FWSocket->Close();
        return;
    }
    FWSocket->SendStr(Query + "\r\n");
}

void TFingerCli::WSocketDataAvailable(QObject*, std::uint16_t Error)
{
    if (OnDataAvailable)
        OnDataAvailable(this, Error);
}

void TFingerCli::WSocketSessionClosed(QObject*, std::uint16_t Error)
{
    SignalQueryDone(Error);
}

void TFingerCli::SignalQueryDone(std::uint16_t Error)
{
    if (!FQueryDone && OnQueryDone)
        OnQueryDone(this, Error);
    FQueryDone = true;
}

int ReadFingerChunks(TFingerCli& Client, const std::function<void(const std::string&)>& Entry, int MaxChunks)
{
    std::array<std::uint8_t, FingerChunkSize + 1> buffer{};
    int chunks = 0;
    while (chunks < MaxChunks) {
        const int n = Client.Receive(buffer.data(), FingerChunkSize);
        if (n < 1)
            break;
        ++chunks;
        Entry(TextUpToZero(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n))));
    }
    return chunks;
}

} // namespace clients
