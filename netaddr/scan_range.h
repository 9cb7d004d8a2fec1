#pragma once
// What a scan of a range covers, from the text a user types: a prefix ("10.1.2.0/24", an IPv6
// prefix of at most 65,536 addresses), a span ("10.1.2.1-10.1.2.50"), or a list of names and
// addresses (and of prefixes and spans) separated by blanks, commas or lines.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace netaddr {

// The most addresses one scan takes.
inline constexpr std::size_t MaxScanAddresses = 65536;

struct ScanRange {
    // Each host once, in the order given: the canonical text of an address, or a name as typed.
    std::vector<std::string> hosts;
    // Why the text is no range (then hosts is empty): a sentence naming the faulty part.
    std::string error;
    bool ok() const { return error.empty(); }
};

// An IPv4 prefix leaves out its network and broadcast addresses (except /31 and /32, whose
// addresses are all hosts). Refused: an empty text, a part that is neither an address, a
// name, a prefix nor a span, a span that ends before it starts or mixes IPv4 and IPv6, and
// more than MaxScanAddresses hosts in all. Never allocates for more than that.
ScanRange ParseScanRange(std::string_view text);

} // namespace netaddr
