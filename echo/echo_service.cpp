#include "echo/echo_service.h"

#include "platform/guard.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace echo {

namespace {

using Clock = std::chrono::steady_clock;

// Requests sent between two looks at the receive queue: with hundreds started at once the
// answers of the first come back while the last are still going out, and reading them in
// between keeps the receive buffer from overflowing.
constexpr int SendsBetweenReads = 32;
// Requests handled in one turn of the event loop before it gets its turn again.
constexpr int SendsPerTurn = 256;
// Messages read per wake-up, so that another pinger's flood can't hold the loop.
constexpr int ReadsPerWakeUp = 512;
// When the deadline passes, everything already waiting in the socket is read first (it
// may hold answers that came in time); bounded all the same.
constexpr int ReadsBeforeTimeOut = 65536;
// Retry delay after the device queue refused a packet (ENOBUFS: no writable signal comes).
constexpr int NoBufferRetryMs = 1;

} // namespace

struct EchoService::Private {
    struct Entry {
        netaddr::IpAddress destination;
        std::vector<std::byte> data; // dropped once sent
        int ttl = 0;
        int timeoutMs = 0;
        Completion done;
        bool sent = false;
        EchoKey key;
        Clock::time_point sentAt;
        std::int64_t sentMicroseconds = 0; // wall clock, as the kernel stamps arrivals
        std::multimap<Clock::time_point, Request>::iterator deadline;
    };

    // One family's socket with what is waiting to go out on it and what is out.
    struct Channel {
        explicit Channel(EchoSocket s) : socket(std::move(s)) {}
        EchoSocket socket;
        std::deque<Request> waiting;                          // to send, in order; ended ones are skipped
        std::unordered_map<std::uint16_t, Request> bySequence; // sent and not ended
        bool retrying = false;                                // ENOBUFS: waits for the retry timer
        // Declared after the socket, so they are gone before it is closed.
        std::unique_ptr<QSocketNotifier> readNotifier;
        std::unique_ptr<QSocketNotifier> writeNotifier;

        bool sendingBlocked() const { return writeNotifier->isEnabled() || retrying; }
    };

    std::array<std::unique_ptr<Channel>, 2> channels; // by family, opened on first use
    std::unordered_map<Request, Entry> entries;          // every request not yet ended
    std::deque<Request> unsendable;                      // of a family without a socket
    std::multimap<Clock::time_point, Request> deadlines; // sent and not ended
    Request next = 1;
    int dispatching = 0; // completions running now (the service must outlive them)
    // A completion has sent a request of its own (a next packet, a next hop): the read under
    // way stops there, so the caller's window takes its turn (paints, a stop click) while that
    // request is in flight, instead of a whole run going by inside one read.
    bool yieldToLoop = false;

    QTimer sendTimer;     // a turn of sending, started by start()
    QTimer deadlineTimer; // the earliest deadline
    QTimer retryTimer;    // after ENOBUFS

    static std::size_t slot(netaddr::Family family) { return family == netaddr::Family::V6 ? 1 : 0; }
    Channel* channel(netaddr::Family family) const { return channels[slot(family)].get(); }

    bool anyWaiting() const
    {
        if (!unsendable.empty())
            return true;
        for (const auto& c : channels)
            if (c && !c->waiting.empty() && !c->sendingBlocked())
                return true;
        return false;
    }

    // A turn of sending, unless one is due already or no socket has room.
    void resumeSending()
    {
        if (!sendTimer.isActive() && anyWaiting())
            sendTimer.start(0);
    }

    void forget(std::unordered_map<Request, Entry>::iterator it)
    {
        Entry& e = it->second;
        if (e.sent) {
            if (Channel* c = channel(e.destination.family())) {
                const auto bySeq = c->bySequence.find(e.key.sequence);
                if (bySeq != c->bySequence.end() && bySeq->second == it->first)
                    c->bySequence.erase(bySeq);
            }
            deadlines.erase(e.deadline);
        }
        entries.erase(it);
    }

    // Ends a request and reports it. Nothing of the request is kept when its completion
    // runs, so the completion may start and cancel requests freely.
    void complete(Request request, const EchoOutcome& outcome)
    {
        const auto it = entries.find(request);
        if (it == entries.end())
            return;
        Completion done = std::move(it->second.done);
        forget(it);
        if (!done)
            return;
        ++dispatching;
        platform::guarded([&] { done(request, outcome); });
        --dispatching;
    }

    std::optional<std::uint16_t> freeSequence(Channel& c)
    {
        for (int tries = 0; tries < 0x10000; ++tries) {
            const std::uint16_t sequence = c.socket.nextSequence();
            if (!c.bySequence.contains(sequence))
                return sequence;
        }
        return std::nullopt; // every sequence number is outstanding
    }

    void armDeadlineTimer()
    {
        if (deadlines.empty()) {
            deadlineTimer.stop();
            return;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadlines.begin()->first - Clock::now());
        deadlineTimer.start(int(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max())));
    }

    // A turn of sending on every socket.
    void send()
    {
        while (!unsendable.empty()) {
            const Request request = unsendable.front();
            unsendable.pop_front();
            EchoOutcome failed;
            failed.status = IP_GENERAL_FAILURE; // no socket of the destination's family
            complete(request, failed);
        }
        for (std::size_t i = 0; i < channels.size(); ++i)
            if (channels[i] && !channels[i]->sendingBlocked())
                send(*channels[i]);
    }

    // Sends the channel's waiting requests until none is left, the socket can take no more,
    // or this turn of the event loop has had its share.
    void send(Channel& c)
    {
        int handled = 0;
        while (!c.waiting.empty()) {
            if (handled == SendsPerTurn) {
                sendTimer.start(0);
                return;
            }
            const Request request = c.waiting.front();
            const auto it = entries.find(request);
            if (it == entries.end() || it->second.sent) {
                c.waiting.pop_front(); // cancelled meanwhile
                continue;
            }
            ++handled;
            Entry& e = it->second;
            if (!c.socket.setTtl(e.ttl)) {
                c.waiting.pop_front();
                EchoOutcome refused;
                refused.status = IP_BAD_OPTION; // nothing is sent
                complete(request, refused);
                continue;
            }
            const auto sequence = freeSequence(c);
            if (!sequence)
                return; // sent again when an outstanding request ends
            e.key = EchoKey{e.destination, c.socket.id(), *sequence};
            e.sentAt = Clock::now();
            e.sentMicroseconds = realtimeMicroseconds();
            const int error = c.socket.sendRequest(e.key, e.data);
            if (error == EAGAIN || error == EWOULDBLOCK) {
                c.writeNotifier->setEnabled(true); // the send buffer is full: wait for room
                return;
            }
            if (error == ENOBUFS) {
                c.retrying = true;
                retryTimer.start(NoBufferRetryMs);
                return;
            }
            c.waiting.pop_front();
            if (error != 0) {
                EchoOutcome failed;
                failed.status = sendErrorStatus(error);
                complete(request, failed);
                continue;
            }
            markSent(c, request, e);
            if (handled % SendsBetweenReads == 0)
                read(c, ReadsPerWakeUp);
        }
        // Near answers (loopback, the local link) are often in by now: one look saves a
        // turn of the event loop for each.
        if (handled > 0)
            read(c, ReadsPerWakeUp);
    }

    // A request started while nothing else waits goes out inside start(), also from a
    // completion, so its answer can come while the caller's window paints. Only a clean send
    // happens here: a refused TTL or a failed send stays waiting, and the regular turn of
    // sending meets the same refusal and reports it from the event loop; no completion of
    // any request runs inside start().
    void sendAtOnce(Channel& c)
    {
        if (c.waiting.size() != 1 || c.sendingBlocked())
            return;
        const Request request = c.waiting.front();
        Entry& e = entries.at(request);
        if (!c.socket.setTtl(e.ttl))
            return;
        const auto sequence = freeSequence(c);
        if (!sequence)
            return;
        e.key = EchoKey{e.destination, c.socket.id(), *sequence};
        e.sentAt = Clock::now();
        e.sentMicroseconds = realtimeMicroseconds();
        if (c.socket.sendRequest(e.key, e.data) != 0)
            return;
        c.waiting.pop_front();
        if (!anyWaiting())
            sendTimer.stop();
        markSent(c, request, e);
        if (dispatching > 0)
            yieldToLoop = true;
    }

    // A request has left: it waits for its answer or its deadline.
    void markSent(Channel& c, Request request, Entry& e)
    {
        e.sent = true;
        e.data = {};
        c.bySequence[e.key.sequence] = request;
        e.deadline = deadlines.emplace(e.sentAt + std::chrono::milliseconds(std::max(e.timeoutMs, 0)), request);
        if (e.deadline == deadlines.begin())
            armDeadlineTimer();
    }

    void answered(Channel& c, const Arrival& arrival)
    {
        const auto bySeq = c.bySequence.find(arrival.sequence);
        if (bySeq == c.bySequence.end())
            return;
        const Request request = bySeq->second;
        const Entry& e = entries.at(request);
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - e.sentAt);
        EchoOutcome outcome = answeredOutcome(arrival, e.sentMicroseconds, elapsed.count());
        // An answer that arrived after the time-out is none, as for the blocking call.
        if (e.timeoutMs <= 0 || outcome.roundTripMicroseconds >= std::int64_t(e.timeoutMs) * 1000)
            outcome = EchoOutcome{};
        complete(request, outcome);
    }

    // Reads what the channel's socket holds (router errors first), completing the requests
    // answered. Returns false when it stopped to let the event loop take its turn.
    bool read(Channel& c, int limit)
    {
        const EchoSocket::KeyLookup keyFor = [this, &c](std::uint16_t sequence) -> const EchoKey* {
            const auto bySeq = c.bySequence.find(sequence);
            return bySeq == c.bySequence.end() ? nullptr : &entries.at(bySeq->second).key;
        };
        Arrival arrival;
        const bool errorQueue = c.socket.mode() == SocketMode::Datagram;
        bool anything = false;
        for (bool fromErrors : {true, false}) {
            if (fromErrors && !errorQueue)
                continue;
            for (int n = 0; n < limit; ++n) {
                const auto got = c.socket.receive(fromErrors, keyFor, arrival);
                if (got == EchoSocket::Read::Empty)
                    break;
                anything = true;
                if (got == EchoSocket::Read::Matched)
                    answered(c, arrival);
                if (yieldToLoop) {
                    yieldToLoop = false;
                    return false; // the socket's notifier brings the rest at the next turn
                }
            }
        }
        // Woken (or looking) with nothing in either queue: a pending error that no message
        // carries would keep the socket signalling.
        if (errorQueue && !anything)
            c.socket.clearPendingError();
        return true;
    }

    void expire()
    {
        for (const auto& c : channels)
            if (c && !read(*c, ReadsBeforeTimeOut))
                break;
        const auto now = Clock::now();
        while (!deadlines.empty() && deadlines.begin()->first <= now)
            complete(deadlines.begin()->second, EchoOutcome{}); // timed out
        armDeadlineTimer();
        resumeSending(); // a request that found every sequence number taken can go now
    }
};

std::unique_ptr<EchoService> EchoService::open(netaddr::Family family, QObject* parent, int* error)
{
    std::unique_ptr<EchoService> service(new EchoService(parent));
    if (!service->openFamily(family, error))
        return nullptr;
    return service;
}

EchoService::EchoService(QObject* parent) : QObject(parent), d(std::make_unique<Private>())
{
    for (QTimer* t : {&d->sendTimer, &d->deadlineTimer, &d->retryTimer}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(&d->sendTimer, &QTimer::timeout, this, [this] { platform::guarded([this] { d->send(); }); });
    connect(&d->retryTimer, &QTimer::timeout, this, [this] {
        for (const auto& c : d->channels)
            if (c)
                c->retrying = false;
        platform::guarded([this] { d->send(); });
    });
    connect(&d->deadlineTimer, &QTimer::timeout, this, [this] { platform::guarded([this] { d->expire(); }); });
}

bool EchoService::openFamily(netaddr::Family family, int* error)
{
    auto& slot = d->channels[Private::slot(family)];
    if (slot)
        return true;
    auto socket = EchoSocket::open(family, error);
    if (!socket)
        return false;
    slot = std::make_unique<Private::Channel>(std::move(*socket));
    Private::Channel* c = slot.get();
    const int fd = c->socket.descriptor();
    // Read readiness includes POLLERR, which is how a datagram socket's error queue signals.
    c->readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    c->writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    c->writeNotifier->setEnabled(false);
    connect(c->readNotifier.get(), &QSocketNotifier::activated, this, [this, c] {
        platform::guarded([this, c] {
            d->read(*c, ReadsPerWakeUp);
            d->resumeSending();
        });
    });
    connect(c->writeNotifier.get(), &QSocketNotifier::activated, this, [this, c] {
        c->writeNotifier->setEnabled(false);
        platform::guarded([this, c] { d->send(*c); });
    });
    return true;
}

bool EchoService::hasFamily(netaddr::Family family) const
{
    return d->channel(family) != nullptr;
}

EchoService::~EchoService()
{
    Q_ASSERT_X(d->dispatching == 0, "EchoService", "destroyed from inside one of its completions");
    cancelAll();
}

SocketMode EchoService::mode() const
{
    if (const auto* c = d->channel(netaddr::Family::V4))
        return c->socket.mode();
    return mode(netaddr::Family::V6);
}

SocketMode EchoService::mode(netaddr::Family family) const
{
    const auto* c = d->channel(family);
    return c ? c->socket.mode() : SocketMode::Datagram;
}

EchoService::Request EchoService::start(const netaddr::IpAddress& destination, std::span<const std::byte> data,
                                        int ttl, int timeoutMs, Completion done)
{
    const Request request = d->next++;
    Private::Entry e;
    e.destination = destination;
    e.data.assign(data.begin(), data.end());
    e.ttl = ttl;
    e.timeoutMs = timeoutMs;
    e.done = std::move(done);
    d->entries.emplace(request, std::move(e));
    // Whatever happens to it is reported from the event loop, never from here.
    Private::Channel* c = openFamily(destination.family()) ? d->channel(destination.family()) : nullptr;
    if (!c) {
        d->unsendable.push_back(request);
        d->resumeSending();
        return request;
    }
    c->waiting.push_back(request);
    d->resumeSending();
    d->sendAtOnce(*c);
    return request;
}

bool EchoService::cancel(Request request)
{
    const auto it = d->entries.find(request);
    if (it == d->entries.end())
        return false;
    d->forget(it);
    if (d->entries.empty())
        cancelAll(); // also stops the timers
    return true;
}

void EchoService::cancelAll()
{
    d->entries.clear();
    d->unsendable.clear();
    d->deadlines.clear();
    for (const auto& c : d->channels) {
        if (!c)
            continue;
        c->waiting.clear();
        c->bySequence.clear();
        c->retrying = false;
        c->writeNotifier->setEnabled(false);
    }
    d->sendTimer.stop();
    d->deadlineTimer.stop();
    d->retryTimer.stop();
}

std::size_t EchoService::outstanding() const
{
    return d->entries.size();
}

} // namespace echo
