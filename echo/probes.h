#pragma once
// Probes of three kinds, many outstanding at once, each completed exactly once through the
// owner's event loop (never inside start()):
//   ICMP  an echo request through the echo service (ICMP rights: datagram or raw socket);
//   TCP   a non-blocking connection attempt to a port, closed at once: connected or refused
//         is the destination's answer;
//   UDP   one datagram to a port: the destination's port-unreachable (or a datagram back)
//         is its answer.
// TCP and UDP need no rights: each probe has a socket of its own with its TTL (hop limit)
// set and IP_RECVERR / IPV6_RECVERR on, so a router's time-exceeded about it arrives on that
// socket's error queue, which also matches every answer to its probe.
//
// Threads: create, start and cancel on one thread with an event loop. A completion may start
// and cancel probes (cancelAll included); it must not destroy the service (deleteLater).
#include "echo/icmp_packets.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace echo {

enum class ProbeKind { Icmp, Tcp, Udp };

// The default port of a kind: 80 for TCP, 33434 (the first of traceroute's) for UDP; 0 for ICMP.
std::uint16_t defaultProbePort(ProbeKind kind);

struct ProbeParams {
    ProbeKind kind = ProbeKind::Icmp;
    netaddr::IpAddress destination;
    std::uint16_t port = 0; // TCP and UDP
    int ttl = 64;           // 1 to 255; IPv6: the hop limit
    int timeoutMs = 5000;
    int size = 0;           // bytes of data: ICMP and UDP
};

struct ProbeOutcome {
    enum class Answer {
        None,        // no answer within the time-out, or the probe could not be sent (status)
        Destination, // the destination itself answered (whatever it said)
        Router,      // another host answered: time exceeded, unreachable...
    };
    Answer answer = Answer::None;
    // IP status: 0 for an echo reply, a connection made or refused, or a datagram back; the
    // ICMP error's status for an error (11005 for the destination's port unreachable);
    // 11010 for no answer; a send's failure as sendErrorStatus gives it.
    int status = IP_REQ_TIMED_OUT;
    std::optional<netaddr::IpAddress> from;
    std::int64_t roundTripMicroseconds = 0;
    // TCP: the connection was made (else refused); UDP: a datagram came back.
    bool portOpen = false;
    // The errno of a probe that could not be sent (ICMP: EACCES or EPERM for want of rights,
    // as EchoService::open gives it), else 0.
    int error = 0;

    int replies() const { return answer == Answer::None ? 0 : 1; }
    bool reached() const { return answer == Answer::Destination; }
};

class ProbeService : public QObject {
    Q_OBJECT
public:
    using Request = std::uint64_t; // never 0
    using Completion = std::function<void(Request, const ProbeOutcome&)>;

    explicit ProbeService(QObject* parent = nullptr);
    ~ProbeService() override; // closes every probe: no completion runs after this

    // Queues one probe; done runs inside platform::guarded. A probe that can't be sent (no
    // socket, a refused TTL, no route) completes with its status, later, like any other.
    Request start(const ProbeParams& params, Completion done);
    // Forgets one probe or all of them: nothing of them is reported afterwards.
    bool cancel(Request request);
    void cancelAll();
    std::size_t outstanding() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace echo
