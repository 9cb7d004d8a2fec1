#include "echo/probes.h"

#include "echo/echo_service.h"
#include "echo/echo_socket.h"
#include "platform/guard.h"
#include "platform/unique_fd.h"

#include <QSocketNotifier>
#include <QTimer>

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

namespace echo {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t microsecondsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

bool setInt(int fd, int level, int name, int value)
{
    return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

bool connectedToItself(int fd)
{
    // Loopback TCP can "connect" a port to itself when nobody listens on it (a simultaneous
    // open with its own source port): that is a refusal, not a listener.
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return localLength == peerLength && std::memcmp(&local, &peer, localLength) == 0;
}

int takeSocketError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

// One entry of a probe socket's error queue: what the ICMP error says and who sent it.
struct QueuedError {
    int status = 0;
    std::optional<netaddr::IpAddress> offender;
    bool icmp = false; // else a local error (ee_errno in status's place)
    int localError = 0;
};

std::optional<QueuedError> readErrorQueue(int fd, netaddr::Family family)
{
    const bool v6 = family == netaddr::Family::V6;
    std::array<std::byte, 512> data;
    alignas(cmsghdr) char control[512];
    sockaddr_storage name{};
    msghdr msg{};
    const long n = receiveMessage(fd, MSG_ERRQUEUE, data, control, name, msg);
    if (n < 0)
        return std::nullopt;
    const int level = v6 ? SOL_IPV6 : SOL_IP;
    const int type = v6 ? IPV6_RECVERR : IP_RECVERR;
    const std::size_t addressSize = v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != level || c->cmsg_type != type ||
            c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err) + addressSize))
            continue;
        sock_extended_err error;
        std::memcpy(&error, CMSG_DATA(c), sizeof error);
        sockaddr_storage offender{};
        std::memcpy(&offender, CMSG_DATA(c) + sizeof error, addressSize);
        QueuedError q;
        const std::uint8_t origin = v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP;
        if (error.ee_origin == origin) {
            const auto status = v6 ? icmp6ErrorStatus(error.ee_type, error.ee_code)
                                   : icmpErrorStatus(error.ee_type, error.ee_code);
            if (!status)
                return std::nullopt; // no error about a probe (cannot be: the kernel queued it)
            q.icmp = true;
            q.status = *status;
            q.offender = netaddr::IpAddress::fromSockaddr(reinterpret_cast<const sockaddr*>(&offender),
                                                          socklen_t(addressSize));
        } else {
            q.localError = int(error.ee_errno);
        }
        return q;
    }
    return std::nullopt;
}

} // namespace

std::uint16_t defaultProbePort(ProbeKind kind)
{
    switch (kind) {
    case ProbeKind::Tcp:
        return 80;
    case ProbeKind::Udp:
        return 33434;
    case ProbeKind::Icmp:
        break;
    }
    return 0;
}

struct ProbeService::Private {
    struct Probe {
        ProbeKind kind = ProbeKind::Icmp;
        netaddr::IpAddress destination;
        platform::UniqueFd fd; // TCP and UDP
        EchoService::Request echo = 0;
        Clock::time_point sent;
        Clock::time_point deadline;
        std::optional<ProbeOutcome> ready; // decided already: delivered at the next turn
        Completion done;
    };

    explicit Private(ProbeService* q) : q(q)
    {
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, q, [this] { expire(); });
        deliverTimer.setSingleShot(true);
        deliverTimer.setInterval(0);
        QObject::connect(&deliverTimer, &QTimer::timeout, q, [this] { deliverReady(); });
    }

    ProbeService* q;
    platform::UniqueFd epoll;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<EchoService> echo;
    std::map<Request, Probe> probes;
    Request nextRequest = 0;
    QTimer deadline;
    QTimer deliverTimer;

    bool ensureEpoll(int& error)
    {
        if (epoll)
            return true;
        platform::UniqueFd fd(epoll_create1(EPOLL_CLOEXEC));
        if (!fd) {
            error = errno;
            return false;
        }
        epoll = std::move(fd);
        notifier = std::make_unique<QSocketNotifier>(epoll.get(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, q, [this] { readable(); });
        return true;
    }

    void settle(Request id, ProbeOutcome outcome)
    {
        auto it = probes.find(id);
        if (it == probes.end())
            return;
        it->second.ready = std::move(outcome);
        it->second.fd.reset(); // leaves the epoll set with it
        deliverTimer.start();
    }

    void complete(Request id)
    {
        auto it = probes.find(id);
        if (it == probes.end() || !it->second.ready)
            return;
        Completion done = std::move(it->second.done);
        const ProbeOutcome outcome = *it->second.ready;
        probes.erase(it);
        if (done)
            platform::guarded([&] { done(id, outcome); });
    }

    void deliverReady()
    {
        std::vector<Request> ready;
        for (const auto& [id, probe] : probes)
            if (probe.ready)
                ready.push_back(id);
        for (const Request id : ready)
            complete(id); // a completion may cancel the others: complete() finds them gone
        armDeadline();
    }

    void armDeadline()
    {
        std::optional<Clock::time_point> earliest;
        for (const auto& [id, probe] : probes)
            if (!probe.ready && probe.echo == 0 && (!earliest || probe.deadline < *earliest))
                earliest = probe.deadline;
        if (!earliest) {
            deadline.stop();
            return;
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*earliest - Clock::now()).count();
        deadline.start(int(std::clamp<std::int64_t>(wait, 0, 1 << 30)));
    }

    void expire()
    {
        const auto now = Clock::now();
        std::vector<Request> due;
        for (const auto& [id, probe] : probes)
            if (!probe.ready && probe.echo == 0 && probe.deadline <= now)
                due.push_back(id);
        for (const Request id : due) {
            ProbeOutcome o; // no answer
            auto it = probes.find(id);
            if (it == probes.end())
                continue;
            o.roundTripMicroseconds = microsecondsSince(it->second.sent);
            settle(id, o);
        }
        armDeadline();
    }

    Request startIcmp(Request id, Probe& probe, const ProbeParams& params)
    {
        int error = 0;
        if (!echo)
            echo = EchoService::open(params.destination.family(), nullptr, &error);
        else if (!echo->openFamily(params.destination.family(), &error))
            error = error != 0 ? error : EACCES;
        if (!echo || !echo->hasFamily(params.destination.family())) {
            ProbeOutcome o;
            o.status = IP_GENERAL_FAILURE;
            o.error = error;
            probe.ready = o;
            deliverTimer.start();
            return id;
        }
        const std::vector<std::byte> data(std::size_t(std::clamp(params.size, 0, 65535)), std::byte{0x41});
        const netaddr::IpAddress destination = params.destination;
        probe.echo = echo->start(params.destination, data, params.ttl, params.timeoutMs,
                                 [this, id, destination](EchoService::Request, const EchoOutcome& e) {
                                     auto it = probes.find(id);
                                     if (it == probes.end())
                                         return;
                                     ProbeOutcome o;
                                     o.status = e.status;
                                     o.roundTripMicroseconds = e.roundTripMicroseconds;
                                     if (e.replies != 0 && e.answer) {
                                         o.from = e.answer->from;
                                         o.answer = e.answer->from == destination ? ProbeOutcome::Answer::Destination
                                                                                  : ProbeOutcome::Answer::Router;
                                     }
                                     it->second.echo = 0;
                                     it->second.ready = o;
                                     complete(id);
                                 });
        return id;
    }

    // Opens, sets up and sends (UDP) or connects (TCP) the probe's socket; on a failure the
    // outcome is decided at once and delivered at the next turn.
    void startSocket(Request id, Probe& probe, const ProbeParams& params)
    {
        const auto fail = [&](int status, int error) {
            ProbeOutcome o;
            o.status = status;
            o.error = error;
            probe.ready = o;
            probe.fd.reset();
            deliverTimer.start();
        };
        int error = 0;
        if (!ensureEpoll(error))
            return fail(sendErrorStatus(error), error);
        const bool v6 = params.destination.isV6();
        const int domain = v6 ? AF_INET6 : AF_INET;
        const bool tcp = params.kind == ProbeKind::Tcp;
        probe.fd = platform::UniqueFd(
            ::socket(domain, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!probe.fd) {
            error = errno;
            return fail(error == EAFNOSUPPORT ? IP_GENERAL_FAILURE : sendErrorStatus(error), error);
        }
        const int fd = probe.fd.get();
        // Router errors about this probe go to its own error queue, with the router's address.
        setInt(fd, v6 ? SOL_IPV6 : SOL_IP, v6 ? IPV6_RECVERR : IP_RECVERR, 1);
        // The kernel takes 1 to 255 only; a TTL it refuses sends nothing.
        if (params.ttl < 1 || params.ttl > 255 ||
            !setInt(fd, v6 ? SOL_IPV6 : SOL_IP, v6 ? IPV6_UNICAST_HOPS : IP_TTL, params.ttl))
            return fail(IP_BAD_OPTION, EINVAL);
        if (tcp) {
            // Closed with a reset rather than a farewell: nothing lingers in TIME_WAIT.
            const linger abort{1, 0};
            (void)setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        sockaddr_storage address{};
        const socklen_t length = params.destination.toSockaddr(address, params.port);
        int rc;
        do {
            rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
        } while (rc < 0 && errno == EINTR);
        probe.sent = Clock::now();
        probe.deadline = probe.sent + std::chrono::milliseconds(std::max(params.timeoutMs, 0));
        if (tcp) {
            if (rc == 0) { // at once (loopback may): the answer is already here
                settleTcp(probe, 0);
                return;
            }
            if (errno == ECONNREFUSED) {
                settleTcp(probe, ECONNREFUSED);
                return;
            }
            if (errno != EINPROGRESS)
                return fail(sendErrorStatus(errno), errno);
        } else {
            if (rc != 0)
                return fail(sendErrorStatus(errno), errno);
            const std::vector<std::byte> data(std::size_t(std::clamp(params.size, 0, 65535)), std::byte{0x41});
            ssize_t sent;
            do {
                sent = ::send(fd, data.data(), data.size(), MSG_DONTWAIT);
            } while (sent < 0 && errno == EINTR);
            probe.sent = Clock::now();
            probe.deadline = probe.sent + std::chrono::milliseconds(std::max(params.timeoutMs, 0));
            if (sent < 0)
                return fail(sendErrorStatus(errno), errno);
        }
        epoll_event event{};
        event.events = EPOLLIN | EPOLLOUT | EPOLLERR | EPOLLHUP;
        if (!tcp)
            event.events = EPOLLIN | EPOLLERR;
        event.data.u64 = id;
        if (epoll_ctl(epoll.get(), EPOLL_CTL_ADD, fd, &event) != 0)
            return fail(sendErrorStatus(errno), errno);
    }

    // A TCP attempt has its answer: error is the connection's (0 connected).
    void settleTcp(Probe& probe, int error)
    {
        ProbeOutcome o;
        o.roundTripMicroseconds = microsecondsSince(probe.sent);
        if (error == 0 && connectedToItself(probe.fd.get()))
            error = ECONNREFUSED;
        if (error == 0 || error == ECONNREFUSED) {
            o.answer = ProbeOutcome::Answer::Destination;
            o.status = IP_SUCCESS;
            o.from = probe.destination;
            o.portOpen = error == 0;
        } else {
            // Refused on the way without an ICMP error to tell who (none queued).
            o.status = sendErrorStatus(error);
            o.error = error;
        }
        probe.ready = o;
        probe.fd.reset();
        deliverTimer.start();
    }

    // The answer that one probe's socket holds, if any yet.
    void examine(Request id)
    {
        auto it = probes.find(id);
        if (it == probes.end() || it->second.ready || !it->second.fd)
            return;
        Probe& probe = it->second;
        const int fd = probe.fd.get();
        const std::int64_t rtt = microsecondsSince(probe.sent);
        if (const auto queued = readErrorQueue(fd, probe.destination.family())) {
            ProbeOutcome o;
            o.roundTripMicroseconds = rtt;
            if (queued->icmp) {
                o.status = queued->status;
                o.from = queued->offender;
                o.answer = queued->offender == probe.destination ? ProbeOutcome::Answer::Destination
                                                                 : ProbeOutcome::Answer::Router;
            } else {
                o.status = sendErrorStatus(queued->localError);
                o.error = queued->localError;
            }
            (void)takeSocketError(fd); // the same error, pending as well
            settle(id, o);
            return;
        }
        if (probe.kind == ProbeKind::Tcp) {
            const int error = takeSocketError(fd);
            // Still connecting (a spurious wake-up): wait on.
            if (error == 0) {
                sockaddr_storage peer{};
                socklen_t length = sizeof peer;
                if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
                    return;
            }
            settleTcp(probe, error);
            return;
        }
        std::array<std::byte, 512> buffer;
        ssize_t n;
        do {
            n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        } while (n < 0 && errno == EINTR);
        ProbeOutcome o;
        o.roundTripMicroseconds = rtt;
        if (n >= 0) {
            // A connected socket takes datagrams from the destination's port alone.
            o.answer = ProbeOutcome::Answer::Destination;
            o.status = IP_SUCCESS;
            o.from = probe.destination;
            o.portOpen = true;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return;
        } else if (errno == ECONNREFUSED) {
            o.answer = ProbeOutcome::Answer::Destination;
            o.status = IP_DEST_PORT_UNREACHABLE;
            o.from = probe.destination;
        } else {
            o.status = sendErrorStatus(errno);
            o.error = errno;
        }
        settle(id, o);
    }

    void readable()
    {
        std::array<epoll_event, 64> events;
        // Bounded: what was ready when we looked, then back to the event loop.
        for (int round = 0; round < 16; ++round) {
            const int n = epoll_wait(epoll.get(), events.data(), int(events.size()), 0);
            if (n <= 0)
                break;
            for (int i = 0; i < n; ++i)
                examine(Request(events[std::size_t(i)].data.u64));
            if (n < int(events.size()))
                break;
        }
        armDeadline();
    }
};

ProbeService::ProbeService(QObject* parent) : QObject(parent), d(std::make_unique<Private>(this)) {}

ProbeService::~ProbeService()
{
    cancelAll();
}

ProbeService::Request ProbeService::start(const ProbeParams& params, Completion done)
{
    const Request id = ++d->nextRequest;
    auto [it, inserted] = d->probes.emplace(id, Private::Probe{});
    Private::Probe& probe = it->second;
    probe.kind = params.kind;
    probe.destination = params.destination;
    probe.done = std::move(done);
    probe.sent = Clock::now();
    probe.deadline = probe.sent + std::chrono::milliseconds(std::max(params.timeoutMs, 0));
    if (params.kind == ProbeKind::Icmp)
        d->startIcmp(id, probe, params);
    else
        d->startSocket(id, probe, params);
    d->armDeadline();
    return id;
}

bool ProbeService::cancel(Request request)
{
    auto it = d->probes.find(request);
    if (it == d->probes.end())
        return false;
    if (it->second.echo != 0 && d->echo)
        d->echo->cancel(it->second.echo);
    d->probes.erase(it);
    d->armDeadline();
    return true;
}

void ProbeService::cancelAll()
{
    if (d->echo)
        d->echo->cancelAll();
    d->probes.clear();
    d->deadline.stop();
    d->deliverTimer.stop();
}

std::size_t ProbeService::outstanding() const
{
    return d->probes.size();
}

} // namespace echo
