#pragma once
// The ICMP echo layer under TICMP: one socket, and one request at a time on it.
//
// An ICMP datagram socket is used where net.ipv4.ping_group_range lets this process open
// one; otherwise a raw ICMP socket (root or cap_net_raw). A datagram socket gets router
// errors through its error queue (IP_RECVERR); a raw socket sees every ICMP packet of the
// host and picks ours by id, sequence and quoted destination.
#include "echo/icmp_packets.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace echo {

enum class SocketMode { Datagram, Raw };

// What one request ended with.
struct EchoOutcome {
    int replies = 0;                       // 1 for an echo reply or a router's error, else 0
    int status = IP_REQ_TIMED_OUT;         // IP status of the answer or of the failure
    std::optional<EchoAnswer> answer;      // set when replies is 1
    std::int64_t roundTripMicroseconds = 0; // from sending to the answer's arrival
};

class EchoSocket {
public:
    // Datagram first, raw second; nullopt when neither can be opened.
    static std::optional<EchoSocket> open();

    EchoSocket(EchoSocket&& other) noexcept;
    EchoSocket& operator=(EchoSocket&& other) noexcept;
    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;
    ~EchoSocket();

    SocketMode mode() const { return mode_; }

    // Sends one echo request to destination (network byte order) with data and ttl, and
    // waits up to timeoutMs for its answer. Never blocks much longer than timeoutMs.
    EchoOutcome send(std::uint32_t destination, std::span<const std::byte> data, int ttl, int timeoutMs);

private:
    EchoSocket(int fd, SocketMode mode);
    void close() noexcept;

    int fd_ = -1;
    SocketMode mode_ = SocketMode::Datagram;
    std::uint16_t id_ = 0;       // raw sockets only: the kernel picks it for datagram ones
    std::uint16_t sequence_ = 0;
    int ttl_ = -1;               // the TTL last set on the socket
    std::vector<std::byte> receiveBuffer_;
};

} // namespace echo
