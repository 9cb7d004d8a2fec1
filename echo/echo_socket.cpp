#include "echo/echo_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <utility>

namespace echo {

namespace {

using Clock = std::chrono::steady_clock;

// Big enough for the largest IPv4 packet, so a reply is never cut short.
constexpr std::size_t ReceiveBufferSize = 65536;

std::int64_t realtimeMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void setInt(int fd, int level, int name, int value)
{
    // Best effort: without these options answers still arrive, with fewer details.
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

// A failed send as an IP status.
int sendErrorStatus(int error)
{
    switch (error) {
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case EMSGSIZE: // more data than one IPv4 packet holds
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    case EACCES: // a broadcast address, which this socket may not send to
    case EINVAL:
        return IP_BAD_DESTINATION;
    default:
        return IP_GENERAL_FAILURE;
    }
}

struct Received {
    std::size_t size = 0;
    sockaddr_in from{};
    std::int64_t arrivalMicroseconds = 0; // realtime; kernel's stamp when there is one
    int ttl = -1, tos = -1;
    const sock_extended_err* error = nullptr; // error-queue entries only
    sockaddr_in offender{};
};

} // namespace

std::optional<EchoSocket> EchoSocket::open()
{
    // Datagram first: it needs no privilege where ping_group_range admits our group.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0)
        return EchoSocket(fd, SocketMode::Datagram);
    // EACCES (group not admitted) or EPROTONOSUPPORT: a raw socket, if we may open one.
    fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0)
        return EchoSocket(fd, SocketMode::Raw);
    return std::nullopt;
}

EchoSocket::EchoSocket(int fd, SocketMode mode)
    : fd_(fd), mode_(mode), receiveBuffer_(ReceiveBufferSize)
{
    std::random_device random;
    id_ = std::uint16_t(random());
    sequence_ = std::uint16_t(random());
    setInt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    if (mode_ == SocketMode::Datagram) {
        setInt(fd_, SOL_IP, IP_RECVERR, 1);
        setInt(fd_, SOL_IP, IP_RECVTTL, 1);
        setInt(fd_, SOL_IP, IP_RECVTOS, 1);
    } else {
        // Only the types that can answer a request; the kernel drops the rest for us.
        icmp_filter filter{};
        filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_SOURCE_QUENCH)
                        | (1u << ICMP_TIME_EXCEEDED) | (1u << ICMP_PARAMETERPROB));
        (void)setsockopt(fd_, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
        // Echo replies to other pingers are most of what a raw socket sees on a busy host;
        // letting the kernel drop them keeps our queue short, so our reply is not lost to a
        // full buffer. Errors still come through: their id is inside the quoted packet.
        sock_filter code[] = {
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),          // X = IP header length
            BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),           // A = ICMP type
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ICMP_ECHOREPLY, 0, 3), // errors: keep
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),           // A = echo id
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id_, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, 0),                    // someone else's reply
            BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
        };
        sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
        (void)setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
    }
    // Room for a burst of other traffic while this thread is not reading.
    setInt(fd_, SOL_SOCKET, SO_RCVBUF, 1 << 20);
}

EchoSocket::EchoSocket(EchoSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), id_(other.id_), sequence_(other.sequence_),
      ttl_(other.ttl_), receiveBuffer_(std::move(other.receiveBuffer_))
{
}

EchoSocket& EchoSocket::operator=(EchoSocket&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        id_ = other.id_;
        sequence_ = other.sequence_;
        ttl_ = other.ttl_;
        receiveBuffer_ = std::move(other.receiveBuffer_);
    }
    return *this;
}

EchoSocket::~EchoSocket()
{
    close();
}

void EchoSocket::close() noexcept
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

EchoOutcome EchoSocket::send(std::uint32_t destination, std::span<const std::byte> data, int ttl, int timeoutMs)
{
    EchoOutcome outcome;
    if (ttl != ttl_) {
        // The kernel takes 1..255 only; a TTL it refuses sends nothing.
        if (setsockopt(fd_, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
            outcome.status = IP_BAD_OPTION;
            return outcome;
        }
        ttl_ = ttl;
    }

    const EchoKey key{destination, id_, ++sequence_};
    const auto request = buildEchoRequest(key.id, key.sequence, data);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;

    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const std::int64_t sentAt = realtimeMicroseconds();
    ssize_t sent;
    do {
        sent = ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) {
        outcome.status = sendErrorStatus(errno);
        return outcome;
    }

    // One message from the socket (or its error queue), without waiting.
    alignas(cmsghdr) char control[512];
    auto receive = [&](bool errorQueue) -> std::optional<Received> {
        Received r;
        iovec iov{receiveBuffer_.data(), receiveBuffer_.size()};
        msghdr msg{};
        msg.msg_name = &r.from;
        msg.msg_namelen = sizeof r.from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n;
        do {
            n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | (errorQueue ? MSG_ERRQUEUE : 0));
        } while (n < 0 && errno == EINTR);
        if (n < 0)
            return std::nullopt;
        // A message longer than the buffer is cut; no valid answer is that long.
        r.size = (msg.msg_flags & MSG_TRUNC) ? 0 : std::size_t(n);
        r.arrivalMicroseconds = realtimeMicroseconds();
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS
                && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
                timespec ts;
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                r.arrivalMicroseconds = std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
            } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                std::memcpy(&r.ttl, CMSG_DATA(c), sizeof(int));
            } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TOS && c->cmsg_len >= CMSG_LEN(1)) {
                r.tos = std::to_integer<int>(*reinterpret_cast<const std::byte*>(CMSG_DATA(c)));
            } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR
                       && c->cmsg_len >= CMSG_LEN(sizeof(sock_extended_err) + sizeof(sockaddr_in))) {
                r.error = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
                std::memcpy(&r.offender, SO_EE_OFFENDER(r.error), sizeof r.offender);
            }
        }
        return r;
    };

    auto finish = [&](EchoAnswer answer, std::int64_t arrival) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
        // The kernel's stamps are on the wall clock; keep the figure sane if that clock jumps.
        outcome.roundTripMicroseconds = std::clamp<std::int64_t>(arrival - sentAt, 0, elapsed);
        outcome.replies = 1;
        outcome.status = answer.status;
        outcome.answer = answer;
    };

    const auto bytes = [&](const Received& r) { return std::span<const std::byte>(receiveBuffer_.data(), r.size); };

    // A loopback reply is often queued before sendto returns: look once before waiting.
    bool lookFirst = true;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline)
            return outcome; // timed out
        pollfd p{fd_, POLLIN, 0};
        if (lookFirst) {
            lookFirst = false;
            p.revents = POLLIN;
        } else {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
            timespec wait{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
            const int ready = ::ppoll(&p, 1, &wait, nullptr);
            if (ready < 0 && errno != EINTR) {
                outcome.status = IP_GENERAL_FAILURE;
                return outcome;
            }
            if (ready <= 0)
                continue;
        }

        if (p.revents & POLLERR) {
            // Router errors about our datagram requests (and stale ones about earlier requests).
            while (Clock::now() < deadline) {
                const auto r = receive(true);
                if (!r) {
                    // A pending socket error with an empty queue would keep POLLERR up.
                    int pendingError = 0;
                    socklen_t len = sizeof pendingError;
                    (void)getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pendingError, &len);
                    break;
                }
                if (!r->error || r->error->ee_origin != SO_EE_ORIGIN_ICMP
                    || !isOurQueuedRequest(bytes(*r), r->from.sin_addr.s_addr, key))
                    continue;
                const auto status = icmpErrorStatus(r->error->ee_type, r->error->ee_code);
                if (!status)
                    continue;
                EchoAnswer answer;
                answer.from = r->offender.sin_family == AF_INET ? r->offender.sin_addr.s_addr : 0;
                answer.status = *status;
                finish(answer, r->arrivalMicroseconds);
                return outcome;
            }
        }
        if (p.revents & POLLIN) {
            while (Clock::now() < deadline) {
                const auto r = receive(false);
                if (!r)
                    break;
                std::optional<EchoAnswer> answer;
                if (mode_ == SocketMode::Raw) {
                    answer = matchRawPacket(bytes(*r), key);
                } else {
                    answer = matchDatagramReply(bytes(*r), r->from.sin_addr.s_addr, key);
                    if (answer) {
                        answer->ttl = std::uint8_t(std::max(r->ttl, 0));
                        answer->tos = std::uint8_t(std::max(r->tos, 0));
                    }
                }
                if (answer) {
                    finish(*answer, r->arrivalMicroseconds);
                    return outcome;
                }
            }
        }
        if (p.revents & (POLLHUP | POLLNVAL)) {
            outcome.status = IP_GENERAL_FAILURE;
            return outcome;
        }
    }
}

} // namespace echo
