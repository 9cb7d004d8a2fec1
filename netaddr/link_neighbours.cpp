#include "netaddr/link_neighbours.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>

namespace netaddr {

std::string MacText(const MacAddress& mac)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i)
            out += ':';
        out += hex[mac[i] >> 4];
        out += hex[mac[i] & 0xF];
    }
    return out;
}

namespace {
template <class T>
T readAt(std::span<const std::byte> bytes, std::size_t at)
{
    T value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

std::optional<Neighbour> parseNeighbour(std::span<const std::byte> body)
{
    if (body.size() < sizeof(ndmsg))
        return std::nullopt;
    const auto nd = readAt<ndmsg>(body, 0);
    if (nd.ndm_family != AF_INET && nd.ndm_family != AF_INET6)
        return std::nullopt;
    // Entries that hold no usable link-layer address.
    if (nd.ndm_state & (NUD_INCOMPLETE | NUD_FAILED | NUD_NOARP))
        return std::nullopt;
    std::optional<IpAddress> address;
    std::optional<MacAddress> mac;
    std::size_t at = NLMSG_ALIGN(sizeof(ndmsg));
    while (at + sizeof(rtattr) <= body.size()) {
        const auto attr = readAt<rtattr>(body, at);
        if (attr.rta_len < sizeof(rtattr) || at + attr.rta_len > body.size())
            break; // cut short
        const std::span<const std::byte> data = body.subspan(at + RTA_LENGTH(0), attr.rta_len - RTA_LENGTH(0));
        if (attr.rta_type == NDA_DST) {
            if (nd.ndm_family == AF_INET && data.size() == 4)
                address = IpAddress::fromV4(readAt<std::uint32_t>(data, 0));
            else if (nd.ndm_family == AF_INET6 && data.size() == 16)
                address = IpAddress::fromV6(readAt<std::array<std::uint8_t, 16>>(data, 0), 0);
        } else if (attr.rta_type == NDA_LLADDR && data.size() == 6) {
            mac = readAt<MacAddress>(data, 0);
        }
        at += RTA_ALIGN(attr.rta_len);
    }
    if (!address || !mac)
        return std::nullopt;
    return Neighbour{*address, *mac};
}
} // namespace

std::vector<Neighbour> ParseNeighbourMessages(std::span<const std::byte> bytes)
{
    std::vector<Neighbour> out;
    std::size_t at = 0;
    while (at + sizeof(nlmsghdr) <= bytes.size()) {
        const auto header = readAt<nlmsghdr>(bytes, at);
        if (header.nlmsg_len < sizeof(nlmsghdr) || at + header.nlmsg_len > bytes.size())
            break; // malformed or cut short: what came before stands
        if (header.nlmsg_type == NLMSG_DONE || header.nlmsg_type == NLMSG_ERROR)
            break;
        if (header.nlmsg_type == RTM_NEWNEIGH)
            if (auto n = parseNeighbour(bytes.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN)))
                out.push_back(*n);
        at += NLMSG_ALIGN(header.nlmsg_len);
    }
    return out;
}

std::map<IpAddress, MacAddress> ReadNeighbours()
{
    std::map<IpAddress, MacAddress> table;
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return table;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The dump comes from the kernel at once; a bound keeps a kernel that never ends it from
    // holding the caller.
    timeval wait{0, 200 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = AF_UNSPEC;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return table;
    std::vector<std::byte> buffer(64 * 1024);
    // At most this many replies: a table of any real size fits many times over.
    for (int reads = 0; reads < 4096; ++reads) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            break;
        const std::span<const std::byte> got(buffer.data(), std::size_t(n));
        for (const Neighbour& nb : ParseNeighbourMessages(got))
            table[nb.address] = nb.mac;
        // The dump's end: a DONE (or error) message somewhere in this read.
        bool done = false;
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= got.size();) {
            const auto h = readAt<nlmsghdr>(got, at);
            if (h.nlmsg_len < sizeof(nlmsghdr))
                break;
            if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) {
                done = true;
                break;
            }
            at += NLMSG_ALIGN(h.nlmsg_len);
        }
        if (done)
            break;
    }
    return table;
}

std::unordered_map<std::uint32_t, std::string> ParseOuiText(std::string_view text)
{
    std::unordered_map<std::uint32_t, std::string> out;
    const auto hexDigit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        // "00-22-72   (hex)\t\tAmerican Micro-Fuel Device Corp."
        if (line.size() < 8 || line[2] != '-' || line[5] != '-')
            continue;
        std::uint32_t prefix = 0;
        bool ok = true;
        for (const std::size_t i : {0, 1, 3, 4, 6, 7}) {
            const int d = hexDigit(line[i]);
            ok = ok && d >= 0;
            prefix = (prefix << 4) | std::uint32_t(d < 0 ? 0 : d);
        }
        const std::size_t tag = line.find("(hex)", 8);
        if (!ok || tag == std::string_view::npos || line.substr(8, tag - 8).find_first_not_of(" \t") != std::string_view::npos)
            continue;
        std::string_view name = line.substr(tag + 5);
        const std::size_t first = name.find_first_not_of(" \t");
        if (first == std::string_view::npos)
            continue;
        name.remove_prefix(first);
        while (!name.empty() && (name.back() == '\r' || name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
        if (!name.empty())
            out.emplace(prefix, std::string(name));
    }
    return out;
}

OuiRegistry::OuiRegistry(std::string path) : path_(std::move(path)) {}

OuiRegistry::~OuiRegistry()
{
    if (loading_.valid())
        loading_.wait(); // the reading thread must not outlive what it reads into
}

bool OuiRegistry::ready()
{
    if (vendors_)
        return true;
    if (!loading_.valid() || loading_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    vendors_ = loading_.get();
    return true;
}

std::string OuiRegistry::vendor(const MacAddress& mac)
{
    // Locally administered and group addresses belong to no vendor.
    if (mac[0] & 0x03)
        return {};
    if (!vendors_ && !loading_.valid()) {
        loading_ = std::async(std::launch::async, [path = path_] {
            std::ifstream file(path, std::ios::binary | std::ios::ate);
            constexpr std::streamoff MaxBytes = 64 << 20; // far beyond the registry's 5 MB
            std::string text;
            const std::streamoff size = file ? std::streamoff(file.tellg()) : 0;
            if (size > 0 && size <= MaxBytes) {
                text.resize(std::size_t(size));
                file.seekg(0);
                file.read(text.data(), size);
                text.resize(std::size_t(file.gcount()));
            }
            return std::make_shared<const std::unordered_map<std::uint32_t, std::string>>(ParseOuiText(text));
        });
    }
    if (!ready())
        return {};
    const std::uint32_t prefix = (std::uint32_t(mac[0]) << 16) | (std::uint32_t(mac[1]) << 8) | mac[2];
    const auto it = vendors_->find(prefix);
    return it == vendors_->end() ? std::string() : it->second;
}

} // namespace netaddr
