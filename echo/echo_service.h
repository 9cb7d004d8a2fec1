#pragma once
// The event-driven echo service: many echo requests outstanding at once, on one ICMP socket
// per address family (each opened on its first use), each request completed exactly once
// through the owner's event loop (socket notifiers and timers), never inside start().
// Replies are matched to their request by id and sequence (and, for router errors, by the
// quoted request), so a foreign or late answer is never taken for another request.
//
// Threads: create, start and cancel on one thread with an event loop (the window's).
//
// A completion may start and cancel requests (cancelAll included); it must not destroy the
// service (use deleteLater for that).
#include "echo/echo_socket.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace echo {

class EchoService : public QObject {
    Q_OBJECT
public:
    using Request = std::uint64_t; // never 0
    // The same outcome the blocking EchoSocket::send returns for the same answer.
    using Completion = std::function<void(Request, const EchoOutcome&)>;

    // Opens the family's socket (datagram, else raw); nullptr when neither can be had, with
    // why in *error when asked (as EchoSocket::open gives it).
    static std::unique_ptr<EchoService> open(QObject* parent = nullptr) { return open(netaddr::Family::V4, parent); }
    static std::unique_ptr<EchoService> open(netaddr::Family family, QObject* parent = nullptr, int* error = nullptr);
    ~EchoService() override; // cancels everything: no completion runs after this

    // Opens the family's socket unless it is open already; false when none can be had (also
    // for IPv6 on a machine without it), with why in *error when asked.
    bool openFamily(netaddr::Family family, int* error = nullptr);
    bool hasFamily(netaddr::Family family) const;
    // The socket mode of the family (of IPv4 unless only IPv6 is open; Datagram for none).
    SocketMode mode() const;
    SocketMode mode(netaddr::Family family) const;

    // Queues one echo request to destination with data (copied) and ttl (IPv6: hop limit),
    // answered within timeoutMs of its send. A request the socket can't take at once (a full
    // send buffer) waits in order and its time-out counts from its actual send. A refused TTL
    // or a failed send completes with its status like the blocking call, but always later
    // through the event loop; so does a request of a family whose socket can't be had
    // (IP_GENERAL_FAILURE: callers ask openFamily first). done runs inside platform::guarded.
    Request start(const netaddr::IpAddress& destination, std::span<const std::byte> data, int ttl, int timeoutMs,
                  Completion done);
    // An IPv4 destination in network byte order.
    Request start(std::uint32_t destination, std::span<const std::byte> data, int ttl, int timeoutMs,
                  Completion done)
    {
        return start(netaddr::IpAddress::fromV4(destination), data, ttl, timeoutMs, std::move(done));
    }
    // Forgets one request or all of them: nothing of them is reported afterwards, also when
    // their answer is already waiting in the socket. Returns false for an unknown request.
    bool cancel(Request request);
    void cancelAll();

    std::size_t outstanding() const; // started and not yet completed or cancelled

private:
    explicit EchoService(QObject* parent);
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace echo
