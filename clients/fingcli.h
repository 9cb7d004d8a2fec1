#pragma once
// TFingerCli: one finger query ("user@host") over TCP. Resolves the host part, connects to
// its finger service, sends the whole query and CR LF, hands the answer to the owner through
// events and reports the end of each query exactly once, through OnQueryDone.
#include "wsocket.h"

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace clients {

// The most of one finger answer that is handed over: 16 MiB (see TFingerCli::MaxAnswerBytes).
inline constexpr std::size_t FingerAnswerLimit = std::size_t(16) << 20;

class TFingerCli : public QObject {
    Q_OBJECT
public:
    explicit TFingerCli(QObject* Owner = nullptr);
    ~TFingerCli() override;

    std::string Query;

    // Raises platform::Exception for a query without "@" or with nothing after it.
    void StartQuery();
    // The socket's Receive: bytes copied, 0 when the peer has closed or the answer has been
    // cut (AnswerCut), -1 when nothing waits.
    int Receive(void* Buffer, int BufferSize);
    // Cancels a pending lookup, then drops the connection without a graceful shutdown.
    void Abort();

    TSessionConnected OnSessionConnected;
    TDataAvailable OnDataAvailable;
    TSessionClosed OnQueryDone;

    // The connection of the current query (its connect time-out is a setting).
    TWSocket& Socket() { return *FWSocket; }

    // A peer may send without end. Receive hands over at most MaxAnswerBytes of one answer;
    // a byte beyond them cuts the answer: AnswerCut() turns true, Receive returns 0 from then
    // on, and the connection is aborted once the data event has been handled, so the query
    // ends through OnQueryDone. A new StartQuery begins a new count.
    std::size_t MaxAnswerBytes = FingerAnswerLimit;
    std::size_t AnswerBytes() const { return FAnswerBytes; }
    bool AnswerCut() const { return FAnswerCut; }

private:
    void WSocketDnsLookupDone(QObject* Sender, std::uint16_t Error);
    void WSocketSessionConnected(QObject* Sender, std::uint16_t Error);
    void WSocketDataAvailable(QObject* Sender, std::uint16_t Error);
    void WSocketSessionClosed(QObject* Sender, std::uint16_t Error);
    void SignalQueryDone(std::uint16_t Error);

    std::unique_ptr<TWSocket> FWSocket;
    bool FQueryDone = false;
    std::size_t FAnswerBytes = 0;
    bool FAnswerCut = false;
};

// An answer is shown in chunks of at most 2047 bytes, each cut at its first zero byte.
inline constexpr int FingerChunkSize = 2047;

// Reads what has arrived chunk by chunk and hands each chunk's text to Entry, until nothing
// more can be read or MaxChunks chunks have been read (the data notification comes back for
// the rest, so a flood of data cannot hold the event loop). Returns the chunks read.
int ReadFingerChunks(TFingerCli& Client, const std::function<void(const std::string&)>& Entry, int MaxChunks);

} // namespace clients
