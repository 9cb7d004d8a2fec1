#include "app/local_host.h"

#include <algorithm>
#include <memory>

#include <arpa/inet.h>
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

std::vector<std::string> localHostAddresses(const std::string& name)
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

} // namespace quillomat
