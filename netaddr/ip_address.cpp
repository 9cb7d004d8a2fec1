#include "netaddr/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

namespace netaddr {

IpAddress IpAddress::fromV4(std::uint32_t networkOrder)
{
    IpAddress a;
    a.family_ = Family::V4;
    std::memcpy(a.bytes_.data(), &networkOrder, 4);
    return a;
}

IpAddress IpAddress::fromV6(std::span<const std::uint8_t, 16> bytes, std::uint32_t scope)
{
    IpAddress a;
    a.family_ = Family::V6;
    std::copy(bytes.begin(), bytes.end(), a.bytes_.begin());
    a.scope_ = scope;
    return a;
}

std::optional<IpAddress> IpAddress::fromSockaddr(const sockaddr* address, socklen_t length)
{
    if (!address || length < socklen_t(sizeof(sa_family_t)))
        return std::nullopt;
    if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return fromV4(in.sin_addr.s_addr);
    }
    if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        return fromV6(bytes, in6.sin6_scope_id);
    }
    return std::nullopt;
}

std::uint32_t IpAddress::v4() const
{
    if (!isV4())
        return 0;
    std::uint32_t a = 0;
    std::memcpy(&a, bytes_.data(), 4);
    return a;
}

socklen_t IpAddress::toSockaddr(sockaddr_storage& out, std::uint16_t port) const
{
    out = {};
    if (isV4()) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(port);
        in.sin_addr.s_addr = v4();
        std::memcpy(&out, &in, sizeof in);
        return sizeof in;
    }
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    std::memcpy(&in6.sin6_addr, bytes_.data(), 16);
    in6.sin6_scope_id = scope_;
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
}

std::string IpAddress::text() const
{
    char buf[INET6_ADDRSTRLEN] = {};
    if (isV4()) {
        in_addr in{};
        in.s_addr = v4();
        inet_ntop(AF_INET, &in, buf, sizeof buf);
        return buf;
    }
    inet_ntop(AF_INET6, bytes_.data(), buf, sizeof buf);
    std::string out = buf;
    if (scope_ != 0) {
        char name[IF_NAMESIZE] = {};
        out += '%';
        out += if_indextoname(scope_, name) ? std::string(name) : std::to_string(scope_);
    }
    return out;
}

ParsedLiteral ParseLiteral(std::string_view text)
{
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return {};
    const bool bracketed = text.front() == '[' || text.back() == ']';
    if (bracketed) {
        if (text.size() < 2 || text.front() != '[' || text.back() != ']')
            return {std::nullopt, LiteralError::BadIPv6};
        text = text.substr(1, text.size() - 2);
    }
    if (!bracketed && text.find(':') == std::string_view::npos) {
        // inet_aton stops at white space and ignores what follows; the whole text must count.
        if (std::any_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }))
            return {};
        in_addr in{};
        if (inet_aton(std::string(text).c_str(), &in) != 0)
            return {IpAddress::fromV4(in.s_addr)};
        return {};
    }
    const auto percent = text.find('%');
    const std::string address(text.substr(0, percent));
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1)
        return {std::nullopt, LiteralError::BadIPv6};
    std::uint32_t scope = 0;
    if (percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        if (zone.empty())
            return {std::nullopt, LiteralError::BadIPv6};
        std::uint32_t number = 0;
        const auto [end, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), number);
        if (ec == std::errc{} && end == zone.data() + zone.size()) {
            char name[IF_NAMESIZE] = {};
            if (number == 0 || !if_indextoname(number, name))
                return {std::nullopt, LiteralError::NoSuchZone};
            scope = number;
        } else {
            if (zone.size() >= IF_NAMESIZE)
                return {std::nullopt, LiteralError::NoSuchZone};
            scope = if_nametoindex(std::string(zone).c_str());
            if (scope == 0)
                return {std::nullopt, LiteralError::NoSuchZone};
        }
    }
    return {IpAddress::fromV6(bytes, scope)};
}

std::optional<IpAddress> ParseAddress(std::string_view text)
{
    return ParseLiteral(text).address;
}

std::string LiteralErrorText(LiteralError error)
{
    switch (error) {
    case LiteralError::BadIPv6:
        return "not a valid IPv6 address";
    case LiteralError::NoSuchZone:
        return "no such interface";
    case LiteralError::NotALiteral:
        break;
    }
    return "not an address";
}

std::optional<HostPort> SplitHostPort(std::string_view text, std::uint16_t defaultPort)
{
    std::string_view host = text;
    std::string_view port;
    bool portGiven = false;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':')
                return std::nullopt;
            port = after.substr(1);
            portGiven = true;
        }
    } else if (const std::size_t colon = text.find(':');
               colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        portGiven = true;
    }
    HostPort out{host, defaultPort};
    if (portGiven) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
            return std::nullopt;
        out.port = std::uint16_t(value);
    }
    return out;
}

} // namespace netaddr
