#include "commands/port_probes.h"

#include "platform/guard.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace commands {

namespace {
std::int64_t nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Errors that say the machine is short of something for the moment (descriptors, buffers,
// local ports): the attempt waits until others have ended, it says nothing of the port.
bool shortOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM || error == EADDRNOTAVAIL
           || error == EAGAIN;
}

// What a failed connection says of the port; nullopt-like Open never comes from an error.
PortState stateOfError(int error)
{
    // A reset: the host is there and nothing listens.
    if (error == ECONNREFUSED)
        return PortState::Closed;
    // ETIMEDOUT (the kernel gave up first), EHOSTUNREACH, ENETUNREACH, and EACCES/EPERM (an
    // ICMP "prohibited", or a local firewall's reject): something is in the way.
    return PortState::Filtered;
}
// A connection to a port of this very machine on which nothing listens can still be made:
// when the kernel picks that same port as the local end, the attempt meets itself (TCP's
// simultaneous open). Nothing listens there, so the port is closed.
bool connectedToItself(int fd)
{
    sockaddr_storage local{}, peer{};
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
        || getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
        return false;
    return localLength == peerLength && std::memcmp(&local, &peer, localLength) == 0;
}
} // namespace

int PortProbes::windowForFdLimit(int wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::max(1, wanted);
    const rlim_t quarter = limit.rlim_cur / 4;
    return int(std::max<rlim_t>(1, std::min<rlim_t>(rlim_t(std::max(1, wanted)), quarter)));
}

PortProbes::PortProbes(const netaddr::IpAddress& target, std::vector<std::uint16_t> ports, int timeoutMs,
                       Events events, int window)
    : target_(target), ports_(std::move(ports)), timeoutUs_(std::int64_t(timeoutMs) * 1000),
      events_(std::move(events)), window_(windowForFdLimit(window))
{
    pumpTimer_.setSingleShot(true);
    pumpTimer_.setInterval(0);
    QObject::connect(&pumpTimer_, &QTimer::timeout, [this] { platform::guarded([this] { pump(); }); });
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_, &QTimer::timeout, [this] { platform::guarded([this] { expire(); }); });
}

PortProbes::~PortProbes()
{
    *alive_ = false;
    cancel();
}

void PortProbes::start()
{
    slots_.clear();
    slots_.resize(std::size_t(window_));
    free_.clear();
    for (std::size_t i = slots_.size(); i-- > 0;)
        free_.push_back(std::uint32_t(i));
    epoll_ = UniqueFd(epoll_create1(EPOLL_CLOEXEC));
    running_ = true;
    if (!epoll_) {
        const int error = errno;
        QTimer::singleShot(0, &pumpTimer_, [this, error] { platform::guarded([this, error] { fail(error); }); });
        return;
    }
    notifier_ = std::make_unique<QSocketNotifier>(epoll_.get(), QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { platform::guarded([this] { readable(); }); });
    pumpTimer_.start();
}

void PortProbes::cancel()
{
    running_ = false;
    pumpTimer_.stop();
    deadline_.stop();
    notifier_.reset();
    slots_.clear(); // closes every socket
    free_.clear();
    byStart_.clear();
    outstanding_ = 0;
    epoll_.reset();
}

void PortProbes::schedule()
{
    if (running_ && next_ < ports_.size() && !free_.empty() && !pumpTimer_.isActive())
        pumpTimer_.start();
}

void PortProbes::pump()
{
    if (!running_)
        return;
    const std::weak_ptr<bool> alive = alive_;
    const std::int64_t turnStart = nowUs();
    for (int started = 0; started < StartsPerTurn && next_ < ports_.size() && !free_.empty(); ++started) {
        if (!startOne() || alive.expired() || !running_)
            break;
        // A connect to a near host's closed port runs the whole exchange inside the call: a
        // busy machine makes each one slow, and the turn is kept short all the same.
        if ((started & 15) == 15 && nowUs() - turnStart >= TurnBudgetUs)
            break;
    }
    if (alive.expired() || !running_)
        return;
    if (finished_ == ports_.size()) {
        running_ = false;
        deadline_.stop();
        if (events_.done)
            events_.done();
        return;
    }
    armDeadline();
    schedule();
}

bool PortProbes::startOne()
{
    const std::size_t index = next_;
    UniqueFd fd(::socket(target_.isV6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        const int error = errno;
        if (shortOfResources(error) && outstanding_ > 0)
            return false; // again once attempts under way have ended
        fail(error);
        return false;
    }
    sockaddr_storage address{};
    const socklen_t length = target_.toSockaddr(address, ports_[index]);
    const std::int64_t started = nowUs();
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        ++next_;
        const std::uint32_t slot = free_.back();
        slots_[slot].index = index;
        slots_[slot].startedUs = started;
        slots_[slot].busy = true;
        slots_[slot].fd = std::move(fd);
        free_.pop_back();
        ++outstanding_;
        if (connectedToItself(slots_[slot].fd.get()))
            finish(slot, PortState::Closed, ECONNREFUSED);
        else
            finish(slot, PortState::Open, 0);
        return true;
    }
    const int error = errno;
    if (error != EINPROGRESS) {
        if (shortOfResources(error)) {
            if (outstanding_ > 0)
                return false;
            fail(error);
            return false;
        }
        ++next_;
        const std::uint32_t slot = free_.back();
        slots_[slot].index = index;
        slots_[slot].startedUs = started;
        slots_[slot].busy = true;
        free_.pop_back();
        ++outstanding_;
        finish(slot, stateOfError(error), error);
        return true;
    }
    const std::uint32_t slot = free_.back();
    Slot& s = slots_[slot];
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u32 = slot;
    if (epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) {
        const int addError = errno;
        if (shortOfResources(addError) && outstanding_ > 0)
            return false;
        fail(addError);
        return false;
    }
    ++next_;
    free_.pop_back();
    s.fd = std::move(fd);
    s.index = index;
    s.startedUs = started;
    s.busy = true;
    ++s.generation;
    byStart_.emplace_back(slot, s.generation);
    ++outstanding_;
    return true;
}

void PortProbes::readable()
{
    if (!running_)
        return;
    const std::weak_ptr<bool> alive = alive_;
    epoll_event events[64];
    // A bounded number of rounds per turn: the window's thread takes its input in between.
    const std::int64_t turnStart = nowUs();
    for (int round = 0; round < 8 && nowUs() - turnStart < TurnBudgetUs; ++round) {
        const int n = epoll_wait(epoll_.get(), events, int(std::size(events)), 0);
        if (n <= 0)
            break;
        for (int i = 0; i < n; ++i) {
            const std::uint32_t slot = events[i].data.u32;
            if (slot >= slots_.size() || !slots_[slot].busy)
                continue;
            int error = 0;
            socklen_t len = sizeof error;
            if (getsockopt(slots_[slot].fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
                error = errno;
            if (error == 0 && !(events[i].events & EPOLLOUT))
                continue; // not yet decided
            if (error == 0 && connectedToItself(slots_[slot].fd.get()))
                error = ECONNREFUSED;
            finish(slot, error == 0 ? PortState::Open : stateOfError(error), error);
            if (alive.expired() || !running_)
                return;
        }
    }
    pump();
}

void PortProbes::expire()
{
    if (!running_)
        return;
    const std::weak_ptr<bool> alive = alive_;
    const std::int64_t now = nowUs();
    while (!byStart_.empty()) {
        const auto [slot, generation] = byStart_.front();
        const Slot& s = slots_[slot];
        if (!s.busy || s.generation != generation) {
            byStart_.pop_front();
            continue;
        }
        if (now - s.startedUs < timeoutUs_)
            break;
        byStart_.pop_front();
        finish(slot, PortState::Filtered, ETIMEDOUT);
        if (alive.expired() || !running_)
            return;
    }
    pump();
}

void PortProbes::armDeadline()
{
    while (!byStart_.empty()) {
        const auto [slot, generation] = byStart_.front();
        if (slots_[slot].busy && slots_[slot].generation == generation)
            break;
        byStart_.pop_front();
    }
    if (byStart_.empty()) {
        deadline_.stop();
        return;
    }
    const std::int64_t due = slots_[byStart_.front().first].startedUs + timeoutUs_;
    const std::int64_t waitUs = std::max<std::int64_t>(0, due - nowUs());
    deadline_.start(int((waitUs + 999) / 1000));
}

void PortProbes::finish(std::size_t slot, PortState state, int error)
{
    Slot& s = slots_[slot];
    const Outcome outcome{s.index, state, nowUs() - s.startedUs, error};
    s.fd.reset(); // also leaves the epoll set
    s.busy = false;
    free_.push_back(std::uint32_t(slot));
    --outstanding_;
    ++finished_;
    if (events_.outcome)
        events_.outcome(outcome);
}

void PortProbes::fail(int error)
{
    cancel();
    if (events_.failed)
        events_.failed(error);
}

} // namespace commands
