#include "echo/echo_service.h"

#include "platform/guard.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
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
    explicit Private(EchoSocket s) : socket(std::move(s)) {}

    struct Entry {
        std::uint32_t destination = 0;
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

    EchoSocket socket;
    std::unordered_map<Request, Entry> entries;           // every request not yet ended
    std::deque<Request> waiting;                          // to send, in order; ended ones are skipped
    std::unordered_map<std::uint16_t, Request> bySequence; // sent and not ended
    std::multimap<Clock::time_point, Request> deadlines;  // sent and not ended
    Request next = 1;
    int dispatching = 0; // completions running now (the service must outlive them)
    // A completion has sent a request of its own (a next packet, a next hop): the read under
    // way stops there, so the caller's window takes its turn (paints, a stop click) while that
    // request is in flight, instead of a whole run going by inside one read.
    bool yieldToLoop = false;

    // Declared after the socket, so they are gone before it is closed.
    std::unique_ptr<QSocketNotifier> readNotifier;
    std::unique_ptr<QSocketNotifier> writeNotifier;
    QTimer sendTimer;     // a turn of sending, started by start()
    QTimer deadlineTimer; // the earliest deadline
    QTimer retryTimer;    // after ENOBUFS

    bool sendingBlocked() const { return writeNotifier->isEnabled() || retryTimer.isActive(); }

    // A turn of sending, unless one is due already or the socket has no room.
    void resumeSending()
    {
        if (!waiting.empty() && !sendTimer.isActive() && !sendingBlocked())
            sendTimer.start(0);
    }

    void forget(std::unordered_map<Request, Entry>::iterator it)
    {
        Entry& e = it->second;
        if (e.sent) {
            const auto bySeq = bySequence.find(e.key.sequence);
            if (bySeq != bySequence.end() && bySeq->second == it->first)
                bySequence.erase(bySeq);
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

    std::optional<std::uint16_t> freeSequence()
    {
        for (int tries = 0; tries < 0x10000; ++tries) {
            const std::uint16_t sequence = socket.nextSequence();
            if (!bySequence.contains(sequence))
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

    // Sends waiting requests until none is left, the socket can take no more, or this turn
    // of the event loop has had its share.
    void send()
    {
        int handled = 0;
        while (!waiting.empty()) {
            if (handled == SendsPerTurn) {
                sendTimer.start(0);
                return;
            }
            const Request request = waiting.front();
            const auto it = entries.find(request);
            if (it == entries.end() || it->second.sent) {
                waiting.pop_front(); // cancelled meanwhile
                continue;
            }
            ++handled;
            Entry& e = it->second;
            if (!socket.setTtl(e.ttl)) {
                waiting.pop_front();
                EchoOutcome refused;
                refused.status = IP_BAD_OPTION; // nothing is sent
                complete(request, refused);
                continue;
            }
            const auto sequence = freeSequence();
            if (!sequence)
                return; // sent again when an outstanding request ends
            e.key = EchoKey{e.destination, socket.id(), *sequence};
            e.sentAt = Clock::now();
            e.sentMicroseconds = realtimeMicroseconds();
            const int error = socket.sendRequest(e.key, e.data);
            if (error == EAGAIN || error == EWOULDBLOCK) {
                writeNotifier->setEnabled(true); // the send buffer is full: wait for room
                return;
            }
            if (error == ENOBUFS) {
                retryTimer.start(NoBufferRetryMs);
                return;
            }
            waiting.pop_front();
            if (error != 0) {
                EchoOutcome failed;
                failed.status = sendErrorStatus(error);
                complete(request, failed);
                continue;
            }
            markSent(request, e);
            if (handled % SendsBetweenReads == 0)
                read(ReadsPerWakeUp);
        }
        // Near answers (loopback, the local link) are often in by now: one look saves a
        // turn of the event loop for each.
        if (handled > 0)
            read(ReadsPerWakeUp);
    }

    // A request started while nothing else waits goes out inside start(), also from a
    // completion, so its answer can come while the caller's window paints. Only a clean send
    // happens here: a refused TTL or
    // a failed send stays waiting, and the regular turn of sending meets the same refusal and
    // reports it from the event loop; no completion of any request runs inside start().
    void sendAtOnce()
    {
        if (waiting.size() != 1 || sendingBlocked())
            return;
        const Request request = waiting.front();
        Entry& e = entries.at(request);
        if (!socket.setTtl(e.ttl))
            return;
        const auto sequence = freeSequence();
        if (!sequence)
            return;
        e.key = EchoKey{e.destination, socket.id(), *sequence};
        e.sentAt = Clock::now();
        e.sentMicroseconds = realtimeMicroseconds();
        if (socket.sendRequest(e.key, e.data) != 0)
            return;
        waiting.pop_front();
        sendTimer.stop();
        markSent(request, e);
        if (dispatching > 0)
            yieldToLoop = true;
    }

    // A request has left: it waits for its answer or its deadline.
    void markSent(Request request, Entry& e)
    {
        e.sent = true;
        e.data = {};
        bySequence[e.key.sequence] = request;
        e.deadline = deadlines.emplace(e.sentAt + std::chrono::milliseconds(std::max(e.timeoutMs, 0)), request);
        if (e.deadline == deadlines.begin())
            armDeadlineTimer();
    }

    void answered(const Arrival& arrival)
    {
        const auto bySeq = bySequence.find(arrival.sequence);
        if (bySeq == bySequence.end())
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

    // Reads what the socket holds (router errors first), completing the requests answered.
    void read(int limit)
    {
        const EchoSocket::KeyLookup keyFor = [this](std::uint16_t sequence) -> const EchoKey* {
            const auto bySeq = bySequence.find(sequence);
            return bySeq == bySequence.end() ? nullptr : &entries.at(bySeq->second).key;
        };
        Arrival arrival;
        const bool errorQueue = socket.mode() == SocketMode::Datagram;
        for (bool fromErrors : {true, false}) {
            if (fromErrors && !errorQueue)
                continue;
            for (int n = 0; n < limit; ++n) {
                const auto got = socket.receive(fromErrors, keyFor, arrival);
                if (got == EchoSocket::Read::Empty)
                    break;
                if (got == EchoSocket::Read::Matched)
                    answered(arrival);
                if (yieldToLoop) {
                    yieldToLoop = false;
                    return; // the socket's notifier brings the rest at the next turn
                }
            }
        }
    }

    void expire()
    {
        read(ReadsBeforeTimeOut);
        const auto now = Clock::now();
        while (!deadlines.empty() && deadlines.begin()->first <= now)
            complete(deadlines.begin()->second, EchoOutcome{}); // timed out
        armDeadlineTimer();
        resumeSending(); // a request that found every sequence number taken can go now
    }
};

std::unique_ptr<EchoService> EchoService::open(QObject* parent)
{
    auto socket = EchoSocket::open();
    if (!socket)
        return nullptr;
    return std::unique_ptr<EchoService>(new EchoService(std::move(*socket), parent));
}

EchoService::EchoService(EchoSocket socket, QObject* parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(socket)))
{
    const int fd = d->socket.descriptor();
    // Read readiness includes POLLERR, which is how a datagram socket's error queue signals.
    d->readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    d->writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    d->writeNotifier->setEnabled(false);
    for (QTimer* t : {&d->sendTimer, &d->deadlineTimer, &d->retryTimer}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    connect(d->readNotifier.get(), &QSocketNotifier::activated, this,
            [this] { platform::guarded([this] {
                d->read(ReadsPerWakeUp);
                d->resumeSending();
            }); });
    connect(d->writeNotifier.get(), &QSocketNotifier::activated, this, [this] {
        d->writeNotifier->setEnabled(false);
        platform::guarded([this] { d->send(); });
    });
    connect(&d->sendTimer, &QTimer::timeout, this, [this] {
        if (!d->sendingBlocked())
            platform::guarded([this] { d->send(); });
    });
    connect(&d->retryTimer, &QTimer::timeout, this, [this] { platform::guarded([this] { d->send(); }); });
    connect(&d->deadlineTimer, &QTimer::timeout, this, [this] { platform::guarded([this] { d->expire(); }); });
}

EchoService::~EchoService()
{
    Q_ASSERT_X(d->dispatching == 0, "EchoService", "destroyed from inside one of its completions");
    cancelAll();
}

SocketMode EchoService::mode() const
{
    return d->socket.mode();
}

EchoService::Request EchoService::start(std::uint32_t destination, std::span<const std::byte> data, int ttl,
                                        int timeoutMs, Completion done)
{
    const Request request = d->next++;
    Private::Entry e;
    e.destination = destination;
    e.data.assign(data.begin(), data.end());
    e.ttl = ttl;
    e.timeoutMs = timeoutMs;
    e.done = std::move(done);
    d->entries.emplace(request, std::move(e));
    d->waiting.push_back(request);
    // Whatever happens to it is reported from the event loop, never from here.
    d->resumeSending();
    d->sendAtOnce();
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
    d->waiting.clear();
    d->bySequence.clear();
    d->deadlines.clear();
    d->sendTimer.stop();
    d->deadlineTimer.stop();
    d->retryTimer.stop();
    d->writeNotifier->setEnabled(false);
}

std::size_t EchoService::outstanding() const
{
    return d->entries.size();
}

} // namespace echo
