#include "netaddr/dns_records.h"

#include "netaddr/async_resolver.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace netaddr {

namespace {

struct TypeName {
    RecordType type;
    std::string_view text;
};
// The pick-list's order.
constexpr std::array<TypeName, 10> Types{{
    {RecordType::A, "A"},
    {RecordType::AAAA, "AAAA"},
    {RecordType::MX, "MX"},
    {RecordType::NS, "NS"},
    {RecordType::TXT, "TXT"},
    {RecordType::SOA, "SOA"},
    {RecordType::CNAME, "CNAME"},
    {RecordType::SRV, "SRV"},
    {RecordType::PTR, "PTR"},
    {RecordType::CAA, "CAA"},
}};

// A name as dig shows it: fully qualified, the root as ".".
std::string qualified(std::string name)
{
    if (name.empty() || name == ".")
        return ".";
    if (name.back() != '.' || (name.size() >= 2 && name[name.size() - 2] == '\\'))
        name += '.';
    return name;
}

// A character-string as a quoted text: quote and backslash escaped, bytes that aren't
// printable ASCII as \DDD (dig's form).
std::string quoted(std::span<const std::uint8_t> bytes)
{
    std::string out = "\"";
    for (const std::uint8_t b : bytes) {
        if (b == '"' || b == '\\') {
            out += '\\';
            out += char(b);
        } else if (b < 0x20 || b >= 0x7f) {
            char code[5];
            std::snprintf(code, sizeof code, "\\%03u", unsigned(b));
            out += code;
        } else {
            out += char(b);
        }
    }
    return out + '"';
}

// RFC 3597's form for data we can't show otherwise.
std::string unknownData(std::span<const std::uint8_t> rdata)
{
    std::string out = "\\# " + std::to_string(rdata.size());
    if (!rdata.empty())
        out += ' ';
    for (const std::uint8_t b : rdata) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", unsigned(b));
        out += hex;
    }
    return out;
}

class RdataReader {
public:
    RdataReader(const ns_msg& msg, const ns_rr& rr)
        : msg_(msg), at_(ns_rr_rdata(rr)), end_(ns_rr_rdata(rr) + ns_rr_rdlen(rr))
    {
    }
    bool u16(unsigned& v)
    {
        if (end_ - at_ < 2)
            return false;
        v = ns_get16(at_);
        at_ += 2;
        return true;
    }
    bool u32(unsigned long& v)
    {
        if (end_ - at_ < 4)
            return false;
        v = ns_get32(at_);
        at_ += 4;
        return true;
    }
    // A name in the data, maybe compressed against the whole message.
    bool name(std::string& out)
    {
        char text[NS_MAXDNAME];
        const int used = ns_name_uncompress(ns_msg_base(msg_), ns_msg_end(msg_), at_, text, sizeof text);
        if (used < 0 || used > end_ - at_)
            return false;
        at_ += used;
        out = qualified(text);
        return true;
    }
    // One length-prefixed character-string.
    bool string(std::span<const std::uint8_t>& out)
    {
        if (at_ >= end_ || *at_ >= end_ - at_)
            return false;
        const std::size_t length = *at_;
        out = {at_ + 1, length};
        at_ += 1 + length;
        return true;
    }
    std::span<const std::uint8_t> rest()
    {
        std::span<const std::uint8_t> r(at_, std::size_t(end_ - at_));
        at_ = end_;
        return r;
    }
    bool done() const { return at_ == end_; }

private:
    const ns_msg& msg_;
    const std::uint8_t* at_;
    const std::uint8_t* end_;
};

// The data of a record in presentation form; nullopt when it doesn't hold what its type says.
std::optional<std::string> presentation(const ns_msg& msg, const ns_rr& rr)
{
    RdataReader r(msg, rr);
    const std::uint16_t type = ns_rr_type(rr);
    std::string out;
    switch (type) {
    case ns_t_a:
    case ns_t_aaaa: {
        const auto bytes = r.rest();
        const int family = type == ns_t_a ? AF_INET : AF_INET6;
        if (bytes.size() != (type == ns_t_a ? 4u : 16u))
            return std::nullopt;
        char text[INET6_ADDRSTRLEN];
        if (!inet_ntop(family, bytes.data(), text, sizeof text))
            return std::nullopt;
        return std::string(text);
    }
    case ns_t_ns:
    case ns_t_cname:
    case ns_t_ptr:
        if (!r.name(out) || !r.done())
            return std::nullopt;
        return out;
    case ns_t_mx: {
        unsigned preference = 0;
        std::string host;
        if (!r.u16(preference) || !r.name(host) || !r.done())
            return std::nullopt;
        return std::to_string(preference) + ' ' + host;
    }
    case ns_t_srv: {
        unsigned priority = 0, weight = 0, port = 0;
        std::string target;
        if (!r.u16(priority) || !r.u16(weight) || !r.u16(port) || !r.name(target) || !r.done())
            return std::nullopt;
        return std::to_string(priority) + ' ' + std::to_string(weight) + ' ' + std::to_string(port) + ' ' + target;
    }
    case ns_t_soa: {
        std::string mname, rname;
        std::array<unsigned long, 5> numbers{};
        if (!r.name(mname) || !r.name(rname))
            return std::nullopt;
        for (unsigned long& n : numbers)
            if (!r.u32(n))
                return std::nullopt;
        if (!r.done())
            return std::nullopt;
        out = mname + ' ' + rname;
        for (const unsigned long n : numbers)
            out += ' ' + std::to_string(n);
        return out;
    }
    case ns_t_txt: {
        std::span<const std::uint8_t> s;
        while (!r.done()) {
            if (!r.string(s))
                return std::nullopt;
            if (!out.empty())
                out += ' ';
            out += quoted(s);
        }
        return out.empty() ? std::nullopt : std::optional(out);
    }
    case 257: { // CAA: flags, tag, value (RFC 8659)
        std::span<const std::uint8_t> tag;
        const auto all = r.rest();
        if (all.size() < 2 || all[1] == 0 || all[1] > all.size() - 2)
            return std::nullopt;
        tag = all.subspan(2, all[1]);
        out = std::to_string(unsigned(all[0])) + ' ';
        for (const std::uint8_t c : tag) {
            if (!std::isalnum(c))
                return std::nullopt;
            out += char(c);
        }
        return out + ' ' + quoted(all.subspan(2 + tag.size()));
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<RecordType> RecordTypeFromText(std::string_view text)
{
    for (const TypeName& t : Types)
        if (text.size() == t.text.size()
            && std::equal(text.begin(), text.end(), t.text.begin(),
                          [](char a, char b) { return std::toupper(static_cast<unsigned char>(a)) == b; }))
            return t.type;
    return std::nullopt;
}

std::string RecordTypeText(std::uint16_t type)
{
    for (const TypeName& t : Types)
        if (std::uint16_t(t.type) == type)
            return std::string(t.text);
    // A few more that an answer to our queries can hold.
    switch (type) {
    case ns_t_dname:
        return "DNAME";
    case ns_t_rrsig:
        return "RRSIG";
    case ns_t_opt:
        return "OPT";
    default:
        return "TYPE" + std::to_string(type);
    }
}

const std::vector<RecordType>& OfferedRecordTypes()
{
    static const std::vector<RecordType> offered = [] {
        std::vector<RecordType> v;
        for (const TypeName& t : Types)
            v.push_back(t.type);
        return v;
    }();
    return offered;
}

std::string ReverseName(const IpAddress& address)
{
    const auto& b = address.bytes();
    std::string out;
    if (address.isV4()) {
        for (int i = 3; i >= 0; --i)
            out += std::to_string(unsigned(b[std::size_t(i)])) + '.';
        return out + "in-addr.arpa";
    }
    static constexpr char hex[] = "0123456789abcdef";
    for (int i = 15; i >= 0; --i) {
        out += hex[b[std::size_t(i)] & 0xf];
        out += '.';
        out += hex[b[std::size_t(i)] >> 4];
        out += '.';
    }
    return out + "ip6.arpa";
}

std::string QueryName(std::string_view text, RecordType type)
{
    if (text.empty() || text.find('\0') != std::string_view::npos)
        return {};
    if (type == RecordType::PTR)
        if (const auto address = ParseAddress(text))
            return ReverseName(*address);
    return NameForLookup(std::string(text));
}

std::optional<ResolverTiming> SystemResolverTiming()
{
    struct __res_state state {};
    if (res_ninit(&state) != 0)
        return std::nullopt;
    ResolverTiming timing{std::clamp(state.retrans, 1, 30) * 1000, std::clamp(state.retry, 1, 5)};
    res_nclose(&state);
    return timing;
}

std::string DnsRecord::line() const
{
    return name + ' ' + std::to_string(ttl) + " IN " + typeText + ' ' + data;
}

DnsReply ParseReply(std::span<const std::uint8_t> message)
{
    DnsReply reply;
    ns_msg msg;
    if (ns_initparse(message.data(), int(message.size()), &msg) < 0) {
        reply.error = "the answer is no DNS message";
        return reply;
    }
    reply.rcode = ns_msg_getflag(msg, ns_f_rcode);
    static constexpr std::array<std::string_view, 11> rcodes{"NOERROR", "FORMERR", "SERVFAIL", "NXDOMAIN",
                                                             "NOTIMP", "REFUSED", "YXDOMAIN", "YXRRSET",
                                                             "NXRRSET", "NOTAUTH", "NOTZONE"};
    reply.status = reply.rcode >= 0 && reply.rcode < int(rcodes.size()) ? std::string(rcodes[std::size_t(reply.rcode)])
                                                                          : "RCODE" + std::to_string(reply.rcode);
    static constexpr std::array<std::pair<ns_flag, std::string_view>, 7> flags{{
        {ns_f_qr, "qr"}, {ns_f_aa, "aa"}, {ns_f_tc, "tc"}, {ns_f_rd, "rd"},
        {ns_f_ra, "ra"}, {ns_f_ad, "ad"}, {ns_f_cd, "cd"},
    }};
    for (const auto& [flag, text] : flags) {
        if (ns_msg_getflag(msg, flag)) {
            if (!reply.flags.empty())
                reply.flags += ' ';
            reply.flags += text;
        }
    }
    reply.truncated = ns_msg_getflag(msg, ns_f_tc) != 0;
    const int count = ns_msg_count(msg, ns_s_an);
    for (int i = 0; i < count; ++i) {
        ns_rr rr;
        if (ns_parserr(&msg, ns_s_an, i, &rr) < 0) {
            reply.error = "record " + std::to_string(i + 1) + " of the answer is damaged";
            return reply;
        }
        DnsRecord record;
        record.name = qualified(ns_rr_name(rr));
        record.ttl = ns_rr_ttl(rr);
        record.type = ns_rr_type(rr);
        record.typeText = RecordTypeText(record.type);
        const auto data = presentation(msg, rr);
        record.data = data ? *data : unknownData({ns_rr_rdata(rr), std::size_t(ns_rr_rdlen(rr))});
        reply.answers.push_back(std::move(record));
    }
    reply.valid = true;
    return reply;
}

} // namespace netaddr
