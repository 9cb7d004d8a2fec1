#include "netaddr/ip_misc.h"

#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>

namespace netaddr {

namespace {

std::atomic<bool> winsockReady{false};

// Runs the start-up before main and the clean-up after it, as the unit's initialisation
// and finalisation did.
struct WinsockLifetime {
    WinsockLifetime() { WinsockStartup(); }
    ~WinsockLifetime() { WinsockCleanup(); }
} winsockLifetime;

} // namespace

std::string IPToStr(std::int32_t address)
{
    const std::uint32_t host = ntohl(static_cast<std::uint32_t>(address));
    return std::to_string(host >> 24) + '.' + std::to_string((host >> 16) & 0xFF) + '.'
        + std::to_string((host >> 8) & 0xFF) + '.' + std::to_string(host & 0xFF);
}

std::int32_t LookupHostAddr(std::string_view name)
{
    if (name.empty() || name.find('\0') != std::string_view::npos)
        return -1;
    const std::string text(name);
    // Only the whole text counts as dotted ("10.1.2.3 junk" is a name, and no name resolves).
    if (const auto literal = ParseAddress(text); literal && literal->isV4() && literal->v4() != INADDR_NONE)
        return static_cast<std::int32_t>(literal->v4());

    const std::string asked = NameForLookup(text); // an international name in its ASCII form
    if (asked.empty())
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (getaddrinfo(asked.c_str(), nullptr, &hints, &list) != 0 || !list)
        return -1;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(list, &freeaddrinfo);
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr && ai->ai_addrlen >= sizeof(sockaddr_in))
            return static_cast<std::int32_t>(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr.s_addr);
    }
    return -1;
}

std::string LookupHostName(std::int32_t address)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = static_cast<in_addr_t>(address);
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&sin), sizeof sin, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD)
        == 0)
        return NameForDisplay(host);
    return IPToStr(address);
}

void WinsockStartup()
{
    // Nothing can fail here on Linux: the sockets need no start-up.
    winsockReady = true;
}

void WinsockCleanup()
{
    // Nothing to release: lookups still running on other threads end by themselves.
    winsockReady = false;
}

bool WinsockReady()
{
    return winsockReady;
}

} // namespace netaddr
