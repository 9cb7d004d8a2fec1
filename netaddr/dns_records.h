#pragma once
// DNS records by type: the types the lookup command asks for, the name a PTR query asks for,
// and a name server's answer taken apart by the C library's message routines (ns_initparse,
// ns_parserr) into lines in the form dig shows them.
#include "netaddr/ip_address.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace netaddr {

enum class RecordType : std::uint16_t {
    A = 1,
    NS = 2,
    CNAME = 5,
    SOA = 6,
    PTR = 12,
    MX = 15,
    TXT = 16,
    AAAA = 28,
    SRV = 33,
    CAA = 257,
};

// "MX" for MX, in any letter case; nullopt for a type we don't ask for.
std::optional<RecordType> RecordTypeFromText(std::string_view text);
// The mnemonic of any type number ("MX"; "TYPE65" for one without a name here, as dig).
std::string RecordTypeText(std::uint16_t type);
// The types the lookup command offers, in the order of its pick-list.
const std::vector<RecordType>& OfferedRecordTypes();

// The name a PTR query asks for: "4.3.2.1.in-addr.arpa" for 1.2.3.4, the nibbles under
// ip6.arpa for an IPv6 address.
std::string ReverseName(const IpAddress& address);

// The name asked for a record type and a typed text: an address typed for PTR becomes its
// reverse name; an international name its ASCII form. Empty when the text names nothing
// (empty, a zero byte, an unencodable name).
std::string QueryName(std::string_view text, RecordType type);

struct DnsRecord {
    std::string name; // owner, fully qualified with its final dot
    std::uint32_t ttl = 0;
    std::uint16_t type = 0;
    std::string typeText;
    std::string data; // presentation form
    // "name TTL IN TYPE data", as dig +noall +answer prints it with blanks for its tabs.
    std::string line() const;
};

struct DnsReply {
    bool valid = false;  // false: the bytes are no DNS message (why in error)
    std::string error;
    int rcode = 0;
    std::string status;  // "NOERROR", "NXDOMAIN", "SERVFAIL", "REFUSED", ...
    std::string flags;   // "qr aa rd ra", dig's order
    bool truncated = false;
    std::vector<DnsRecord> answers; // in the order of the message
};

// The system resolver's time-out for a first attempt and its attempts per server, as the C
// library reads them (resolv.conf's "options timeout: attempts:", RES_OPTIONS); nullopt when
// it can't read its configuration.
struct ResolverTiming {
    int timeoutMs = 5000;
    int attempts = 2;
};
std::optional<ResolverTiming> SystemResolverTiming();

// A name server's answer message, its answer section as records.
DnsReply ParseReply(std::span<const std::uint8_t> message);

} // namespace netaddr
