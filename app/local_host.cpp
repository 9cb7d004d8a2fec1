#include "app/local_host.h"

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillomat {

std::optional<std::string> localHostName()
{
    char buffer[64] = {};
    if (gethostname(buffer, sizeof buffer) != 0)
        return std::nullopt;
    // POSIX leaves a truncated name unterminated; such a name is no name.
    if (std::find(std::begin(buffer), std::end(buffer), '\0') == std::end(buffer))
        return std::nullopt;
    return std::string(buffer);
}

namespace {
// The text of an address of either family; an IPv6 link-local one with the zone it needs to
// be reached by. Nothing for other families.
std::optional<std::string> addressText(const sockaddr* sa, std::size_t length, const char* interfaceName)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (sa->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(sa);
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            return std::nullopt;
        return std::string(text);
    }
    if (sa->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (!inet_ntop(AF_INET6, &sin6->sin6_addr, text, sizeof text))
            return std::nullopt;
        std::string out(text);
        if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr)) {
            char zone[IF_NAMESIZE] = {};
            if (interfaceName)
                out += std::string("%") + interfaceName;
            else if (sin6->sin6_scope_id != 0 && if_indextoname(sin6->sin6_scope_id, zone))
                out += std::string("%") + zone;
        }
        return out;
    }
    return std::nullopt;
}
} // namespace

std::vector<std::string> resolvedAddresses(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type
    addrinfo* raw = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr)
        return {};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(raw, &freeaddrinfo);

    std::vector<std::string> v4;
    std::vector<std::string> v6;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        const auto text = addressText(ai->ai_addr, ai->ai_addrlen, nullptr);
        if (!text)
            continue;
        auto& out = ai->ai_family == AF_INET ? v4 : v6;
        if (std::find(out.begin(), out.end(), *text) == out.end())
            out.push_back(*text);
    }
    v4.insert(v4.end(), v6.begin(), v6.end());
    return v4;
}

std::vector<std::string> machineAddresses(std::span<const InterfaceAddress> interfaces)
{
    std::vector<std::string> out;
    for (const bool v6 : {false, true}) {
        // The host name maps to a loopback address on many systems, which tells nobody how
        // to reach this machine: loopback is listed only when there is nothing else.
        const bool others = std::any_of(interfaces.begin(), interfaces.end(), [v6](const InterfaceAddress& i) {
            return i.v6 == v6 && i.up && !i.loopback;
        });
        for (const InterfaceAddress& i : interfaces) {
            if (i.v6 != v6 || !i.up || (others && i.loopback))
                continue;
            if (std::find(out.begin(), out.end(), i.address) == out.end())
                out.push_back(i.address);
        }
    }
    return out;
}

std::vector<std::string> localHostAddresses(const std::string& name)
{
    ifaddrs* raw = nullptr;
    std::vector<InterfaceAddress> interfaces;
    if (getifaddrs(&raw) == 0) {
        std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
        for (const ifaddrs* ifa = list.get(); ifa; ifa = ifa->ifa_next) {
            if (!ifa->ifa_addr)
                continue;
            const int family = ifa->ifa_addr->sa_family;
            const std::size_t length = family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
            const auto text = addressText(ifa->ifa_addr, length, ifa->ifa_name);
            if (!text)
                continue;
            interfaces.push_back({*text, (ifa->ifa_flags & IFF_UP) != 0, (ifa->ifa_flags & IFF_LOOPBACK) != 0,
                                  family == AF_INET6});
        }
    }
    std::vector<std::string> out = machineAddresses(interfaces);
    return out.empty() ? resolvedAddresses(name) : out;
}

} // namespace quillomat
