#include "echo/echo_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <linux/errqueue.h>
#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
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

// Big enough for the largest IP packet, so a reply is never cut short.
constexpr std::size_t ReceiveBufferSize = 65536;
constexpr int ForcedReceiveBuffer = 4 << 20;

void setInt(int fd, int level, int name, int value)
{
    // Best effort: without these options answers still arrive, with fewer details.
    (void)setsockopt(fd, level, name, &value, sizeof value);
}

struct Received {
    std::size_t size = 0;
    sockaddr_storage from{};
    std::int64_t arrivalMicroseconds = 0; // realtime; kernel's stamp when there is one
    int ttl = -1, tos = -1;               // IPv6: hop limit and traffic class
    sock_extended_err error{};            // error-queue entries only
    bool hasError = false;
    std::optional<netaddr::IpAddress> offender;
};

// The error-queue entry's control message: the extended error and the address of the host
// that sent the ICMP error (of the socket's family).
bool takeQueuedError(const cmsghdr* c, std::size_t addressSize, Received& r)
{
    if (c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + addressSize))
        return false;
    std::memcpy(&r.error, CMSG_DATA(c), sizeof r.error);
    r.hasError = true;
    sockaddr_storage offender{};
    std::memcpy(&offender, CMSG_DATA(c) + sizeof(sock_extended_err), addressSize);
    r.offender = netaddr::IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&offender), socklen_t(addressSize));
    return true;
}

// A link-local (or interface- or link-scoped multicast) IPv6 address means nothing without
// the interface it is on. A datagram socket refuses it without one; a raw socket would send
// it out of whichever link it finds first, so it is refused here alike.
bool lacksItsZone(const netaddr::IpAddress& a)
{
    if (!a.isV6() || a.scope() != 0)
        return false;
    const auto& b = a.bytes();
    const bool linkLocal = b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
    const bool scopedMulticast = b[0] == 0xFF && ((b[1] & 0x0F) == 1 || (b[1] & 0x0F) == 2);
    return linkLocal || scopedMulticast;
}

// Echo replies to other pingers are most of what a raw socket sees on a busy host; letting the
// kernel drop them keeps our queue short, so our reply is not lost to a full buffer. Errors
// still come through: their id is inside the quoted packet. ipHeader: the message comes after
// its IP header (raw IPv4), not alone (ICMPv6).
void dropOthersReplies(int fd, std::uint8_t echoReply, std::uint16_t id, bool ipHeader)
{
    sock_filter code[] = {
        ipHeader ? sock_filter BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0) // X = IP header length
                 : sock_filter BPF_STMT(BPF_LDX | BPF_W | BPF_IMM, 0), // X = 0
        BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),                         // A = ICMP type
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, echoReply, 0, 3),          // errors: keep
        BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),                         // A = echo id
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, id, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),                                  // someone else's reply
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    (void)setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
}

} // namespace

std::int64_t realtimeMicroseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int sendErrorStatus(int error)
{
    switch (error) {
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case EAFNOSUPPORT:  // no IPv6 on this machine
    case EADDRNOTAVAIL: // no address of ours can reach it (no IPv6 address, lo down)
        return IP_DEST_NET_UNREACHABLE;
    case EMSGSIZE: // more data than one packet holds
        return IP_PACKET_TOO_BIG;
    case ENOBUFS:
    case ENOMEM:
        return IP_NO_RESOURCES;
    case EACCES: // a broadcast address, which this socket may not send to
    case EINVAL: // also a link-local or IPv4-mapped IPv6 address this socket can't send to
        return IP_BAD_DESTINATION;
    default:
        return IP_GENERAL_FAILURE;
    }
}

EchoOutcome answeredOutcome(const Arrival& arrival, std::int64_t sentMicroseconds, std::int64_t elapsedMicroseconds)
{
    EchoOutcome outcome;
    // The kernel's stamps are on the wall clock; keep the figure sane if that clock jumps.
    outcome.roundTripMicroseconds = std::clamp<std::int64_t>(arrival.arrivalMicroseconds - sentMicroseconds, 0,
                                                             std::max<std::int64_t>(elapsedMicroseconds, 0));
    outcome.replies = 1;
    outcome.status = arrival.answer.status;
    outcome.answer = arrival.answer;
    return outcome;
}

std::optional<EchoSocket> EchoSocket::open(netaddr::Family family, int* error)
{
    const bool v6 = family == netaddr::Family::V6;
    const int domain = v6 ? AF_INET6 : AF_INET;
    const int protocol = v6 ? IPPROTO_ICMPV6 : IPPROTO_ICMP;
    // Datagram first: it needs no privilege where ping_group_range admits our group.
    int fd = ::socket(domain, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd >= 0)
        return EchoSocket(fd, SocketMode::Datagram, family);
    const int datagramError = errno;
    // EACCES (group not admitted) or EPROTONOSUPPORT: a raw socket, if we may open one.
    // EAFNOSUPPORT (no IPv6 here) fails both alike.
    fd = ::socket(domain, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd >= 0)
        return EchoSocket(fd, SocketMode::Raw, family);
    const int rawError = errno;
    if (error) {
        if (datagramError == EAFNOSUPPORT || rawError == EAFNOSUPPORT)
            *error = EAFNOSUPPORT;
        else if (datagramError != EACCES && datagramError != EPERM && datagramError != EPROTONOSUPPORT)
            *error = datagramError; // allowed, yet it failed (no descriptor left, no memory)
        else if (rawError == EPERM || rawError == EACCES)
            *error = EACCES; // the one cause the user can do something about: rights
        else
            *error = rawError;
    }
    return std::nullopt;
}

EchoSocket::EchoSocket(int fd, SocketMode mode, netaddr::Family family)
    : fd_(fd), mode_(mode), family_(family), receiveBuffer_(ReceiveBufferSize)
{
    std::random_device random;
    id_ = std::uint16_t(random());
    sequence_ = std::uint16_t(random());
    setInt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    if (family_ == netaddr::Family::V6)
        setUpV6();
    else
        setUpV4();
    // Room for a burst of other traffic while this thread is not reading, and for the
    // answers to many outstanding requests arriving at once (beyond rmem_max if we may).
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &ForcedReceiveBuffer, sizeof ForcedReceiveBuffer) != 0)
        setInt(fd_, SOL_SOCKET, SO_RCVBUF, 1 << 20);
}

void EchoSocket::setUpV6()
{
    // No IP header comes with a message of an ICMPv6 socket: the reply's hop limit and
    // class come as control messages.
    setInt(fd_, SOL_IPV6, IPV6_RECVHOPLIMIT, 1);
    setInt(fd_, SOL_IPV6, IPV6_RECVTCLASS, 1);
    if (mode_ == SocketMode::Datagram) {
        setInt(fd_, SOL_IPV6, IPV6_RECVERR, 1);
        return;
    }
    // Only the types that can answer a request; the kernel drops the rest for us (neighbour
    // discovery and router advertisements above all).
    icmp6_filter filter{};
    ICMP6_FILTER_SETBLOCKALL(&filter);
    for (int type : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB})
        ICMP6_FILTER_SETPASS(type, &filter);
    (void)setsockopt(fd_, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    // The ICMPv6 message itself comes without its IP header.
    dropOthersReplies(fd_, ICMP6_ECHO_REPLY, id_, false);
}

void EchoSocket::setUpV4()
{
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
        // A raw IPv4 socket sees the IP header first.
        dropOthersReplies(fd_, ICMP_ECHOREPLY, id_, true);
    }
}

EchoSocket::EchoSocket(EchoSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), mode_(other.mode_), family_(other.family_), id_(other.id_),
      sequence_(other.sequence_),
      ttl_(other.ttl_), receiveBuffer_(std::move(other.receiveBuffer_))
{
}

EchoSocket& EchoSocket::operator=(EchoSocket&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        mode_ = other.mode_;
        family_ = other.family_;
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

bool EchoSocket::setTtl(int ttl)
{
    if (ttl == ttl_)
        return true;
    if (family_ == netaddr::Family::V6) {
        // The kernel would take 0 (and -1, its default) as a hop limit; refused here as
        // IPv4's TTL 0 is, so both families treat the same TTL alike.
        if (ttl < 1 || ttl > 255 || setsockopt(fd_, SOL_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl) != 0)
            return false;
        ttl_ = ttl;
        return true;
    }
    // The kernel takes 1..255 only.
    if (setsockopt(fd_, SOL_IP, IP_TTL, &ttl, sizeof ttl) != 0)
        return false;
    ttl_ = ttl;
    return true;
}

int EchoSocket::sendRequest(const EchoKey& key, std::span<const std::byte> data)
{
    if (key.destination.family() != family_)
        return EAFNOSUPPORT;
    if (lacksItsZone(key.destination))
        return EINVAL;
    const auto request = family_ == netaddr::Family::V6 ? buildEcho6Request(key.id, key.sequence, data)
                                                        : buildEchoRequest(key.id, key.sequence, data);
    sockaddr_storage to{};
    const socklen_t toLength = key.destination.toSockaddr(to);
    // A datagram socket keeps the error of a router's answer pending, and the next send
    // fails with it (and clears it) although that answer was about an earlier request,
    // which gets it from the error queue anyway. So a failure is believed when it repeats.
    int error = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
        ssize_t sent;
        do {
            sent = ::sendto(fd_, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), toLength);
        } while (sent < 0 && errno == EINTR);
        if (sent >= 0)
            return 0;
        error = errno;
        if (mode_ != SocketMode::Datagram || error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS)
            break;
    }
    return error;
}

void EchoSocket::clearPendingError()
{
    int pendingError = 0;
    socklen_t len = sizeof pendingError;
    (void)getsockopt(fd_, SOL_SOCKET, SO_ERROR, &pendingError, &len);
}

EchoSocket::Read EchoSocket::receive(bool errorQueue, const KeyLookup& keyFor, Arrival& arrival)
{
    const bool v6 = family_ == netaddr::Family::V6;
    Received r;
    alignas(cmsghdr) char control[512];
    msghdr msg{};
    const ssize_t n = receiveMessage(fd_, errorQueue ? MSG_ERRQUEUE : 0, receiveBuffer_, control, r.from, msg);
    if (n < 0) {
        // An empty error queue: a pending error with nothing queued is the caller's to clear,
        // when it was woken for nothing else (a call per read would cost a system call per
        // reply).
        if (errorQueue)
            return Read::Empty;
        // A datagram socket reports a pending router error here once, even with answers
        // queued behind it: those are still to be read.
        return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Empty : Read::Ignored;
    }
    // A message longer than the buffer is cut; no valid answer is that long.
    r.size = (msg.msg_flags & MSG_TRUNC) ? 0 : std::size_t(n);
    r.arrivalMicroseconds = realtimeMicroseconds();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS && c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            r.arrivalMicroseconds = std::int64_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
        } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TTL && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&r.ttl, CMSG_DATA(c), sizeof(int));
        } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_TOS && c->cmsg_len >= CMSG_LEN(1)) {
            r.tos = std::to_integer<int>(*reinterpret_cast<const std::byte*>(CMSG_DATA(c)));
        } else if (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) {
            takeQueuedError(c, sizeof(sockaddr_in), r);
        } else if (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_HOPLIMIT && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&r.ttl, CMSG_DATA(c), sizeof(int));
        } else if (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_TCLASS && c->cmsg_len >= CMSG_LEN(sizeof(int))) {
            std::memcpy(&r.tos, CMSG_DATA(c), sizeof(int));
        } else if (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR) {
            takeQueuedError(c, sizeof(sockaddr_in6), r);
        }
    }
    const std::span<const std::byte> bytes(receiveBuffer_.data(), r.size);
    const auto from = netaddr::IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&r.from), msg.msg_namelen);
    const auto headerField = [](int value) { return std::uint8_t(std::clamp(value, 0, 255)); };

    // The sequence names the one request the message may answer; the full check follows.
    std::optional<EchoAnswer> answer;
    const EchoKey* key = nullptr;
    if (errorQueue) {
        // Router errors about our datagram requests (and stale ones about earlier requests).
        const std::uint8_t origin = v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP;
        if (!r.hasError || r.error.ee_origin != origin || !from)
            return Read::Ignored;
        const auto sequence = datagramSequence(bytes, family_);
        key = sequence ? keyFor(*sequence) : nullptr;
        if (!key || !isOurQueuedRequest(bytes, *from, *key))
            return Read::Ignored;
        const auto status = v6 ? icmp6ErrorStatus(r.error.ee_type, r.error.ee_code)
                               : icmpErrorStatus(r.error.ee_type, r.error.ee_code);
        if (!status)
            return Read::Ignored;
        answer.emplace();
        answer->from = r.offender && r.offender->family() == family_
                           ? *r.offender
                           : (v6 ? netaddr::IpAddress::fromV6(std::array<std::uint8_t, 16>{}) : netaddr::IpAddress());
        answer->status = *status;
    } else if (mode_ == SocketMode::Raw && !v6) {
        const auto sequence = rawPacketSequence(bytes);
        key = sequence ? keyFor(*sequence) : nullptr;
        if (!key || !(answer = matchRawPacket(bytes, *key)))
            return Read::Ignored;
    } else if (mode_ == SocketMode::Raw) {
        const auto sequence = raw6MessageSequence(bytes);
        key = sequence ? keyFor(*sequence) : nullptr;
        if (!key || !from || !(answer = matchRaw6Message(bytes, *from, *key)))
            return Read::Ignored;
        answer->ttl = headerField(r.ttl);
        answer->tos = headerField(r.tos);
    } else {
        const auto sequence = datagramSequence(bytes, family_);
        key = sequence ? keyFor(*sequence) : nullptr;
        if (!key || !from || !(answer = matchDatagramReply(bytes, *from, *key)))
            return Read::Ignored;
        answer->ttl = headerField(r.ttl);
        answer->tos = headerField(r.tos);
    }
    arrival.sequence = key->sequence;
    arrival.answer = *answer;
    arrival.arrivalMicroseconds = r.arrivalMicroseconds;
    return Read::Matched;
}

long receiveMessage(int fd, int flags, std::span<std::byte> data, std::span<char> control, sockaddr_storage& from,
                    msghdr& msg)
{
    iovec iov{data.data(), data.size()};
    msg = msghdr{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    ssize_t n;
    do {
        n = ::recvmsg(fd, &msg, MSG_DONTWAIT | flags);
    } while (n < 0 && errno == EINTR);
    msg.msg_iov = nullptr; // iov ends here
    msg.msg_iovlen = 0;
    return n;
}

EchoOutcome EchoSocket::send(const netaddr::IpAddress& destination, std::span<const std::byte> data, int ttl,
                             int timeoutMs)
{
    EchoOutcome outcome;
    if (!setTtl(ttl)) {
        outcome.status = IP_BAD_OPTION; // a TTL the kernel refuses sends nothing
        return outcome;
    }

    const EchoKey key{destination, id_, nextSequence()};
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::milliseconds(std::max(timeoutMs, 0));
    const std::int64_t sentAt = realtimeMicroseconds();
    if (const int error = sendRequest(key, data); error != 0) {
        outcome.status = sendErrorStatus(error);
        return outcome;
    }

    const KeyLookup keyFor = [&key](std::uint16_t sequence) { return sequence == key.sequence ? &key : nullptr; };
    // Reads one queue until it is empty or holds our answer.
    const auto drain = [&](bool errorQueue) {
        Arrival arrival;
        bool any = false;
        while (Clock::now() < deadline) {
            const Read got = receive(errorQueue, keyFor, arrival);
            if (got == Read::Empty) {
                if (errorQueue && !any)
                    clearPendingError(); // signalled with nothing queued: it would stay up
                return false;
            }
            any = true;
            if (got == Read::Matched) {
                const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
                outcome = answeredOutcome(arrival, sentAt, elapsed.count());
                return true;
            }
        }
        return false;
    };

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
        if ((p.revents & POLLERR) && drain(true))
            return outcome;
        if ((p.revents & POLLIN) && drain(false))
            return outcome;
        if (p.revents & (POLLHUP | POLLNVAL)) {
            outcome.status = IP_GENERAL_FAILURE;
            return outcome;
        }
    }
}

} // namespace echo
