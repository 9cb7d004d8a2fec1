#include "netaddr/scan_range.h"

#include "netaddr/ip_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

namespace netaddr {

namespace {

struct Refused {
    std::string why;
};

bool isSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' || c == '\f' || c == '\v';
}

// A host name as the resolver would take it: labels of letters, digits, '-' and '_', dots
// between, at most 253 characters.
bool isHostName(std::string_view s)
{
    if (s.empty() || s.size() > 253 || s.front() == '.' || s.front() == '-')
        return false;
    std::size_t label = 0;
    for (const char c : s) {
        if (c == '.') {
            if (label == 0)
                return false;
            label = 0;
            continue;
        }
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok || ++label > 63)
            return false;
    }
    return true;
}

// An address literal, strictly: dotted quads for IPv4 (no "10.1" shorthand, which in a range
// is more likely a typing slip than meant), any IPv6 text the literal parser takes.
std::optional<IpAddress> strictAddress(std::string_view s)
{
    if (s.find(':') == std::string_view::npos) {
        in_addr a{};
        const std::string z(s);
        if (std::count(s.begin(), s.end(), '.') != 3 || inet_pton(AF_INET, z.c_str(), &a) != 1)
            return std::nullopt;
        return IpAddress::fromV4(a.s_addr);
    }
    return ParseAddress(s);
}

std::string quoted(std::string_view s)
{
    return "'" + std::string(s) + "'";
}

std::string withThousands(unsigned long long n)
{
    std::string digits = std::to_string(n);
    for (int at = int(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(std::size_t(at), ",");
    return digits;
}

std::string tooMany(std::string_view part, unsigned long long count, bool atLeast = false)
{
    return quoted(part) + " holds " + (atLeast ? "more than " : "") + withThousands(count) +
           " addresses; a scan takes at most " + withThousands(MaxScanAddresses);
}

// The 128-bit value of an IPv6 address as two halves, and back.
struct U128 {
    std::uint64_t hi = 0, lo = 0;
    friend auto operator<=>(const U128&, const U128&) = default;
};
U128 toU128(const IpAddress& a)
{
    U128 v;
    for (int i = 0; i < 8; ++i) {
        v.hi = (v.hi << 8) | a.bytes()[std::size_t(i)];
        v.lo = (v.lo << 8) | a.bytes()[std::size_t(i + 8)];
    }
    return v;
}
IpAddress fromU128(U128 v, std::uint32_t scope)
{
    std::array<std::uint8_t, 16> b{};
    for (int i = 7; i >= 0; --i) {
        b[std::size_t(i)] = std::uint8_t(v.hi & 0xFF);
        b[std::size_t(i + 8)] = std::uint8_t(v.lo & 0xFF);
        v.hi >>= 8;
        v.lo >>= 8;
    }
    return IpAddress::fromV6(b, scope);
}

class Collector {
public:
    void add(std::string text)
    {
        if (seen_.insert(text).second)
            hosts.push_back(std::move(text));
    }
    // Room for count more hosts (duplicates counted as new, so a check never passes late).
    void reserveFor(std::string_view part, unsigned long long count, bool atLeast = false)
    {
        if (count > MaxScanAddresses)
            throw Refused{tooMany(part, count, atLeast)};
        if (hosts.size() + count > MaxScanAddresses)
            throw Refused{"the ranges hold more than " + withThousands(MaxScanAddresses) +
                          " addresses in all, the most a scan takes"};
    }
    // Every address from first to last, both included, of one family.
    void addSpan(std::string_view part, const IpAddress& first, const IpAddress& last)
    {
        if (first.isV4()) {
            const std::uint32_t a = ntohl(first.v4()), b = ntohl(last.v4());
            reserveFor(part, std::uint64_t(b) - a + 1);
            for (std::uint64_t x = a; x <= b; ++x)
                add(IpAddress::fromV4(htonl(std::uint32_t(x))).text());
            return;
        }
        const U128 a = toU128(first), b = toU128(last);
        // The distance in 128 bits: the halves differ by at most one carry for a span that fits.
        const std::uint64_t distance = b.lo - a.lo; // modulo 2^64, right when the carry is one
        if (b.hi - a.hi > 1 || (b.hi != a.hi && b.lo >= a.lo) || distance >= MaxScanAddresses)
            throw Refused{tooMany(part, MaxScanAddresses, true)};
        reserveFor(part, distance + 1);
        U128 x = a;
        for (std::uint64_t i = 0; i <= distance; ++i) {
            add(fromU128(x, first.scope()).text());
            if (++x.lo == 0)
                ++x.hi;
        }
    }
    std::vector<std::string> hosts;

private:
    std::set<std::string> seen_;
};

void addPrefix(Collector& out, std::string_view part, std::size_t slash)
{
    const std::string_view base = part.substr(0, slash), lengthText = part.substr(slash + 1);
    const auto address = strictAddress(base);
    if (!address)
        throw Refused{quoted(part) + " is not a range: " + quoted(base) + " is no address"};
    const int bits = address->isV4() ? 32 : 128;
    int length = -1;
    const auto [end, ec] = std::from_chars(lengthText.data(), lengthText.data() + lengthText.size(), length);
    if (lengthText.empty() || ec != std::errc() || end != lengthText.data() + lengthText.size() || length < 0 ||
        length > bits)
        throw Refused{quoted(part) + " is not a range: the prefix length of an " +
                      (address->isV4() ? "IPv4 prefix is 0 to 32" : "IPv6 prefix is 0 to 128")};
    const int hostBits = bits - length;
    if (address->isV4()) {
        const std::uint32_t mask = hostBits == 32 ? 0 : ~std::uint32_t(0) << hostBits;
        const std::uint32_t network = ntohl(address->v4()) & mask;
        const std::uint64_t size = std::uint64_t(1) << hostBits;
        // Network and broadcast address are no hosts, except in a /31 (a point-to-point link's
        // two ends) and a /32.
        const std::uint64_t skip = hostBits >= 2 ? 1 : 0;
        out.reserveFor(part, size - 2 * skip);
        out.addSpan(part, IpAddress::fromV4(htonl(std::uint32_t(network + skip))),
                    IpAddress::fromV4(htonl(std::uint32_t(network + size - 1 - skip))));
        return;
    }
    if (hostBits > 16)
        throw Refused{tooMany(part, MaxScanAddresses, true)};
    U128 first = toU128(*address);
    const std::uint64_t size = std::uint64_t(1) << hostBits;
    first.lo &= ~(size - 1);
    out.addSpan(part, fromU128(first, address->scope()), fromU128({first.hi, first.lo + size - 1}, address->scope()));
}

void addSpan(Collector& out, std::string_view part, std::size_t dash)
{
    const std::string_view fromText = part.substr(0, dash), toText = part.substr(dash + 1);
    const auto from = strictAddress(fromText), to = strictAddress(toText);
    if (!from || !to)
        throw Refused{quoted(part) + " is not a range: " + quoted(!from ? fromText : toText) + " is no address"};
    if (from->family() != to->family())
        throw Refused{quoted(part) + " mixes IPv4 and IPv6"};
    const bool backwards = from->isV4() ? ntohl(from->v4()) > ntohl(to->v4()) : toU128(*from) > toU128(*to);
    if (backwards)
        throw Refused{quoted(part) + " is backwards: it ends before it starts"};
    out.addSpan(part, *from, *to);
}

void addPart(Collector& out, std::string_view part)
{
    if (const std::size_t slash = part.find('/'); slash != std::string_view::npos)
        return addPrefix(out, part, slash);
    if (const auto address = strictAddress(part)) {
        out.reserveFor(part, 1);
        return out.add(address->text());
    }
    // A dash between two addresses is a span; a name may hold dashes too, so a part with one
    // is a span only where its first half is an address.
    if (const std::size_t dash = part.find('-'); dash != std::string_view::npos && strictAddress(part.substr(0, dash)))
        return addSpan(out, part, dash);
    if (part.find(':') == std::string_view::npos && isHostName(part) &&
        !std::all_of(part.begin(), part.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; })) {
        out.reserveFor(part, 1);
        return out.add(std::string(part));
    }
    throw Refused{quoted(part) + " is neither an address, a name, a prefix (10.1.2.0/24) nor a span (10.1.2.1-10.1.2.50)"};
}

} // namespace

ScanRange ParseScanRange(std::string_view text)
{
    ScanRange range;
    Collector out;
    try {
        std::size_t at = 0;
        while (at < text.size()) {
            while (at < text.size() && isSeparator(text[at]))
                ++at;
            std::size_t end = at;
            while (end < text.size() && !isSeparator(text[end]))
                ++end;
            if (end > at)
                addPart(out, text.substr(at, end - at));
            at = end;
        }
    } catch (const Refused& r) {
        range.error = r.why;
        return range;
    }
    if (out.hosts.empty())
        range.error = "no address given: a prefix (10.1.2.0/24), a span (10.1.2.1-10.1.2.50) or names and addresses";
    else
        range.hosts = std::move(out.hosts);
    return range;
}

} // namespace netaddr
