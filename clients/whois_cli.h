#pragma once
// TWhoisCli: one whois query (RFC 3912) over TCP: resolves the server, connects, sends the
// query and CR LF, and hands the answer over line by line until the server closes. A server
// that says nothing for IdleTimeoutMs, or sends more than MaxAnswerBytes, is dropped. The
// end of each query is reported exactly once, through OnDone.
#include <QObject>
#include <QTimer>

#include "clients/wsocket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace clients {

// The most of one whois answer that is taken: 1 MiB.
inline constexpr std::size_t WhoisAnswerLimit = std::size_t(1) << 20;

class TWhoisCli : public QObject {
public:
    explicit TWhoisCli(QObject* Owner = nullptr);
    ~TWhoisCli() override; // drops a query under way without an event

    // Asks Host (a name or an address) on Port for Query. Raises platform::Exception for an
    // empty host or a query holding a line break (it would be two queries).
    void StartQuery(const std::string& Host, std::uint16_t Port, const std::string& Query);
    // Drops the query under way: no further event.
    void Abort();
    bool UnderWay() const { return FUnderWay; }

    std::size_t MaxAnswerBytes = WhoisAnswerLimit;
    // Time without a byte (connecting, or waiting for more) that ends the query with 10060.
    int IdleTimeoutMs = 5000;

    // The server's address once connected.
    std::function<void(const std::string& Address)> OnConnected;
    // One line of the answer as bytes, without its CR LF or LF.
    std::function<void(const std::string& Line)> OnLine;
    // The query has ended: 0 when the server closed after its answer, else a WinSock number
    // (10060 for a silent server); AnswerCut() tells an answer cut at MaxAnswerBytes.
    std::function<void(std::uint16_t Error)> OnDone;

    bool AnswerCut() const { return FAnswerCut; }
    std::size_t AnswerBytes() const { return FAnswerBytes; }

private:
    void DnsLookupDone(std::uint16_t Error);
    void SessionConnected(std::uint16_t Error);
    void DataAvailable();
    void Done(std::uint16_t Error);
    void EmitLines(bool all);

    std::unique_ptr<TWSocket> FSocket;
    QTimer FIdle;
    std::string FQuery;
    std::uint16_t FPort = 43;
    std::string FPending; // bytes after the last line break
    std::size_t FAnswerBytes = 0;
    bool FAnswerCut = false;
    bool FUnderWay = false;
};

} // namespace clients
