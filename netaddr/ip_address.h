#pragma once
// An address of either family (IPv4 or IPv6), its text and its socket address. IPv6
// addresses keep their zone (the interface of a link-local address) as an index.
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace netaddr {

enum class Family : std::uint8_t { V4, V6 };

class IpAddress {
public:
    IpAddress() = default; // 0.0.0.0

    static IpAddress fromV4(std::uint32_t networkOrder);
    static IpAddress fromV6(std::span<const std::uint8_t, 16> bytes, std::uint32_t scope = 0);
    // The address of a sockaddr_in or sockaddr_in6 (the port is dropped); nullopt for any
    // other family or a length too short for it.
    static std::optional<IpAddress> fromSockaddr(const sockaddr* address, socklen_t length);

    Family family() const { return family_; }
    bool isV4() const { return family_ == Family::V4; }
    bool isV6() const { return family_ == Family::V6; }
    // IPv4 in network byte order; 0 for an IPv6 address.
    std::uint32_t v4() const;
    // The 16 bytes of an IPv6 address (an IPv4 address: its first four bytes, the rest 0).
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    std::uint32_t scope() const { return scope_; } // IPv6 zone index, 0 for none

    // Fills out with the socket address for port (host byte order); returns its length.
    socklen_t toSockaddr(sockaddr_storage& out, std::uint16_t port = 0) const;

    // "10.1.2.3", the compressed "2001:db8::1", "fe80::1%eth0" (the zone by its interface's
    // name while it exists, else its number).
    std::string text() const;

    friend bool operator==(const IpAddress&, const IpAddress&) = default;
    friend auto operator<=>(const IpAddress&, const IpAddress&) = default;

private:
    Family family_ = Family::V4;
    std::array<std::uint8_t, 16> bytes_{};
    std::uint32_t scope_ = 0;
};

// Why a text is no address literal.
enum class LiteralError {
    NotALiteral, // not an address of either family: may be a name
    BadIPv6,     // bracketed, or with a colon, but not a valid IPv6 address
    NoSuchZone,  // a valid IPv6 address whose zone names no interface of this machine
};

struct ParsedLiteral {
    std::optional<IpAddress> address;
    LiteralError error = LiteralError::NotALiteral; // when address is empty
};

// An address literal as the user types it: IPv4 in any form inet_aton takes ("10.1.2.3",
// "10.1", "0x7f.1"), IPv6 with or without brackets ("::1", "[2001:db8::1]"), with a zone by
// interface name or number ("fe80::1%eth0", "fe80::1%2"). IPv4-mapped IPv6 stays IPv6.
// Anything else is NotALiteral (then possibly a host name) unless it can only have been
// meant as IPv6 (it has a colon or brackets): BadIPv6, or NoSuchZone.
ParsedLiteral ParseLiteral(std::string_view text);
// The address of a literal, or nullopt.
std::optional<IpAddress> ParseAddress(std::string_view text);

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT" (an IPv6 address without brackets is all host):
// the host part and the port, defaultPort where none is given. Nothing for an unclosed bracket, an
// empty port, or a port that is not a whole number from 1 to 65535.
struct HostPort {
    std::string_view host;
    std::uint16_t port = 0;
};
std::optional<HostPort> SplitHostPort(std::string_view text, std::uint16_t defaultPort);

// A few words for a literal that failed: "not a valid IPv6 address", "no such interface".
std::string LiteralErrorText(LiteralError error);

} // namespace netaddr
