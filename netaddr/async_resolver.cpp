#include "netaddr/async_resolver.h"

#include <QByteArray>
#include <QMetaObject>
#include <QString>
#include <QUrl>
#include "platform/guard.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <variant>

namespace netaddr {

namespace {

int winsockError(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME:
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
#ifdef EAI_NODATA
    case EAI_NODATA:
        return WSANO_DATA;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
        return WSANO_DATA;
#endif
    default: // EAI_FAIL, EAI_MEMORY, EAI_SYSTEM and anything newer
        return WSANO_RECOVERY;
    }
}

int winsockReverseError(int gaiError)
{
    switch (gaiError) {
    case EAI_NONAME: // NI_NAMEREQD and no name for the address
        return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
        return WSATRY_AGAIN;
    default:
        return WSANO_RECOVERY;
    }
}

bool isAscii(const std::string& s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

} // namespace

std::string ResolverErrorText(int error)
{
    switch (error) {
    case WSAHOST_NOT_FOUND:
        return "no such name";
    case WSATRY_AGAIN:
        return "the name server didn't answer";
    case WSANO_RECOVERY:
        return "the name server failed";
    case WSANO_DATA:
        return "no address of this family";
    case RESOLVER_BAD_IPV6:
        return LiteralErrorText(LiteralError::BadIPv6);
    case RESOLVER_NO_SUCH_ZONE:
        return LiteralErrorText(LiteralError::NoSuchZone);
    default:
        return {};
    }
}

std::string ResolverErrorSuffix(int error)
{
    const std::string why = ResolverErrorText(error);
    return why.empty() ? why : " (" + why + ")";
}

// The conversion is done here rather than by the C library's own option for it, which reads
// the name in the encoding of the process's locale: the program's texts are UTF-8 whatever
// the locale says.
std::string NameForLookup(const std::string& name)
{
    if (isAscii(name))
        return name;
    const QString unicode = QString::fromUtf8(name.data(), qsizetype(name.size()));
    if (unicode.toUtf8() != QByteArray(name.data(), qsizetype(name.size())))
        return {}; // not UTF-8
    return QUrl::toAce(unicode).toStdString();
}

std::string NameForDisplay(const std::string& name)
{
    bool encoded = false;
    std::size_t label = 0;
    while (label <= name.size() && !encoded) {
        if (name.size() - label >= 4 && (name[label] == 'x' || name[label] == 'X')
            && (name[label + 1] == 'n' || name[label + 1] == 'N') && name[label + 2] == '-' && name[label + 3] == '-')
            encoded = true;
        const std::size_t dot = name.find('.', label);
        if (dot == std::string::npos)
            break;
        label = dot + 1;
    }
    if (!encoded)
        return name;
    const QString unicode = QUrl::fromAce(QByteArray(name.data(), qsizetype(name.size())), QUrl::IgnoreIDNWhitelist);
    return unicode.isEmpty() ? name : unicode.toStdString();
}

ReverseResult reverseLookup(std::uint32_t address)
{
    return reverseLookup(IpAddress::fromV4(address));
}

ReverseResult reverseLookup(const IpAddress& address)
{
    ReverseResult result;
    sockaddr_storage storage{};
    const socklen_t length = address.toSockaddr(storage);
    char host[NI_MAXHOST];
    const int rc = getnameinfo(reinterpret_cast<const sockaddr*>(&storage), length, host, sizeof host, nullptr, 0,
                               NI_NAMEREQD);
    if (rc != 0)
        result.error = winsockReverseError(rc);
    else
        result.name = NameForDisplay(host);
    return result;
}

LookupResult lookup(const std::string& name)
{
    LookupResult result;
    // A name with an embedded zero would be looked up cut short; no host has such a name.
    if (name.find('\0') != std::string::npos) {
        result.error = WSAHOST_NOT_FOUND;
        return result;
    }
    const ParsedLiteral literal = ParseLiteral(name);
    if (literal.address) {
        // The resolver would give a numeric text back as its own canonical name; an IPv6 one
        // is named by its usual form rather than with the brackets it may have been typed in.
        result.all.push_back(*literal.address);
        if (literal.address->isV4())
            result.addresses.push_back(literal.address->v4());
        result.officialName = literal.address->isV4() ? name : literal.address->text();
        return result;
    }
    if (literal.error == LiteralError::BadIPv6) {
        result.error = RESOLVER_BAD_IPV6;
        return result;
    }
    if (literal.error == LiteralError::NoSuchZone) {
        result.error = RESOLVER_NO_SUCH_ZONE;
        return result;
    }
    const std::string asked = NameForLookup(name);
    if (asked.empty() && !name.empty()) {
        result.error = WSAHOST_NOT_FOUND;
        return result;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one entry per address instead of one per socket type
    hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(asked.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        result.error = winsockError(rc);
        return result;
    }
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, &freeaddrinfo);
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (result.officialName.empty() && ai->ai_canonname)
            result.officialName = NameForDisplay(ai->ai_canonname);
        const auto address = IpAddress::fromSockaddr(ai->ai_addr, ai->ai_addrlen);
        if (!address)
            continue;
        if (address->isV4())
            result.addresses.push_back(address->v4());
        if (std::find(result.all.begin(), result.all.end(), *address) == result.all.end())
            result.all.push_back(*address);
    }
    if (result.all.empty())
        result.error = WSANO_DATA;
    return result;
}

std::optional<IpAddress> PreferredAddress(const LookupResult& result, bool preferIPv6)
{
    const Family wanted = preferIPv6 ? Family::V6 : Family::V4;
    for (const IpAddress& a : result.all)
        if (a.family() == wanted)
            return a;
    if (!result.all.empty())
        return result.all.front();
    return std::nullopt;
}

// What the workers share with their resolver: its queue, and the resolver itself while it
// lives. A worker holds this block, not the resolver, so one still inside getaddrinfo when
// the resolver is destroyed finds the owner gone and the queue empty, and ends. Workers are
// detached: neither the destructor nor the process's exit waits for one.
struct AsyncResolverShared {
    using Job = std::function<void(AsyncResolverShared&, AsyncResolver::Handle)>;
    std::mutex mutex;
    std::condition_variable work; // a job queued, or the owner gone
    AsyncResolver* owner = nullptr;
    // Keyed by handle, which only grows: the first entry is the oldest lookup.
    std::map<AsyncResolver::Handle, Job> queue;
    int threads = 0; // started and not yet ended
    int busy = 0;    // of those, inside a job
};

namespace {

// A worker: takes the oldest queued job while there is one, waits for the next a while, and
// ends when none came or the resolver is gone (which empties the queue).
void serve(const std::shared_ptr<AsyncResolverShared>& shared)
{
    std::unique_lock lock(shared->mutex);
    const auto ready = [&] { return !shared->queue.empty() || !shared->owner; };
    while (shared->work.wait_for(lock, std::chrono::milliseconds(AsyncResolver::IdleThreadMs), ready)
           && !shared->queue.empty()) {
        auto job = shared->queue.extract(shared->queue.begin());
        ++shared->busy;
        lock.unlock();
        job.mapped()(*shared, job.key());
        job = {}; // the job's own data is freed outside the lock
        lock.lock();
        --shared->busy;
    }
    --shared->threads;
}

} // namespace

struct AsyncResolver::Private {
    std::shared_ptr<AsyncResolverShared> shared = std::make_shared<AsyncResolverShared>();
    std::unordered_map<Handle, std::variant<Callback, ReverseCallback>> pending;
    Handle next = 1;
};

AsyncResolver::AsyncResolver(QObject* parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    d->shared->owner = this;
}

AsyncResolver::~AsyncResolver()
{
    // Queued lookups never start; running ones find no owner and drop their result; results
    // already posted to this object are discarded by Qt together with it. The jobs are freed
    // outside the lock.
    std::map<Handle, AsyncResolverShared::Job> queued;
    {
        std::lock_guard lock(d->shared->mutex);
        d->shared->owner = nullptr;
        queued.swap(d->shared->queue);
    }
    d->shared->work.notify_all(); // idle workers end now
}

template <class Result, class Work>
AsyncResolver::Handle AsyncResolver::run(Work work, std::function<void(Handle, const Result&)> cb)
{
    const Handle handle = d->next++;
    AsyncResolverShared::Job job = [work = std::move(work)](AsyncResolverShared& shared, Handle h) {
        Result result;
        try {
            result = work();
        } catch (const std::exception&) {
            result = Result{}; // out of memory inside the lookup: a failure, not a lost answer
            result.error = WSANO_RECOVERY;
        }
        std::lock_guard lock(shared.mutex);
        if (AsyncResolver* owner = shared.owner)
            QMetaObject::invokeMethod(
                owner, [owner, h, result = std::move(result)] { owner->deliver<Result>(h, result); },
                Qt::QueuedConnection);
    };
    AsyncResolverShared& shared = *d->shared;
    {
        std::lock_guard lock(shared.mutex);
        shared.queue.emplace(handle, std::move(job));
        shared.work.notify_one();
        // A thread more only while the free ones can't take every queued job.
        if (shared.threads < MaxThreads && std::size_t(shared.threads - shared.busy) < shared.queue.size()) {
            try {
                std::thread(serve, d->shared).detach();
                ++shared.threads;
            } catch (const std::system_error&) {
                if (shared.threads == 0) { // no thread would ever take it
                    shared.queue.erase(handle);
                    return 0;
                }
            }
        }
    }
    d->pending.emplace(std::piecewise_construct, std::forward_as_tuple(handle),
                       std::forward_as_tuple(std::in_place_type<std::function<void(Handle, const Result&)>>,
                                             std::move(cb)));
    return handle;
}

AsyncResolver::Handle AsyncResolver::start(const std::string& name, Callback cb)
{
    return run<LookupResult>([name] { return lookup(name); }, std::move(cb));
}

AsyncResolver::Handle AsyncResolver::reverse(std::uint32_t address, ReverseCallback cb)
{
    return run<ReverseResult>([address] { return reverseLookup(address); }, std::move(cb));
}

AsyncResolver::Handle AsyncResolver::reverse(const IpAddress& address, ReverseCallback cb)
{
    return run<ReverseResult>([address] { return reverseLookup(address); }, std::move(cb));
}

template <class Result>
void AsyncResolver::deliver(Handle handle, const Result& result)
{
    using Cb = std::function<void(Handle, const Result&)>;
    const auto it = d->pending.find(handle);
    if (it == d->pending.end())
        return; // cancelled or replaced meanwhile
    Cb* cb = std::get_if<Cb>(&it->second);
    if (!cb)
        return; // a handle is never reused, so this can't be another kind's result
    Cb call = std::move(*cb);
    d->pending.erase(it);
    if (call)
        platform::guarded([&] { call(handle, result); });
}

bool AsyncResolver::cancel(Handle handle)
{
    if (d->pending.erase(handle) == 0)
        return false;
    AsyncResolverShared::Job job; // freed outside the lock
    std::lock_guard lock(d->shared->mutex);
    if (auto node = d->shared->queue.extract(handle))
        job = std::move(node.mapped());
    return true;
}

bool AsyncResolver::pending(Handle handle) const
{
    return d->pending.count(handle) > 0;
}

std::size_t AsyncResolver::queued() const
{
    std::lock_guard lock(d->shared->mutex);
    return d->shared->queue.size();
}

} // namespace netaddr
