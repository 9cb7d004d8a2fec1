#pragma once
// Asynchronous name lookups of both families, forward (getaddrinfo) and reverse
// (getnameinfo): each runs on one of the resolver's few worker threads (a burst of lookups
// waits in its queue) and the result is delivered on the thread that owns the AsyncResolver,
// through that thread's event loop. Cancelling forgets the handle: a queued lookup leaves the
// queue at once, a running one's late result is dropped and never delivered.
#include <QObject>

#include "netaddr/ip_address.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace netaddr {

// Resolver errors as WinSock numbers.
enum : int {
    WSAEINTR_CANCELLED = 10004, // lookup cancelled
    WSAHOST_NOT_FOUND = 11001,  // no such name
    WSATRY_AGAIN = 11002,       // temporary failure
    WSANO_RECOVERY = 11003,     // unrecoverable failure
    WSANO_DATA = 11004,         // name exists but has no address
    // A text that can only be meant as an IPv6 address but is none: no name server is asked.
    RESOLVER_BAD_IPV6 = 11901,   // malformed IPv6 text
    RESOLVER_NO_SUCH_ZONE = 11902, // valid IPv6 address, but its zone names no interface
};

// Why a lookup failed, in a few words for a log line ("no such name"); empty for 0, a
// cancelled lookup and numbers that are not the resolver's.
std::string ResolverErrorText(int error);
// The same as " (no such name)", to follow a failure's text; empty where there is no reason.
std::string ResolverErrorSuffix(int error);

// The form of name that is asked of the name servers: a name with characters beyond ASCII
// in its ASCII-compatible encoding ("bücher.example" asks for "xn--bcher-kva.example"),
// any other text unchanged. Empty when the name can't be encoded (no host has such a name).
std::string NameForLookup(const std::string& name);
// The form of a name from the name servers that is shown: labels in the ASCII-compatible
// encoding as the characters they stand for, any other name unchanged.
std::string NameForDisplay(const std::string& name);

struct LookupResult {
    int error = 0;                        // 0 on success, else one of the numbers above
    std::vector<std::uint32_t> addresses; // the IPv4 ones of all, network byte order
    std::string officialName;             // canonical name, when the resolver gave one
    std::vector<IpAddress> all;           // every address of both families, resolver's order, no repeats
};

// The lookup the resolver runs on its workers, blocking the caller: an address literal of
// either family gives itself (its zone kept) without asking anyone; a text that can only be
// meant as IPv6 but is malformed or names no interface fails with RESOLVER_BAD_IPV6 or
// RESOLVER_NO_SUCH_ZONE; any other name goes to getaddrinfo for both families with the
// canonical name, an international name asked for in its ASCII form.
LookupResult lookup(const std::string& name);

// The address a connection to the name goes to: its first IPv4 address, or with preferIPv6
// its first IPv6 one; the first of the other family when it has none of the asked one.
// nullopt when the result holds no address.
std::optional<IpAddress> PreferredAddress(const LookupResult& result, bool preferIPv6);

struct ReverseResult {
    int error = 0;    // 0 on success, else one of the numbers above (11001: the address has no name)
    std::string name; // the address's name; empty unless error is 0
};

// The reverse lookup the resolver runs on its workers, blocking the caller: getnameinfo
// with NI_NAMEREQD, so an address without a name is an error rather than its dotted text.
// An international name comes back in its own characters. address is in network byte order.
ReverseResult reverseLookup(std::uint32_t address);
// The same for an address of either family (an IPv6 one with its zone).
ReverseResult reverseLookup(const IpAddress& address);

class AsyncResolver : public QObject {
    Q_OBJECT
public:
    using Handle = std::uint64_t; // never 0
    // Threads a resolver runs its lookups on at most. They start as lookups come, and a thread
    // ends when it has had nothing to do for IdleThreadMs (or the resolver is destroyed), so a
    // burst of lookups starts at most MaxThreads threads, not one after another.
    static constexpr int MaxThreads = 4;
    static constexpr int IdleThreadMs = 5000;
    using Callback = std::function<void(Handle, const LookupResult&)>;
    using ReverseCallback = std::function<void(Handle, const ReverseResult&)>;

    explicit AsyncResolver(QObject* parent = nullptr);
    // Forgets every pending lookup and empties the queue; never waits for a worker (one
    // blocked in getaddrinfo ends later on its own, touching nothing of this object).
    ~AsyncResolver() override;

    // Starts a lookup of name; cb runs later on this object's thread, never inside start().
    // Returns 0 when the lookup cannot be started.
    Handle start(const std::string& name, Callback cb);
    // Starts a reverse lookup of address (network byte order), with the same rules: cb runs
    // later on this object's thread; 0 when it cannot be started; cancel() forgets it.
    Handle reverse(std::uint32_t address, ReverseCallback cb);
    Handle reverse(const IpAddress& address, ReverseCallback cb);

    // Forgets a pending lookup; returns false when the handle is not pending.
    bool cancel(Handle handle);

    bool pending(Handle handle) const;
    // Lookups waiting for a thread (any thread may take one at any moment).
    std::size_t queued() const;

    // The callback runs inside platform::guarded: an exception leaving it goes to the
    // error box, like any other handler entered from the event loop.

private:
    template <class Result, class Work>
    Handle run(Work work, std::function<void(Handle, const Result&)> cb);
    template <class Result>
    void deliver(Handle handle, const Result& result);

    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace netaddr
