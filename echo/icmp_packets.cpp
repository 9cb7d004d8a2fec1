#include "echo/icmp_packets.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace echo {

namespace {

constexpr std::uint8_t IcmpEchoReply = 0;
constexpr std::uint8_t IcmpUnreachable = 3;
constexpr std::uint8_t IcmpSourceQuench = 4;
constexpr std::uint8_t IcmpEchoRequest = 8;
constexpr std::uint8_t IcmpTimeExceeded = 11;
constexpr std::uint8_t IcmpParameterProblem = 12;
constexpr std::uint8_t ProtoIcmp = 1;
constexpr std::size_t IcmpHeaderSize = 8;

constexpr std::uint8_t Icmp6Unreachable = 1;
constexpr std::uint8_t Icmp6PacketTooBig = 2;
constexpr std::uint8_t Icmp6TimeExceeded = 3;
constexpr std::uint8_t Icmp6ParameterProblem = 4;
constexpr std::uint8_t Icmp6EchoRequest = 128;
constexpr std::uint8_t Icmp6EchoReply = 129;
constexpr std::uint8_t ProtoIcmp6 = 58;
constexpr std::size_t Ipv6HeaderSize = 40;

std::uint8_t u8(std::span<const std::byte> b, std::size_t at)
{
    return std::to_integer<std::uint8_t>(b[at]);
}
std::uint16_t be16(std::span<const std::byte> b, std::size_t at)
{
    return std::uint16_t(u8(b, at) << 8 | u8(b, at + 1));
}
// Four address bytes kept in network order, as the rest of the program holds addresses.
std::uint32_t addr(std::span<const std::byte> b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

struct Ipv4Header {
    std::size_t headerLength;
    std::size_t totalLength;
    std::uint8_t tos, flags, ttl, protocol;
    std::uint32_t source, destination;
};

// The header of an IPv4 packet, checked against the bytes at hand. A quoted header (inside
// an ICMP error) may come with its packet cut short, so its total length is not checked.
std::optional<Ipv4Header> ipv4Header(std::span<const std::byte> b, bool quoted)
{
    if (b.size() < 20 || (u8(b, 0) >> 4) != 4)
        return std::nullopt;
    Ipv4Header h{};
    h.headerLength = std::size_t(u8(b, 0) & 0x0F) * 4;
    if (h.headerLength < 20 || h.headerLength > b.size())
        return std::nullopt;
    h.totalLength = be16(b, 2);
    if (!quoted && (h.totalLength < h.headerLength || h.totalLength > b.size()))
        return std::nullopt;
    if (quoted)
        h.totalLength = b.size();
    h.tos = u8(b, 1);
    h.flags = std::uint8_t(u8(b, 6) >> 5);
    h.ttl = u8(b, 8);
    h.protocol = u8(b, 9);
    h.source = addr(b, 12);
    h.destination = addr(b, 16);
    return h;
}

std::uint8_t echoRequestType(netaddr::Family family)
{
    return family == netaddr::Family::V6 ? Icmp6EchoRequest : IcmpEchoRequest;
}
std::uint8_t echoReplyType(netaddr::Family family)
{
    return family == netaddr::Family::V6 ? Icmp6EchoReply : IcmpEchoReply;
}

bool isOurRequest(std::span<const std::byte> icmp, const EchoKey& key, bool checkId)
{
    return icmp.size() >= IcmpHeaderSize && u8(icmp, 0) == echoRequestType(key.destination.family())
        && u8(icmp, 1) == 0 && (!checkId || be16(icmp, 4) == key.id) && be16(icmp, 6) == key.sequence;
}

// The same host: a zone counts only where both sides name one (a reply's source address
// always carries the interface it came in on, a destination only when it needs one).
bool sameHost(const netaddr::IpAddress& a, const netaddr::IpAddress& b)
{
    return a.family() == b.family() && a.bytes() == b.bytes()
        && (a.scope() == 0 || b.scope() == 0 || a.scope() == b.scope());
}

bool isV4(const netaddr::IpAddress& a, std::uint32_t networkOrder)
{
    return a.isV4() && a.v4() == networkOrder;
}

// The request an ICMPv6 error quotes, after its 8-byte header: the IPv6 header of our packet
// (no extension headers: we send none) and at least the 8 bytes of our echo header. Returns
// the quoted echo header onwards, or an empty span.
std::span<const std::byte> quoted6Request(std::span<const std::byte> quoted, netaddr::IpAddress* destination)
{
    if (quoted.size() < Ipv6HeaderSize + IcmpHeaderSize || (u8(quoted, 0) >> 4) != 6 || u8(quoted, 6) != ProtoIcmp6)
        return {};
    if (destination) {
        std::array<std::uint8_t, 16> bytes{};
        std::memcpy(bytes.data(), quoted.data() + 24, 16);
        *destination = netaddr::IpAddress::fromV6(bytes);
    }
    const auto request = quoted.subspan(Ipv6HeaderSize);
    if (u8(request, 0) != Icmp6EchoRequest)
        return {};
    return request;
}

} // namespace

std::uint16_t internetChecksum(std::span<const std::byte> bytes)
{
    std::uint32_t sum = 0;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2)
        sum += be16(bytes, i);
    if (i < bytes.size())
        sum += std::uint32_t(u8(bytes, i)) << 8;
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

std::vector<std::byte> buildEchoRequest(std::uint16_t id, std::uint16_t sequence, std::span<const std::byte> data)
{
    std::vector<std::byte> packet(IcmpHeaderSize + data.size());
    packet[0] = std::byte{IcmpEchoRequest};
    packet[4] = std::byte(id >> 8);
    packet[5] = std::byte(id & 0xFF);
    packet[6] = std::byte(sequence >> 8);
    packet[7] = std::byte(sequence & 0xFF);
    if (!data.empty())
        std::memcpy(packet.data() + IcmpHeaderSize, data.data(), data.size());
    const std::uint16_t sum = internetChecksum(packet);
    packet[2] = std::byte(sum >> 8);
    packet[3] = std::byte(sum & 0xFF);
    return packet;
}

std::vector<std::byte> buildEcho6Request(std::uint16_t id, std::uint16_t sequence, std::span<const std::byte> data)
{
    std::vector<std::byte> packet = buildEchoRequest(id, sequence, data);
    packet[0] = std::byte{Icmp6EchoRequest};
    packet[2] = packet[3] = std::byte{0};
    return packet;
}

std::optional<int> icmp6ErrorStatus(std::uint8_t type, std::uint8_t code)
{
    switch (type) {
    case Icmp6Unreachable:
        switch (code) {
        case 0: // no route to the destination
        case 6: // a reject route to it
            return IP_DEST_NET_UNREACHABLE;
        case 4:
            return IP_DEST_PORT_UNREACHABLE;
        case 7: // error in the source routing header
            return IP_BAD_ROUTE;
        default: // administratively prohibited, beyond the source's scope, address
                 // unreachable, source address failed a policy...
            return IP_DEST_HOST_UNREACHABLE;
        }
    case Icmp6PacketTooBig:
        return IP_PACKET_TOO_BIG;
    case Icmp6TimeExceeded:
        return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case Icmp6ParameterProblem:
        return IP_PARAM_PROBLEM;
    default:
        return std::nullopt;
    }
}

std::optional<int> icmpErrorStatus(std::uint8_t type, std::uint8_t code)
{
    switch (type) {
    case IcmpUnreachable:
        switch (code) {
        case 0: // net
        case 6: // net unknown
        case 9: // net administratively prohibited
        case 11: // net unreachable for the type of service
            return IP_DEST_NET_UNREACHABLE;
        case 2:
            return IP_DEST_PROT_UNREACHABLE;
        case 3:
            return IP_DEST_PORT_UNREACHABLE;
        case 4: // fragmentation needed with don't-fragment set
            return IP_PACKET_TOO_BIG;
        case 5: // source route failed
            return IP_BAD_ROUTE;
        default: // host, host unknown, isolated, prohibited, filtered...
            return IP_DEST_HOST_UNREACHABLE;
        }
    case IcmpSourceQuench:
        return IP_SOURCE_QUENCH;
    case IcmpTimeExceeded:
        return code == 1 ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case IcmpParameterProblem:
        return IP_PARAM_PROBLEM;
    default:
        return std::nullopt;
    }
}

std::optional<EchoAnswer> matchRawPacket(std::span<const std::byte> packet, const EchoKey& key)
{
    const auto ip = ipv4Header(packet, false);
    if (!ip || ip->protocol != ProtoIcmp)
        return std::nullopt;
    const auto icmp = packet.subspan(ip->headerLength, ip->totalLength - ip->headerLength);
    if (icmp.size() < IcmpHeaderSize)
        return std::nullopt;
    const std::uint8_t type = u8(icmp, 0), code = u8(icmp, 1);

    EchoAnswer answer;
    answer.from = netaddr::IpAddress::fromV4(ip->source);
    answer.ttl = ip->ttl;
    answer.tos = ip->tos;
    answer.flags = ip->flags;

    if (type == IcmpEchoReply) {
        // A raw socket's packets are not checked by the kernel: a damaged reply is no reply.
        if (code != 0 || be16(icmp, 4) != key.id || be16(icmp, 6) != key.sequence
            || !isV4(key.destination, ip->source) || internetChecksum(icmp) != 0)
            return std::nullopt;
        answer.dataSize = std::uint16_t(icmp.size() - IcmpHeaderSize);
        return answer;
    }
    const auto status = icmpErrorStatus(type, code);
    if (!status)
        return std::nullopt;
    // The error quotes the IP header of the packet it is about and at least 8 bytes of it.
    const auto quoted = icmp.subspan(IcmpHeaderSize);
    const auto inner = ipv4Header(quoted, true);
    if (!inner || inner->protocol != ProtoIcmp || !isV4(key.destination, inner->destination))
        return std::nullopt;
    if (!isOurRequest(quoted.subspan(inner->headerLength), key, true))
        return std::nullopt;
    answer.status = *status;
    return answer;
}

std::optional<EchoAnswer> matchRaw6Message(std::span<const std::byte> icmp, const netaddr::IpAddress& from,
                                           const EchoKey& key)
{
    if (!key.destination.isV6() || !from.isV6() || icmp.size() < IcmpHeaderSize)
        return std::nullopt;
    const std::uint8_t type = u8(icmp, 0), code = u8(icmp, 1);
    EchoAnswer answer;
    answer.from = from;
    if (type == Icmp6EchoReply) {
        if (code != 0 || be16(icmp, 4) != key.id || be16(icmp, 6) != key.sequence || !sameHost(from, key.destination))
            return std::nullopt;
        answer.dataSize = std::uint16_t(std::min<std::size_t>(icmp.size() - IcmpHeaderSize, 0xFFFF));
        return answer;
    }
    const auto status = icmp6ErrorStatus(type, code);
    if (!status)
        return std::nullopt;
    netaddr::IpAddress quotedDestination;
    const auto request = quoted6Request(icmp.subspan(IcmpHeaderSize), &quotedDestination);
    if (request.empty() || !sameHost(quotedDestination, key.destination) || !isOurRequest(request, key, true))
        return std::nullopt;
    answer.status = *status;
    return answer;
}

std::optional<EchoAnswer> matchDatagramReply(std::span<const std::byte> icmp, const netaddr::IpAddress& from,
                                             const EchoKey& key)
{
    if (icmp.size() < IcmpHeaderSize || u8(icmp, 0) != echoReplyType(key.destination.family()) || u8(icmp, 1) != 0
        || be16(icmp, 6) != key.sequence || !sameHost(from, key.destination))
        return std::nullopt;
    EchoAnswer answer;
    answer.from = from;
    answer.dataSize = std::uint16_t(std::min<std::size_t>(icmp.size() - IcmpHeaderSize, 0xFFFF));
    return answer;
}

bool isOurQueuedRequest(std::span<const std::byte> original, const netaddr::IpAddress& originalDestination,
                        const EchoKey& key)
{
    // The kernel put its own id into the request, so only the sequence can be compared.
    return sameHost(originalDestination, key.destination) && isOurRequest(original, key, false);
}

std::optional<std::uint16_t> datagramSequence(std::span<const std::byte> icmp, netaddr::Family family)
{
    if (icmp.size() < IcmpHeaderSize || (u8(icmp, 0) != echoReplyType(family) && u8(icmp, 0) != echoRequestType(family)))
        return std::nullopt;
    return be16(icmp, 6);
}

std::optional<std::uint16_t> raw6MessageSequence(std::span<const std::byte> icmp)
{
    if (icmp.size() < IcmpHeaderSize)
        return std::nullopt;
    if (u8(icmp, 0) == Icmp6EchoReply)
        return be16(icmp, 6);
    if (!icmp6ErrorStatus(u8(icmp, 0), u8(icmp, 1)))
        return std::nullopt;
    const auto request = quoted6Request(icmp.subspan(IcmpHeaderSize), nullptr);
    if (request.empty())
        return std::nullopt;
    return be16(request, 6);
}

std::optional<std::uint16_t> rawPacketSequence(std::span<const std::byte> packet)
{
    const auto ip = ipv4Header(packet, false);
    if (!ip || ip->protocol != ProtoIcmp)
        return std::nullopt;
    const auto icmp = packet.subspan(ip->headerLength, ip->totalLength - ip->headerLength);
    if (icmp.size() < IcmpHeaderSize)
        return std::nullopt;
    if (u8(icmp, 0) == IcmpEchoReply)
        return be16(icmp, 6);
    if (!icmpErrorStatus(u8(icmp, 0), u8(icmp, 1)))
        return std::nullopt;
    const auto quoted = icmp.subspan(IcmpHeaderSize);
    const auto inner = ipv4Header(quoted, true);
    if (!inner || inner->protocol != ProtoIcmp)
        return std::nullopt;
    const auto request = quoted.subspan(inner->headerLength);
    if (request.size() < IcmpHeaderSize || u8(request, 0) != IcmpEchoRequest)
        return std::nullopt;
    return be16(request, 6);
}

} // namespace echo
