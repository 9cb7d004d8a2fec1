#pragma once
// The ICMP echo layer under TICMP: one socket of one family (ICMP for IPv4, ICMPv6 for
// IPv6), and one request at a time on it (the event-driven EchoService builds on its steps
// to keep many outstanding).
//
// A datagram socket is used where net.ipv4.ping_group_range lets this process open one (it
// rules both families); otherwise a raw socket (root or cap_net_raw). A datagram socket gets
// router errors through its error queue (IP_RECVERR, IPV6_RECVERR); a raw socket sees every
// ICMP packet of the host and picks ours by id, sequence and quoted destination.
#include "echo/icmp_packets.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

struct msghdr;
struct sockaddr_storage;

namespace echo {

enum class SocketMode { Datagram, Raw };

// What one request ended with.
struct EchoOutcome {
    int replies = 0;                       // 1 for an echo reply or a router's error, else 0
    int status = IP_REQ_TIMED_OUT;         // IP status of the answer or of the failure
    std::optional<EchoAnswer> answer;      // set when replies is 1
    std::int64_t roundTripMicroseconds = 0; // from sending to the answer's arrival
};

// One answer taken from the socket: the request it answers (by sequence) and what it says.
struct Arrival {
    std::uint16_t sequence = 0;
    EchoAnswer answer;
    std::int64_t arrivalMicroseconds = 0; // wall clock; the kernel's stamp when there is one
};

// The outcome of a request answered by arrival, sent at sentMicroseconds (wall clock) and
// elapsedMicroseconds ago by the steady clock (which bounds the round trip if the wall
// clock jumps).
EchoOutcome answeredOutcome(const Arrival& arrival, std::int64_t sentMicroseconds, std::int64_t elapsedMicroseconds);

// The IP status of a failed send (its errno).
int sendErrorStatus(int error);

class EchoSocket {
public:
    // Datagram first, raw second; nullopt when neither can be opened (also for IPv6 on a
    // machine without it), with why in *error when asked: EAFNOSUPPORT when the system has
    // no such family, EACCES when neither kind is allowed to us, else the errno of the kind
    // that was allowed but failed.
    static std::optional<EchoSocket> open(netaddr::Family family = netaddr::Family::V4, int* error = nullptr);

    EchoSocket(EchoSocket&& other) noexcept;
    EchoSocket& operator=(EchoSocket&& other) noexcept;
    EchoSocket(const EchoSocket&) = delete;
    EchoSocket& operator=(const EchoSocket&) = delete;
    ~EchoSocket();

    SocketMode mode() const { return mode_; }
    netaddr::Family family() const { return family_; }

    // Sends one echo request to destination (of this socket's family) with data and ttl (the
    // hop limit for IPv6), and waits up to timeoutMs for its answer. Never blocks much longer
    // than timeoutMs.
    EchoOutcome send(const netaddr::IpAddress& destination, std::span<const std::byte> data, int ttl, int timeoutMs);

    // The steps of send, for the event-driven service on a socket of its own; none waits.
    int descriptor() const { return fd_; }
    std::uint16_t id() const { return id_; } // what a raw socket's requests carry
    std::uint16_t nextSequence() { return ++sequence_; }
    // Sets the TTL of the following requests (only when it changed); false when the kernel
    // refuses it, and then nothing may be sent with it.
    bool setTtl(int ttl);
    // Sends one request: 0, or the errno of the failed send (EAGAIN: the buffer is full).
    int sendRequest(const EchoKey& key, std::span<const std::byte> data);
    // The key of the outstanding request with this sequence, or nullptr for none.
    using KeyLookup = std::function<const EchoKey*(std::uint16_t sequence)>;
    enum class Read { Empty, Ignored, Matched };
    // Takes one message from the socket (or its error queue) without waiting. Matched fills
    // arrival with the answer to the request that keyFor names; Ignored: a message that
    // answers none of them (someone else's, late, malformed); Empty: nothing was waiting.
    // An empty error queue leaves a pending socket error as it is: a caller woken for nothing
    // at all clears it (clearPendingError), so that it doesn't keep the socket signalling.
    Read receive(bool errorQueue, const KeyLookup& keyFor, Arrival& arrival);
    // Clears a pending socket error, which would otherwise keep the socket signalling and
    // fail the next send with an error meant for an earlier request.
    void clearPendingError();

private:
    EchoSocket(int fd, SocketMode mode, netaddr::Family family);
    void close() noexcept;
    void setUpV4();
    void setUpV6();

    int fd_ = -1;
    SocketMode mode_ = SocketMode::Datagram;
    netaddr::Family family_ = netaddr::Family::V4;
    std::uint16_t id_ = 0;       // raw sockets only: the kernel picks it for datagram ones
    std::uint16_t sequence_ = 0;
    int ttl_ = -1;               // the TTL (hop limit) last set on the socket
    std::vector<std::byte> receiveBuffer_;
};

// Wall-clock microseconds, the clock of the kernel's receive stamps.
std::int64_t realtimeMicroseconds();

// Takes one message from fd without waiting (flags: MSG_ERRQUEUE for the error queue),
// retrying on EINTR: its bytes into data, the sender into from and the control messages into
// control, with msg left as recvmsg leaves it (its data vector cleared). -1 with errno as
// recvmsg gives it when nothing could be taken.
long receiveMessage(int fd, int flags, std::span<std::byte> data, std::span<char> control, sockaddr_storage& from,
                    msghdr& msg);

} // namespace echo
