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

std::vector<std::string> resolvedAddresses(const std::string& name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM; // one entry per address, not one per socket type
    addrinfo* raw = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr)
        return {};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(raw, &freeaddrinfo);

    std::vector<std::string> out;
    for (const addrinfo* ai = list.get(); ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in))
            continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
            continue;
        if (std::find(out.begin(), out.end(), text) == out.end())
            out.emplace_back(text);
    }
    return out;
}

std::vector<std::string> machineAddresses(std::span<const InterfaceAddress> interfaces)
{
    // The host name maps to a loopback address on many systems, which tells nobody how to
    // reach this machine: loopback is listed only when there is nothing else.
    const bool others = std::any_of(interfaces.begin(), interfaces.end(),
                                    [](const InterfaceAddress& i) { return i.up && !i.loopback; });
    std::vector<std::string> out;
    for (const InterfaceAddress& i : interfaces) {
        if (!i.up || (others && i.loopback))
            continue;
        if (std::find(out.begin(), out.end(), i.address) == out.end())
            out.push_back(i.address);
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
            if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
                continue;
            const auto* sin = reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr);
            char text[INET_ADDRSTRLEN] = {};
            if (!inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text))
                continue;
            interfaces.push_back({text, (ifa->ifa_flags & IFF_UP) != 0,
                                  (ifa->ifa_flags & IFF_LOOPBACK) != 0});
        }
    }
    std::vector<std::string> out = machineAddresses(interfaces);
    return out.empty() ? resolvedAddresses(name) : out;
}

} // namespace quillomat
