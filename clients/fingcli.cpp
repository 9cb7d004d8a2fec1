#include "fingcli.h"

#include "answer_parsing.h"

#include <algorithm>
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
    FAnswerBytes = 0;
    FAnswerCut = false;
    FWSocket->DnsLookup(host);
}

int TFingerCli::Receive(void* Buffer, int BufferSize)
{
    if (FAnswerCut)
        return 0;
    if (BufferSize <= 0 || !Buffer)
        return FWSocket->Receive(Buffer, BufferSize);
    const std::size_t room = MaxAnswerBytes > FAnswerBytes ? MaxAnswerBytes - FAnswerBytes : 0;
    if (room == 0) {
        // The answer has had all it may have: one byte more, and it is cut.
        char beyond;
        const int n = FWSocket->Receive(&beyond, 1);
        if (n < 1)
            return n;
        FAnswerCut = true;
        return 0;
    }
    const int wanted = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(BufferSize), room));
    const int n = FWSocket->Receive(Buffer, wanted);
    if (n > 0)
        FAnswerBytes += static_cast<std::size_t>(n);
    return n;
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
    // After the owner's handler, so that it has shown all it was given; the close that
    // follows ends the query.
    if (FAnswerCut && FWSocket->State() != wsClosed)
        FWSocket->Abort();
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
