#pragma once
// The network lab's namespaces, addresses and names for C++ tests; the same values as
// lab.env (test_lab_hosts checks that they agree). See README.md.
#include <array>
#include <string_view>

namespace lab {

inline constexpr std::string_view Domain = "qm.test";

// Client namespaces.
inline constexpr std::string_view ClientNs = "qm-c";        // ICMP datagram sockets allowed
inline constexpr std::string_view ClientIp = "10.201.0.2";
inline constexpr std::string_view RawClientNs = "qm-craw";  // only raw ICMP sockets (root)
inline constexpr std::string_view RawClientIp = "10.201.5.2";
inline constexpr std::string_view RawClientFirstHop = "10.201.5.1"; // qm-r1 as seen from qm-craw
inline constexpr std::string_view SlowClientNs = "qm-cslow"; // its name server never answers
inline constexpr std::string_view SlowClientIp = "10.201.1.2";
inline constexpr std::string_view SlowClientFirstHop = "10.201.1.1"; // qm-r1 as seen from qm-cslow

// Name servers.
inline constexpr std::string_view DnsIp = "10.201.0.1";
inline constexpr std::string_view DeadDnsIp = "10.201.1.53";
inline constexpr int DeadDnsTimeoutSeconds = 2;

// The routers from qm-c to the target, as each answers a trace, in hop order (from the
// other clients only the first differs: RawClientFirstHop, SlowClientFirstHop).
inline constexpr int RouterCount = 9;
inline constexpr std::array<std::string_view, 9> RouterIps = {
    "10.201.0.1",  "10.201.11.2", "10.201.12.2", "10.201.13.2", "10.201.14.2",
    "10.201.15.2", "10.201.16.2", "10.201.17.2", "10.201.18.2",
};
// router1.qm.test .. router9.qm.test name them (A and PTR).

// The target: answers ping; TCP and UDP on any port reach it.
inline constexpr std::string_view TargetNs = "qm-t";
inline constexpr std::string_view TargetIp = "10.201.20.2";
inline constexpr std::string_view TargetName = "target.qm.test";
inline constexpr std::string_view TargetAlias = "www.qm.test"; // CNAME of TargetName
inline constexpr int TargetHops = 10;
inline constexpr std::string_view NoPtrName = "noptr.qm.test"; // A record without PTR
inline constexpr std::string_view NoPtrIp = "10.201.20.3";
inline constexpr std::string_view MultiName = "multi.qm.test"; // two A records, in either order
inline constexpr std::array<std::string_view, 2> MultiIps = {"10.201.20.4", "10.201.20.5"};
inline constexpr std::string_view UnknownName = "nosuchhost.qm.test";
// An international name: A record of NoPtrIp; IdnPtrIp (no host) has it as its PTR.
inline constexpr std::string_view IdnName = "b\xc3\xbc" "cher.qm.test"; // "bücher.qm.test" in UTF-8
inline constexpr std::string_view IdnNameAce = "xn--bcher-kva.qm.test";
inline constexpr std::string_view IdnPtrIp = "10.201.20.6";

// No host at this address behind the last router: "host unreachable" after about 3 s.
inline constexpr std::string_view UnreachableIp = "10.201.20.99";

// Drops echo requests and TCP connection attempts on DropTcpPorts; other ports refuse.
inline constexpr std::string_view DropNs = "qm-d";
inline constexpr std::string_view DropIp = "10.201.2.2";
inline constexpr std::string_view DropName = "drop.qm.test";
inline constexpr std::array<int, 5> DropTcpPorts = {7, 13, 37, 79, 80};

// Behind a link that loses LossyPercent % of the packets towards it (`lab loss N`).
inline constexpr std::string_view LossyNs = "qm-l";
inline constexpr std::string_view LossyIp = "10.201.3.2";
inline constexpr std::string_view LossyName = "lossy.qm.test";
inline constexpr int LossyPercent = 50;

// One namespace answering every address of SubnetPrefix 1..254.
inline constexpr std::string_view SubnetNs = "qm-s";
inline constexpr std::string_view SubnetLinkIp = "10.201.4.2";
inline constexpr std::string_view Subnet = "10.201.50.0/24";
inline constexpr std::string_view SubnetPrefix = "10.201.50.";

// Also on qm-s: HalfSubnetPrefix 1..127 answer, 128..254 drop echo requests (HalfSubnetSilent).
inline constexpr std::string_view HalfSubnet = "10.201.51.0/24";
inline constexpr std::string_view HalfSubnetPrefix = "10.201.51.";
inline constexpr std::string_view HalfSubnetSilent = "10.201.51.128/25";
inline constexpr int HalfSubnetAnswering = 127;

// Also on qm-s, all answering: 10.201.52.1 .. 10.201.55.254 (1,016 hosts without the .0 and
// .255 of each /24).
inline constexpr std::string_view WideSubnet = "10.201.52.0/22";

// Two /16s on qm-s: HugeSubnet all answering; HugeHalfSubnet's upper half (HugeHalfSubnetSilent)
// drops echo requests.
inline constexpr std::string_view HugeSubnet = "10.210.0.0/16";
inline constexpr std::string_view HugeHalfSubnet = "10.211.0.0/16";
inline constexpr std::string_view HugeHalfSubnetSilent = "10.211.128.0/17";

// qm-r1's MAC address on qm-c's link (RouterIps[0] as qm-c sees it) and its vendor in ieee-data.
inline constexpr std::string_view Router1Mac = "00:16:3e:c9:00:01";
inline constexpr std::string_view Router1Vendor = "Xensource, Inc.";

// A target behind a hop that never sends time-exceeded: qm-r1, qm-q (QuietHopIp, silent), then
// QuietIp on qm-qt, QuietHops away. `lab route short` takes qm-q out of the path (QuietShortHops),
// `lab route long` puts it back (the state after `lab up`).
inline constexpr std::string_view QuietHopNs = "qm-q";
inline constexpr std::string_view QuietHopIp = "10.201.6.2";
inline constexpr std::string_view QuietNs = "qm-qt";
inline constexpr std::string_view QuietIp = "10.201.9.1";
inline constexpr std::string_view QuietName = "quiet.qm.test";
inline constexpr int QuietHops = 3;
inline constexpr int QuietShortHops = 2;
inline constexpr std::string_view V6QuietIp = "2001:db8:201:9::1";

// The IPv6 side: 10.201.N.k is 2001:db8:201:N::k on the same links (digits as written).
// ICMPv6 datagram sockets follow ping_group_range as ICMP does (qm-c open, qm-craw closed).
inline constexpr std::string_view V6ClientIp = "2001:db8:201::2";
inline constexpr std::string_view V6RawClientIp = "2001:db8:201:5::2";
inline constexpr std::string_view V6RawClientFirstHop = "2001:db8:201:5::1";
inline constexpr std::string_view V6SlowClientIp = "2001:db8:201:1::2";
inline constexpr std::string_view V6SlowClientFirstHop = "2001:db8:201:1::1";
inline constexpr std::array<std::string_view, 9> V6RouterIps = {
    "2001:db8:201::1",    "2001:db8:201:11::2", "2001:db8:201:12::2",
    "2001:db8:201:13::2", "2001:db8:201:14::2", "2001:db8:201:15::2",
    "2001:db8:201:16::2", "2001:db8:201:17::2", "2001:db8:201:18::2",
};
// qm-t, TargetHops away; V6TargetName has only this AAAA record and is its PTR name.
inline constexpr std::string_view V6TargetIp = "2001:db8:201:20::2";
inline constexpr std::string_view V6TargetName = "v6target.qm.test";
inline constexpr std::array<std::string_view, 5> V6TargetIps = {
    "2001:db8:201:20::2", "2001:db8:201:20::3", "2001:db8:201:20::4",
    "2001:db8:201:20::5", "2001:db8:201:20::6",
};
// Only an AAAA record (an address of qm-t), PTR back.
inline constexpr std::string_view V6OnlyName = "v6.qm.test";
inline constexpr std::string_view V6OnlyIp = "2001:db8:201:20::3";
// An A and an AAAA record, both addresses of qm-t; only the IPv6 one has it as its PTR name.
inline constexpr std::string_view DualName = "dual.qm.test";
inline constexpr std::string_view DualIp4 = "10.201.20.4";
inline constexpr std::string_view DualIp6 = "2001:db8:201:20::4";
// An address of qm-t without PTR.
inline constexpr std::string_view V6NoPtrIp = "2001:db8:201:20::5";
// No host: qm-r9 answers "address unreachable" after about 3 s of neighbour discovery.
inline constexpr std::string_view V6UnreachableIp = "2001:db8:201:20::99";
// qm-d drops ICMPv6 echo requests to this address; its TCP ports behave as for DropIp.
inline constexpr std::string_view V6DropIp = "2001:db8:201:2::2";
inline constexpr std::string_view V6DropName = "v6drop.qm.test"; // AAAA only, PTR back

} // namespace lab
