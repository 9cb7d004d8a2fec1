#pragma once
// One DNS query by record type, asked of the system's name servers (resolv.conf, with its
// time-out and attempts) or of one given server, through c-ares on this object's thread: its
// sockets are watched by the event loop and its time-outs by a timer, so nothing waits. The
// servers are asked one after another, each with all its attempts, so the answer names the
// server that gave it. A truncated answer over UDP is asked again over TCP (c-ares does this).
#include <QObject>
#include <QTimer>

#include "netaddr/dns_records.h"
#include "netaddr/ip_address.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace netaddr {

struct DnsServer {
    IpAddress address;
    std::uint16_t port = 53;
    // "10.0.0.1#53", as dig names the server that answered.
    std::string text() const;
};

// "ADDR", "ADDR:PORT", "[V6]:PORT" or a bare IPv6 address; nullopt for anything else (a port
// must be 1-65535).
std::optional<DnsServer> ParseDnsServer(std::string_view text);

struct DnsOutcome {
    enum class Kind { Answered, TimedOut, Failed };
    Kind kind = Kind::Failed;
    DnsReply reply;              // Answered
    std::size_t bytes = 0;       // Answered: the answer's size
    DnsServer server;            // Answered: the server that answered; otherwise the last asked
    std::vector<DnsServer> asked; // every server asked, in order
    std::string error;           // Failed: why
    int timeoutMs = 0;           // the first attempt's time-out, as configured
    int attempts = 0;            // attempts per server, as configured
};

class DnsQuery : public QObject {
public:
    using Callback = std::function<void(const DnsOutcome&)>;

    explicit DnsQuery(QObject* parent = nullptr);
    ~DnsQuery() override; // a query under way is dropped; its callback never runs

    // Asks for the records of type at name (already in the form asked: see QueryName), of
    // server or else of the system's servers. cb runs later from the event loop (never inside
    // start), guarded. Returns an empty text when started, else why it could not start.
    std::string start(const std::string& name, RecordType type, std::optional<DnsServer> server, Callback cb);
    // Drops the query under way: its callback never runs.
    void cancel();
    bool running() const { return running_; }

private:
    struct Channel;
    void askNext();
    void answered(int status, std::vector<std::uint8_t> answer, std::uint64_t generation);
    void finish(DnsOutcome outcome);
    void socketState(int fd, bool readable, bool writable);
    void process(int readFd, int writeFd);
    void armTimer();

    std::unique_ptr<Channel> channel_;
    QTimer timer_;
    std::string name_;
    RecordType type_ = RecordType::A;
    std::vector<DnsServer> servers_;
    std::size_t next_ = 0;
    DnsOutcome outcome_;
    Callback callback_;
    std::uint64_t generation_ = 0; // answers of a cancelled query carry an older one
    bool running_ = false;
};

} // namespace netaddr
