#pragma once
// ICMP and ICMPv6 echo packets: building a request and recognising the answers to it. Every
// received byte comes from outside (a raw socket sees all ICMP traffic of the host), so each
// parser checks lengths and fields before use and answers "not ours" for anything else.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// After a C++ header: moc can't read <compare> when a C header (sys/socket.h) comes first.
#include "netaddr/ip_address.h"

namespace echo {

// IP status numbers of the echo service.
enum IpStatus : int {
    IP_SUCCESS = 0,
    IP_BUF_TOO_SMALL = 11001,
    IP_DEST_NET_UNREACHABLE = 11002,
    IP_DEST_HOST_UNREACHABLE = 11003,
    IP_DEST_PROT_UNREACHABLE = 11004,
    IP_DEST_PORT_UNREACHABLE = 11005,
    IP_NO_RESOURCES = 11006,
    IP_BAD_OPTION = 11007,
    IP_HW_ERROR = 11008,
    IP_PACKET_TOO_BIG = 11009,
    IP_REQ_TIMED_OUT = 11010,
    IP_BAD_REQ = 11011,
    IP_BAD_ROUTE = 11012,
    IP_TTL_EXPIRED_TRANSIT = 11013,
    IP_TTL_EXPIRED_REASSEM = 11014,
    IP_PARAM_PROBLEM = 11015,
    IP_SOURCE_QUENCH = 11016,
    IP_OPTION_TOO_BIG = 11017,
    IP_BAD_DESTINATION = 11018,
    IP_GENERAL_FAILURE = 11050,
};

// What identifies one request: where it went, and its id and sequence number.
struct EchoKey {
    netaddr::IpAddress destination; // its family is the request's
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
};

// An answer to one of our requests: the echo reply or a router's error about it.
struct EchoAnswer {
    netaddr::IpAddress from;
    int status = IP_SUCCESS;
    std::uint16_t dataSize = 0; // echoed bytes; 0 for an error
    std::uint8_t ttl = 0;   // IPv6: the hop limit
    std::uint8_t tos = 0;   // IPv6: the traffic class
    std::uint8_t flags = 0; // the IPv4 header's flag bits (2 = don't fragment); 0 for IPv6
};

// The Internet checksum (one's complement sum of 16-bit words).
std::uint16_t internetChecksum(std::span<const std::byte> bytes);

// An echo request (type 8) with its checksum.
std::vector<std::byte> buildEchoRequest(std::uint16_t id, std::uint16_t sequence, std::span<const std::byte> data);
// An ICMPv6 echo request (type 128). Its checksum covers the addresses of the packet, so the
// kernel fills it in; it is left 0 here.
std::vector<std::byte> buildEcho6Request(std::uint16_t id, std::uint16_t sequence, std::span<const std::byte> data);

// The IP status of an ICMP error type and code; nullopt for a type that is no error about
// a request of ours (an echo request, a redirect, a timestamp...).
std::optional<int> icmpErrorStatus(std::uint8_t type, std::uint8_t code);
// The same for an ICMPv6 type and code, onto the same status numbers as their IPv4
// counterparts.
std::optional<int> icmp6ErrorStatus(std::uint8_t type, std::uint8_t code);

// A whole IPv4 packet as a raw ICMP socket receives it: our echo reply (right id, sequence,
// source and checksum) or an ICMP error quoting our request (right destination, id and
// sequence). Anything else, malformed or someone else's, gives nullopt.
std::optional<EchoAnswer> matchRawPacket(std::span<const std::byte> packet, const EchoKey& key);

// An ICMPv6 message as a raw ICMPv6 socket receives it (no IP header; the kernel has checked
// its checksum), from the address the socket reports: our echo reply (right id, sequence and
// source) or an ICMPv6 error quoting our request (right destination, id and sequence).
// ttl and tos are left for the caller (control messages).
std::optional<EchoAnswer> matchRaw6Message(std::span<const std::byte> icmp, const netaddr::IpAddress& from,
                                           const EchoKey& key);

// An ICMP or ICMPv6 message (the key's family) as a datagram socket receives it (no IP
// header; the kernel has already checked the checksum and the id, which it also rewrites):
// our echo reply, or nullopt. ttl and tos are left for the caller (control messages).
std::optional<EchoAnswer> matchDatagramReply(std::span<const std::byte> icmp, const netaddr::IpAddress& from,
                                             const EchoKey& key);

// An entry of a datagram socket's error queue is about our request: the original packet
// (our ICMP or ICMPv6 header onwards) carries our sequence and went to our destination.
bool isOurQueuedRequest(std::span<const std::byte> original, const netaddr::IpAddress& originalDestination,
                        const EchoKey& key);

// The sequence number a received message may answer, to find its request before the full
// check above: of an echo reply, or of the echo request quoted by an ICMP error. For a
// datagram socket's ICMP or ICMPv6 message or error-queue entry (icmp: our header onwards),
// for a whole IPv4 packet of a raw socket, and for an ICMPv6 message of a raw ICMPv6 socket.
// nullopt when the message can't be about a request.
std::optional<std::uint16_t> datagramSequence(std::span<const std::byte> icmp,
                                              netaddr::Family family = netaddr::Family::V4);
std::optional<std::uint16_t> rawPacketSequence(std::span<const std::byte> packet);
std::optional<std::uint16_t> raw6MessageSequence(std::span<const std::byte> icmp);

} // namespace echo
