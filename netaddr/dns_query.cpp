#include "netaddr/dns_query.h"

#include "platform/guard.h"

#include <QMetaObject>
#include <QSocketNotifier>

#include <ares.h>

#include <cstring>
#include <map>

namespace netaddr {

std::string DnsServer::text() const
{
    return address.text() + '#' + std::to_string(port);
}

std::optional<DnsServer> ParseDnsServer(std::string_view text)
{
    const auto split = SplitHostPort(text, 53);
    if (!split)
        return std::nullopt;
    const auto address = ParseAddress(split->host);
    if (!address)
        return std::nullopt;
    return DnsServer{*address, split->port};
}

// The c-ares channel of one query and the notifiers on its sockets. Destroyed outside c-ares's
// own calls only (from the event loop), so a callback never finds it gone.
struct DnsQuery::Channel {
    struct Destroy {
        void operator()(ares_channel c) const { ares_destroy(c); }
    };
    std::unique_ptr<std::remove_pointer_t<ares_channel>, Destroy> handle;
    struct Watch {
        std::unique_ptr<QSocketNotifier> read, write;
    };
    std::map<int, Watch> sockets;
    bool closing = false;

    ~Channel()
    {
        // c-ares reports its sockets' closing and ends its query while it is destroyed: both
        // are ignored from here on.
        closing = true;
        handle.reset();
        sockets.clear();
    }
};

DnsQuery::DnsQuery(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { platform::guarded([this] { process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); }); });
}

DnsQuery::~DnsQuery()
{
    ++generation_;
    channel_.reset();
}

std::string DnsQuery::start(const std::string& name, RecordType type, std::optional<DnsServer> server, Callback cb)
{
    cancel();
    ares_options options{};
    options.flags = ARES_FLAG_NOCHECKRESP; // a refusal or SERVFAIL is an answer to show, not a reason to go on
    options.sock_state_cb = [](void* data, ares_socket_t fd, int readable, int writable) {
        static_cast<DnsQuery*>(data)->socketState(fd, readable != 0, writable != 0);
    };
    options.sock_state_cb_data = this;
    int mask = ARES_OPT_FLAGS | ARES_OPT_SOCK_STATE_CB;
    // The time-out and attempts as the system's resolver (and dig) take them from resolv.conf:
    // this c-ares reads only the BSD names of those options, so the C library reads them.
    if (const auto timing = SystemResolverTiming()) {
        options.timeout = timing->timeoutMs;
        options.tries = timing->attempts;
        mask |= ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    }
    auto channel = std::make_unique<Channel>();
    ares_channel raw = nullptr;
    // The rest of the system's configuration (resolv.conf's servers) is read here.
    if (const int rc = ares_init_options(&raw, &options, mask); rc != ARES_SUCCESS)
        return std::string("the resolver could not start: ") + ares_strerror(rc);
    channel->handle.reset(raw);

    DnsOutcome outcome;
    ares_options saved{};
    int savedMask = 0;
    if (ares_save_options(raw, &saved, &savedMask) == ARES_SUCCESS) {
        outcome.timeoutMs = saved.timeout;
        outcome.attempts = saved.tries;
        ares_destroy_options(&saved);
    }
    std::vector<DnsServer> servers;
    if (server) {
        servers.push_back(*server);
    } else {
        ares_addr_port_node* list = nullptr;
        if (const int rc = ares_get_servers_ports(raw, &list); rc != ARES_SUCCESS)
            return std::string("the name servers could not be read: ") + ares_strerror(rc);
        for (const ares_addr_port_node* n = list; n; n = n->next) {
            DnsServer s;
            if (n->family == AF_INET) {
                s.address = IpAddress::fromV4(n->addr.addr4.s_addr);
            } else if (n->family == AF_INET6) {
                std::array<std::uint8_t, 16> bytes{};
                std::memcpy(bytes.data(), &n->addr.addr6, bytes.size());
                s.address = IpAddress::fromV6(bytes);
            } else {
                continue;
            }
            s.port = std::uint16_t(n->udp_port > 0 && n->udp_port <= 65535 ? n->udp_port : 53);
            servers.push_back(s);
        }
        ares_free_data(list);
    }
    if (servers.empty())
        return "no name server is configured";

    channel_ = std::move(channel);
    name_ = name;
    type_ = type;
    servers_ = std::move(servers);
    next_ = 0;
    outcome_ = std::move(outcome);
    callback_ = std::move(cb);
    running_ = true;
    askNext();
    return {};
}

void DnsQuery::cancel()
{
    ++generation_;
    running_ = false;
    timer_.stop();
    channel_.reset();
    callback_ = nullptr;
}

void DnsQuery::askNext()
{
    const DnsServer& server = servers_[next_++];
    outcome_.asked.push_back(server);
    outcome_.server = server;
    ares_addr_port_node node{};
    if (server.address.isV4()) {
        node.family = AF_INET;
        node.addr.addr4.s_addr = server.address.v4();
    } else {
        node.family = AF_INET6;
        std::memcpy(&node.addr.addr6, server.address.bytes().data(), 16);
    }
    node.udp_port = server.port;
    node.tcp_port = server.port;
    ares_channel raw = channel_->handle.get();
    if (const int rc = ares_set_servers_ports(raw, &node); rc != ARES_SUCCESS) {
        const std::uint64_t generation = generation_;
        QMetaObject::invokeMethod(this, [this, rc, generation] { answered(rc, {}, generation); }, Qt::QueuedConnection);
        return;
    }
    unsigned char* query = nullptr;
    int length = 0;
    if (const int rc = ares_create_query(name_.c_str(), 1 /* IN */, int(type_), 0, 1, &query, &length, 0);
        rc != ARES_SUCCESS) {
        const std::uint64_t generation = generation_;
        QMetaObject::invokeMethod(this, [this, rc, generation] { answered(rc, {}, generation); }, Qt::QueuedConnection);
        return;
    }
    // The answer is handed on through the event loop: the next server is set, or the channel
    // destroyed, only outside c-ares's own call.
    ares_send(
        raw, query, length,
        [](void* data, int status, int, unsigned char* abuf, int alen) {
            auto* self = static_cast<DnsQuery*>(data);
            if (status == ARES_EDESTRUCTION || status == ARES_ECANCELLED || self->channel_ == nullptr
                || self->channel_->closing)
                return;
            std::vector<std::uint8_t> answer;
            if (abuf && alen > 0)
                answer.assign(abuf, abuf + alen);
            const std::uint64_t generation = self->generation_;
            QMetaObject::invokeMethod(
                self, [self, status, answer = std::move(answer), generation]() mutable {
                    platform::guarded([&] { self->answered(status, std::move(answer), generation); });
                },
                Qt::QueuedConnection);
        },
        this);
    ares_free_string(query);
    armTimer();
}

void DnsQuery::answered(int status, std::vector<std::uint8_t> answer, std::uint64_t generation)
{
    if (generation != generation_ || !running_)
        return;
    DnsOutcome outcome = outcome_;
    if (status == ARES_SUCCESS) {
        outcome.reply = ParseReply(answer);
        outcome.bytes = answer.size();
        if (outcome.reply.valid) {
            outcome.kind = DnsOutcome::Kind::Answered;
        } else {
            outcome.kind = DnsOutcome::Kind::Failed;
            outcome.error = outcome.reply.error;
        }
        finish(std::move(outcome));
        return;
    }
    // No answer from this server: the next one, as the resolver goes down its list.
    const bool noAnswer = status == ARES_ETIMEOUT || status == ARES_ECONNREFUSED || status == ARES_ESERVFAIL;
    if (noAnswer && next_ < servers_.size()) {
        askNext();
        return;
    }
    if (status == ARES_ETIMEOUT) {
        outcome.kind = DnsOutcome::Kind::TimedOut;
    } else {
        outcome.kind = DnsOutcome::Kind::Failed;
        outcome.error = status == ARES_ECONNREFUSED ? "the server refused the connection (nothing listens there)"
                        : status == ARES_EBADNAME  ? "the name can't be asked for"
                                                   : ares_strerror(status);
    }
    finish(std::move(outcome));
}

void DnsQuery::finish(DnsOutcome outcome)
{
    Callback cb = std::move(callback_);
    cancel();
    if (cb)
        cb(outcome);
}

void DnsQuery::socketState(int fd, bool readable, bool writable)
{
    if (!channel_ || channel_->closing)
        return;
    if (!readable && !writable) {
        // Maybe inside this socket's own notifier's signal: deleted once it has returned.
        if (const auto it = channel_->sockets.find(fd); it != channel_->sockets.end()) {
            for (auto* n : {&it->second.read, &it->second.write})
                if (*n) {
                    (*n)->setEnabled(false);
                    n->release()->deleteLater();
                }
            channel_->sockets.erase(it);
        }
        return;
    }
    Channel::Watch& watch = channel_->sockets[fd];
    const auto follow = [this, fd](std::unique_ptr<QSocketNotifier>& notifier, QSocketNotifier::Type kind, bool on) {
        if (!notifier) {
            if (!on)
                return;
            notifier = std::make_unique<QSocketNotifier>(qintptr(fd), kind);
            connect(notifier.get(), &QSocketNotifier::activated, this, [this, fd, kind] {
                platform::guarded([&] {
                    if (kind == QSocketNotifier::Read)
                        process(fd, ARES_SOCKET_BAD);
                    else
                        process(ARES_SOCKET_BAD, fd);
                });
            });
        }
        notifier->setEnabled(on);
    };
    follow(watch.read, QSocketNotifier::Read, readable);
    follow(watch.write, QSocketNotifier::Write, writable);
}

void DnsQuery::process(int readFd, int writeFd)
{
    if (!channel_)
        return;
    ares_process_fd(channel_->handle.get(), readFd, writeFd);
    armTimer();
}

void DnsQuery::armTimer()
{
    if (!channel_) {
        timer_.stop();
        return;
    }
    timeval buffer{};
    const timeval* left = ares_timeout(channel_->handle.get(), nullptr, &buffer);
    if (!left) {
        timer_.stop();
        return;
    }
    // Rounded up, so the timer never fires just before the time-out is due.
    const long long ms = left->tv_sec * 1000LL + (left->tv_usec + 999) / 1000;
    timer_.start(int(std::min<long long>(ms, 60'000)));
}

} // namespace netaddr
