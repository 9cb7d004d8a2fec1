#pragma once
// The event-driven echo service: many echo requests outstanding on one ICMP socket at once,
// each completed exactly once through the owner's event loop (a socket notifier and timers),
// never inside start(). Replies are matched to their request by id and sequence (and, for
// router errors, by the quoted request), so a foreign or late answer is never taken for
// another request.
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

    // Opens a datagram ICMP socket, else a raw one; nullptr when neither can be had.
    static std::unique_ptr<EchoService> open(QObject* parent = nullptr);
    ~EchoService() override; // cancels everything: no completion runs after this

    SocketMode mode() const;

    // Queues one echo request to destination (network byte order) with data (copied) and
    // ttl, answered within timeoutMs of its send. A request the socket can't take at once
    // (a full send buffer) waits in order and its time-out counts from its actual send. A
    // refused TTL or a failed send completes with its status like the blocking call, but
    // always later through the event loop. done runs inside platform::guarded.
    Request start(std::uint32_t destination, std::span<const std::byte> data, int ttl, int timeoutMs,
                  Completion done);
    // Forgets one request or all of them: nothing of them is reported afterwards, also when
    // their answer is already waiting in the socket. Returns false for an unknown request.
    bool cancel(Request request);
    void cancelAll();

    std::size_t outstanding() const; // started and not yet completed or cancelled

private:
    explicit EchoService(EchoSocket socket, QObject* parent);
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace echo
