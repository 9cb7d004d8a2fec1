#pragma once
// TCP connect attempts to one address over a list of ports: as an ordinary user, with no
// packet of our own making. At most `window` attempts are outstanding at once, and new ones
// start a bounded number per turn of the event loop, so neither the kernel's and the peer's
// queues nor the thread's loop are flooded. Each attempt is a non-blocking socket registered
// with one epoll set, whose descriptor is watched by one QSocketNotifier: a thousand
// notifiers coming and going a millisecond would cost the event loop more than the scan.
//
// What an attempt comes to:
//   open     the connection was made (it is closed at once, nothing sent);
//   closed   refused: the host answered with a reset (ECONNREFUSED), or a connection of
//            this machine to itself was made with nobody listening (see connectedToItself);
//   filtered no answer within the time-out, or an ICMP unreachable of any kind (host, net,
//            administratively prohibited: EHOSTUNREACH, ENETUNREACH, EACCES, EPERM). Either
//            way something stands between us and the port, which is what nmap calls filtered.
#include "netaddr/ip_address.h"
#include "platform/unique_fd.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace commands {

enum class PortState { Open, Closed, Filtered };

using UniqueFd = platform::UniqueFd;

class PortProbes {
public:
    struct Outcome {
        std::size_t index;       // into the port list
        PortState state;
        std::int64_t elapsedUs;  // from the attempt's start to its outcome
        int error;               // errno of the outcome; 0 for open, ETIMEDOUT for a time-out
    };
    // outcome: one per port, in the order they come. failed: the scan can't go on (errno; no
    // socket of the family can be had at all); done: every port has its outcome. Each is
    // called from the event loop (never inside start()), and the object may be destroyed in it.
    struct Events {
        std::function<void(const Outcome&)> outcome;
        std::function<void(int error)> failed;
        std::function<void()> done;
    };

    // Attempts the first-in-line of this many at once; the descriptor limit may lower it.
    static constexpr int DefaultWindow = 256;
    // New attempts started per turn of the event loop, at most.
    static constexpr int StartsPerTurn = 256;
    // And no more than this long spent on starts, or on outcomes, in one turn.
    static constexpr std::int64_t TurnBudgetUs = 4000;

    PortProbes(const netaddr::IpAddress& target, std::vector<std::uint16_t> ports, int timeoutMs, Events events,
               int window = DefaultWindow);
    ~PortProbes(); // closes every attempt; calls nothing
    PortProbes(const PortProbes&) = delete;
    PortProbes& operator=(const PortProbes&) = delete;

    void start();
    // Closes every attempt at once; no event follows.
    void cancel();

    int window() const { return window_; }
    std::size_t outstanding() const { return outstanding_; }
    std::size_t finished() const { return finished_; }
    // The window the descriptor limit leaves: a quarter of RLIMIT_NOFILE's soft limit, so the
    // rest of the program keeps its files; at most `wanted`, at least 1.
    static int windowForFdLimit(int wanted);

private:
    struct Slot {
        UniqueFd fd;
        std::size_t index = 0;
        std::int64_t startedUs = 0;
        std::uint32_t generation = 0;
        bool busy = false;
    };
    void pump();           // one turn: start attempts, then arm the time-out
    bool startOne();       // false: no further start this turn
    void readable();       // the epoll set has outcomes
    void expire();         // attempts past their time-out
    void finish(std::size_t slot, PortState state, int error);
    void armDeadline();
    void schedule();
    void fail(int error);

    netaddr::IpAddress target_;
    std::vector<std::uint16_t> ports_;
    std::int64_t timeoutUs_;
    Events events_;
    int window_;
    UniqueFd epoll_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer pumpTimer_;    // the next turn's starts
    QTimer deadline_;     // the oldest attempt's time-out
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    // Busy slots in the order their attempts started: the front has the earliest time-out.
    std::deque<std::pair<std::uint32_t, std::uint32_t>> byStart_; // slot, generation
    std::size_t next_ = 0;
    std::size_t outstanding_ = 0;
    std::size_t finished_ = 0;
    bool running_ = false;
    // Set while events are being delivered, so a handler destroying this object is noticed.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace commands
