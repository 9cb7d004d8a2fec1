// The parsers of received ICMP and ICMPv6 packets, on hand-built valid, edge and malformed
// packets.
#include <QtTest>

#include "echo/icmp.h"
#include "echo/icmp_packets.h"

#include <arpa/inet.h>

using namespace echo;
using netaddr::IpAddress;

namespace {

using Bytes = std::vector<std::byte>;

std::uint32_t A(const char* dotted)
{
    return inet_addr(dotted);
}

const char* const Target = "10.201.20.2";
const char* const Router = "10.201.13.2";
const char* const Me = "10.201.0.2";
constexpr std::uint16_t Id = 0x4d2f, Seq = 0x0102;
IpAddress V4(const char* dotted)
{
    return IpAddress::fromV4(A(dotted));
}
IpAddress V6(const char* text)
{
    return *netaddr::ParseAddress(text);
}

const EchoKey Key{V4(Target), Id, Seq};

void put16(Bytes& b, std::size_t at, std::uint16_t v)
{
    b[at] = std::byte(v >> 8);
    b[at + 1] = std::byte(v & 0xFF);
}

// An IPv4 packet around payload; optionWords adds 4-byte option words to the header.
Bytes ipv4(const char* src, const char* dst, std::uint8_t protocol, const Bytes& payload, int optionWords = 0,
           std::uint8_t ttl = 55)
{
    const std::size_t hl = 20 + 4 * std::size_t(optionWords);
    Bytes b(hl + payload.size());
    b[0] = std::byte(0x40 | (hl / 4));
    b[1] = std::byte{0x10};
    put16(b, 2, std::uint16_t(b.size()));
    b[6] = std::byte{0x40}; // don't fragment
    b[8] = std::byte{ttl};
    b[9] = std::byte{protocol};
    const std::uint32_t s = A(src), d = A(dst);
    std::memcpy(&b[12], &s, 4);
    std::memcpy(&b[16], &d, 4);
    std::copy(payload.begin(), payload.end(), b.begin() + long(hl));
    return b;
}

Bytes icmp(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq, const Bytes& data = {})
{
    Bytes b(8 + data.size());
    b[0] = std::byte{type};
    b[1] = std::byte{code};
    put16(b, 4, id);
    put16(b, 6, seq);
    std::copy(data.begin(), data.end(), b.begin() + 8);
    put16(b, 2, internetChecksum(b));
    return b;
}

Bytes text(const char* s)
{
    Bytes b;
    for (; *s; ++s)
        b.push_back(std::byte(*s));
    return b;
}

// Our request as it left: what an ICMP error quotes (the header and 8 bytes at least).
Bytes ourRequest(const char* dst = Target, std::uint16_t id = Id, std::uint16_t seq = Seq, std::size_t keep = 8)
{
    Bytes request = ipv4(Me, dst, 1, icmp(8, 0, id, seq, text("Echo data block")), 0, 1);
    request.resize(20 + keep);
    return request;
}

Bytes error(std::uint8_t type, std::uint8_t code, const Bytes& quoted, const char* from = Router)
{
    Bytes body(4);
    body.insert(body.end(), quoted.begin(), quoted.end());
    Bytes whole = icmp(type, code, 0, 0, body);
    whole.erase(whole.begin() + 8, whole.begin() + 12); // icmp() put 4 more bytes of "unused"
    put16(whole, 2, 0);
    put16(whole, 2, internetChecksum(whole));
    return ipv4(from, Me, 1, whole, 0, 62);
}

Bytes reply(const Bytes& data = text("Echo data block"), const char* from = Target, std::uint16_t id = Id,
            std::uint16_t seq = Seq)
{
    return ipv4(from, Me, 1, icmp(0, 0, id, seq, data));
}


// ICMPv6: what a raw or datagram ICMPv6 socket receives is the ICMPv6 message alone; its
// source comes with the message, and the kernel has checked the checksum.
const char* const Target6 = "2001:db8:201:20::2";
const char* const Router6 = "2001:db8:201:13::2";
const char* const Me6 = "2001:db8:201::2";
const EchoKey Key6{V6(Target6), Id, Seq};

Bytes icmp6(std::uint8_t type, std::uint8_t code, std::uint16_t id, std::uint16_t seq, const Bytes& data = {})
{
    Bytes b = icmp(type, code, id, seq, data);
    put16(b, 2, 0x1234); // some checksum: nobody here checks it
    return b;
}

// An IPv6 header of a packet from src to dst carrying payload.
Bytes ipv6(const char* src, const char* dst, std::uint8_t nextHeader, const Bytes& payload, int version = 6)
{
    Bytes b(40);
    b[0] = std::byte(version << 4);
    put16(b, 4, std::uint16_t(payload.size()));
    b[6] = std::byte{nextHeader};
    b[7] = std::byte{1};
    const auto s6 = V6(src).bytes(), d6 = V6(dst).bytes();
    std::memcpy(&b[8], s6.data(), 16);
    std::memcpy(&b[24], d6.data(), 16);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Our request as it left, cut to keep bytes of its ICMPv6 part: what an ICMPv6 error quotes.
Bytes ourRequest6(const char* dst = Target6, std::uint16_t id = Id, std::uint16_t seq = Seq, std::size_t keep = 8)
{
    Bytes request = ipv6(Me6, dst, 58, icmp6(128, 0, id, seq, text("Echo data block")));
    request.resize(40 + keep);
    return request;
}

// An ICMPv6 error: type, code, 4 bytes (unused, MTU or pointer), then the quote.
Bytes error6(std::uint8_t type, std::uint8_t code, const Bytes& quoted)
{
    Bytes whole = icmp6(type, code, 0, 0);
    whole.insert(whole.end(), quoted.begin(), quoted.end());
    return whole;
}

Bytes cut(Bytes b, std::size_t size)
{
    b.resize(size);
    return b;
}

Bytes reply6(const Bytes& data = text("Echo data block"), std::uint16_t id = Id, std::uint16_t seq = Seq)
{
    return icmp6(129, 0, id, seq, data);
}

} // namespace

Q_DECLARE_METATYPE(Bytes)

class TestIcmpPackets : public QObject {
    Q_OBJECT
private slots:
    void rawPacket_data()
    {
        QTest::addColumn<Bytes>("packet");
        QTest::addColumn<bool>("ours");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("dataSize");

        // valid
        QTest::newRow("echo reply") << reply() << true << 0 << Target << 15;
        QTest::newRow("echo reply without data") << reply({}) << true << 0 << Target << 0;
        QTest::newRow("time exceeded") << error(11, 0, ourRequest()) << true << 11013 << Router << 0;
        QTest::newRow("reassembly time exceeded") << error(11, 1, ourRequest()) << true << 11014 << Router << 0;
        QTest::newRow("net unreachable") << error(3, 0, ourRequest()) << true << 11002 << Router << 0;
        QTest::newRow("host unreachable") << error(3, 1, ourRequest()) << true << 11003 << Router << 0;
        QTest::newRow("port unreachable") << error(3, 3, ourRequest()) << true << 11005 << Router << 0;
        QTest::newRow("fragmentation needed") << error(3, 4, ourRequest()) << true << 11009 << Router << 0;
        QTest::newRow("parameter problem") << error(12, 0, ourRequest()) << true << 11015 << Router << 0;
        QTest::newRow("source quench") << error(4, 0, ourRequest()) << true << 11016 << Router << 0;
        // edge
        {
            Bytes withOptions = ipv4(Target, Me, 1, icmp(0, 0, Id, Seq, text("x")), 2);
            QTest::newRow("reply with IP options") << withOptions << true << 0 << Target << 1;
            Bytes quotedOptions = ipv4(Me, Target, 1, icmp(8, 0, Id, Seq), 1);
            QTest::newRow("quoted header with options") << error(11, 0, quotedOptions) << true << 11013 << Router << 0;
            QTest::newRow("quote of the whole request") << error(11, 0, ourRequest(Target, Id, Seq, 23)) << true << 11013 << Router << 0;
        }
        // someone else's
        QTest::newRow("reply to another id") << reply(text("x"), Target, Id + 1) << false << 0 << "" << 0;
        QTest::newRow("reply to another sequence") << reply(text("x"), Target, Id, Seq - 1) << false << 0 << "" << 0;
        QTest::newRow("reply from another host") << reply(text("x"), Router) << false << 0 << "" << 0;
        QTest::newRow("our own request seen on loopback") << ipv4(Me, Target, 1, icmp(8, 0, Id, Seq)) << false << 0 << "" << 0;
        QTest::newRow("error about another id") << error(11, 0, ourRequest(Target, Id ^ 1)) << false << 0 << "" << 0;
        QTest::newRow("error about another sequence") << error(11, 0, ourRequest(Target, Id, Seq + 1)) << false << 0 << "" << 0;
        QTest::newRow("error about another destination") << error(11, 0, ourRequest(Router)) << false << 0 << "" << 0;
        QTest::newRow("error about a UDP packet")
            << error(3, 3, ipv4(Me, Target, 17, icmp(8, 0, Id, Seq))) << false << 0 << "" << 0;
        QTest::newRow("error about an echo reply")
            << error(11, 0, ipv4(Me, Target, 1, icmp(0, 0, Id, Seq))) << false << 0 << "" << 0;
        QTest::newRow("redirect") << error(5, 1, ourRequest()) << false << 0 << "" << 0;
        QTest::newRow("TCP packet") << ipv4(Target, Me, 6, icmp(0, 0, Id, Seq)) << false << 0 << "" << 0;
        // malformed
        {
            Bytes badSum = reply();
            badSum.back() ^= std::byte{1};
            QTest::newRow("reply with a bad checksum") << badSum << false << 0 << "" << 0;
            Bytes code = ipv4(Target, Me, 1, icmp(0, 1, Id, Seq));
            QTest::newRow("reply with a code") << code << false << 0 << "" << 0;
            QTest::newRow("empty") << Bytes{} << false << 0 << "" << 0;
            Bytes short19 = reply();
            short19.resize(19);
            QTest::newRow("shorter than an IP header") << short19 << false << 0 << "" << 0;
            Bytes v6 = reply();
            v6[0] = std::byte{0x65};
            QTest::newRow("not IPv4") << v6 << false << 0 << "" << 0;
            Bytes ihl = reply();
            ihl[0] = std::byte{0x44};
            QTest::newRow("header length below 20") << ihl << false << 0 << "" << 0;
            Bytes longHeader = reply();
            longHeader[0] = std::byte{0x4F};
            QTest::newRow("header longer than the packet") << Bytes(longHeader.begin(), longHeader.begin() + 40) << false << 0 << "" << 0;
            Bytes cut = reply();
            cut.pop_back();
            QTest::newRow("cut short (total length beyond the bytes)") << cut << false << 0 << "" << 0;
            Bytes tiny = reply();
            put16(tiny, 2, 10);
            QTest::newRow("total length below the header") << tiny << false << 0 << "" << 0;
            QTest::newRow("ICMP shorter than its header") << ipv4(Target, Me, 1, Bytes(7)) << false << 0 << "" << 0;
            QTest::newRow("error quoting less than 8 bytes") << error(11, 0, ourRequest(Target, Id, Seq, 7)) << false << 0 << "" << 0;
            Bytes quotedV6 = ourRequest();
            quotedV6[0] = std::byte{0x60};
            QTest::newRow("error quoting a non-IPv4 header") << error(11, 0, quotedV6) << false << 0 << "" << 0;
            Bytes quotedShort = ourRequest();
            quotedShort.resize(12);
            QTest::newRow("error quoting half a header") << error(11, 0, quotedShort) << false << 0 << "" << 0;
            QTest::newRow("error without any quote") << error(11, 0, {}) << false << 0 << "" << 0;
        }
    }
    void rawPacket()
    {
        QFETCH(Bytes, packet);
        QFETCH(bool, ours);
        QFETCH(int, status);
        QFETCH(QString, from);
        QFETCH(int, dataSize);
        const auto answer = matchRawPacket(packet, Key);
        QCOMPARE(answer.has_value(), ours);
        if (!ours)
            return;
        // The sequence that finds the request among many outstanding ones.
        QCOMPARE(rawPacketSequence(packet), std::optional<std::uint16_t>(Seq));
        QCOMPARE(answer->status, status);
        QCOMPARE(answer->from, V4(from.toLatin1().constData()));
        QCOMPARE(int(answer->dataSize), dataSize);
    }

    void rawReplyCarriesHeaderFields()
    {
        const auto answer = matchRawPacket(reply(), Key);
        QVERIFY(answer);
        QCOMPARE(int(answer->ttl), 55);
        QCOMPARE(int(answer->tos), 0x10);
        QCOMPARE(int(answer->flags), 2); // don't fragment
    }

    void datagramReply_data()
    {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("ours");
        QTest::addColumn<int>("dataSize");
        // The kernel has replaced the id: only the sequence is ours to check.
        QTest::newRow("reply") << icmp(0, 0, 0x9999, Seq, text("abc")) << Target << true << 3;
        QTest::newRow("reply without data") << icmp(0, 0, 0x9999, Seq) << Target << true << 0;
        QTest::newRow("another sequence") << icmp(0, 0, 0x9999, Seq + 1) << Target << false << 0;
        QTest::newRow("another host") << icmp(0, 0, 0x9999, Seq) << Router << false << 0;
        QTest::newRow("not a reply") << icmp(3, 1, 0, Seq) << Target << false << 0;
        QTest::newRow("reply with a code") << icmp(0, 2, 0x9999, Seq) << Target << false << 0;
        Bytes short7 = icmp(0, 0, 0, Seq);
        short7.resize(7);
        QTest::newRow("shorter than a header") << short7 << Target << false << 0;
        QTest::newRow("empty") << Bytes{} << Target << false << 0;
    }
    void datagramReply()
    {
        QFETCH(Bytes, message);
        QFETCH(QString, from);
        QFETCH(bool, ours);
        QFETCH(int, dataSize);
        const auto answer = matchDatagramReply(message, V4(from.toLatin1().constData()), Key);
        QCOMPARE(answer.has_value(), ours);
        if (ours) {
            QCOMPARE(datagramSequence(message), std::optional<std::uint16_t>(Seq));
            QCOMPARE(int(answer->dataSize), dataSize);
            QCOMPARE(answer->status, 0);
        }
    }

    void queuedRequest_data()
    {
        QTest::addColumn<Bytes>("original");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("ours");
        QTest::newRow("ours, id rewritten") << icmp(8, 0, 0x1234, Seq, text("data")) << Target << true;
        QTest::newRow("header only") << icmp(8, 0, 0x1234, Seq) << Target << true;
        QTest::newRow("another sequence") << icmp(8, 0, 0x1234, Seq + 1) << Target << false;
        QTest::newRow("another destination") << icmp(8, 0, 0x1234, Seq) << Router << false;
        QTest::newRow("not a request") << icmp(0, 0, 0x1234, Seq) << Target << false;
        QTest::newRow("cut short") << Bytes(4) << Target << false;
    }
    void queuedRequest()
    {
        QFETCH(Bytes, original);
        QFETCH(QString, destination);
        QFETCH(bool, ours);
        QCOMPARE(isOurQueuedRequest(original, V4(destination.toLatin1().constData()), Key), ours);
        if (ours)
            QCOMPARE(datagramSequence(original), std::optional<std::uint16_t>(Seq));
    }

    // What can't be about any request names no sequence (the request isn't looked up).
    void noSequence_data()
    {
        QTest::addColumn<Bytes>("packet");
        QTest::addColumn<bool>("raw");
        QTest::newRow("raw: empty") << Bytes{} << true;
        QTest::newRow("raw: a redirect") << error(5, 1, ourRequest()) << true;
        QTest::newRow("raw: error about a UDP packet") << error(3, 3, ipv4(Me, Target, 17, icmp(8, 0, Id, Seq))) << true;
        QTest::newRow("raw: error about an echo reply") << error(11, 0, ipv4(Me, Target, 1, icmp(0, 0, Id, Seq))) << true;
        QTest::newRow("raw: error quoting 7 bytes") << error(11, 0, ourRequest(Target, Id, Seq, 7)) << true;
        QTest::newRow("raw: an echo request") << ipv4(Me, Target, 1, icmp(8, 0, Id, Seq)) << true;
        QTest::newRow("datagram: 7 bytes") << Bytes(7) << false;
        QTest::newRow("datagram: unreachable") << icmp(3, 1, 0, Seq) << false;
    }
    void noSequence()
    {
        QFETCH(Bytes, packet);
        QFETCH(bool, raw);
        QCOMPARE(raw ? rawPacketSequence(packet) : datagramSequence(packet), std::optional<std::uint16_t>());
    }

    void errorStatus_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status"); // -1: not an error about a request
        QTest::newRow("net") << 3 << 0 << 11002;
        QTest::newRow("host") << 3 << 1 << 11003;
        QTest::newRow("protocol") << 3 << 2 << 11004;
        QTest::newRow("port") << 3 << 3 << 11005;
        QTest::newRow("fragmentation") << 3 << 4 << 11009;
        QTest::newRow("source route") << 3 << 5 << 11012;
        QTest::newRow("net unknown") << 3 << 6 << 11002;
        QTest::newRow("host unknown") << 3 << 7 << 11003;
        QTest::newRow("host prohibited") << 3 << 10 << 11003;
        QTest::newRow("filtered") << 3 << 13 << 11003;
        QTest::newRow("quench") << 4 << 0 << 11016;
        QTest::newRow("in transit") << 11 << 0 << 11013;
        QTest::newRow("reassembly") << 11 << 1 << 11014;
        QTest::newRow("parameter") << 12 << 0 << 11015;
        QTest::newRow("echo reply") << 0 << 0 << -1;
        QTest::newRow("redirect") << 5 << 0 << -1;
        QTest::newRow("echo request") << 8 << 0 << -1;
        QTest::newRow("timestamp") << 13 << 0 << -1;
    }
    void errorStatus()
    {
        QFETCH(int, type);
        QFETCH(int, code);
        QFETCH(int, status);
        QCOMPARE(icmpErrorStatus(std::uint8_t(type), std::uint8_t(code)).value_or(-1), status);
    }

    void raw6Message_data()
    {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("ours");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("dataSize");
        // valid
        QTest::newRow("echo reply") << reply6() << Target6 << true << 0 << 15;
        QTest::newRow("echo reply without data") << reply6({}) << Target6 << true << 0 << 0;
        QTest::newRow("hop limit exceeded") << error6(3, 0, ourRequest6()) << Router6 << true << 11013 << 0;
        QTest::newRow("reassembly time exceeded") << error6(3, 1, ourRequest6()) << Router6 << true << 11014 << 0;
        QTest::newRow("no route") << error6(1, 0, ourRequest6()) << Router6 << true << 11002 << 0;
        QTest::newRow("address unreachable") << error6(1, 3, ourRequest6()) << Router6 << true << 11003 << 0;
        QTest::newRow("port unreachable") << error6(1, 4, ourRequest6()) << Router6 << true << 11005 << 0;
        QTest::newRow("packet too big") << error6(2, 0, ourRequest6()) << Router6 << true << 11009 << 0;
        QTest::newRow("parameter problem") << error6(4, 1, ourRequest6()) << Router6 << true << 11015 << 0;
        // edge
        QTest::newRow("quote of the whole request") << error6(3, 0, ourRequest6(Target6, Id, Seq, 23)) << Router6 << true << 11013 << 0;
        QTest::newRow("the target itself reports") << error6(1, 4, ourRequest6()) << Target6 << true << 11005 << 0;
        QTest::newRow("reply from the link-local address with its zone") << reply6() << "fe80::1%1" << false << 0 << 0;
        // someone else's
        QTest::newRow("reply to another id") << reply6(text("x"), Id + 1) << Target6 << false << 0 << 0;
        QTest::newRow("reply to another sequence") << reply6(text("x"), Id, Seq - 1) << Target6 << false << 0 << 0;
        QTest::newRow("reply from another host") << reply6() << Router6 << false << 0 << 0;
        QTest::newRow("reply from an IPv4 address") << reply6() << Target << false << 0 << 0;
        QTest::newRow("our own request seen on loopback") << icmp6(128, 0, Id, Seq) << Target6 << false << 0 << 0;
        QTest::newRow("an IPv4 echo reply") << icmp(0, 0, Id, Seq) << Target6 << false << 0 << 0;
        QTest::newRow("error about another id") << error6(3, 0, ourRequest6(Target6, Id ^ 1)) << Router6 << false << 0 << 0;
        QTest::newRow("error about another sequence") << error6(3, 0, ourRequest6(Target6, Id, Seq + 1)) << Router6 << false << 0 << 0;
        QTest::newRow("error about another destination") << error6(3, 0, ourRequest6(Router6)) << Router6 << false << 0 << 0;
        QTest::newRow("error about a UDP packet")
            << error6(1, 4, ipv6(Me6, Target6, 17, icmp6(128, 0, Id, Seq))) << Router6 << false << 0 << 0;
        QTest::newRow("error about an echo reply")
            << error6(3, 0, ipv6(Me6, Target6, 58, icmp6(129, 0, Id, Seq))) << Router6 << false << 0 << 0;
        QTest::newRow("neighbour solicitation") << error6(135, 0, ourRequest6()) << Router6 << false << 0 << 0;
        QTest::newRow("redirect") << error6(137, 0, ourRequest6()) << Router6 << false << 0 << 0;
        // malformed
        QTest::newRow("empty") << Bytes{} << Target6 << false << 0 << 0;
        QTest::newRow("shorter than a header") << cut(reply6(), 7) << Target6 << false << 0 << 0;
        QTest::newRow("reply with a code") << icmp6(129, 1, Id, Seq) << Target6 << false << 0 << 0;
        QTest::newRow("error quoting less than 8 bytes") << error6(3, 0, ourRequest6(Target6, Id, Seq, 7)) << Router6 << false << 0 << 0;
        QTest::newRow("error quoting half an IPv6 header")
            << error6(3, 0, cut(ourRequest6(), 20)) << Router6 << false << 0 << 0;
        QTest::newRow("error quoting an IPv4 header")
            << error6(3, 0, ipv6(Me6, Target6, 58, icmp6(128, 0, Id, Seq), 4)) << Router6 << false << 0 << 0;
        QTest::newRow("error quoting an IPv4 packet") << error6(3, 0, ourRequest()) << Router6 << false << 0 << 0;
        QTest::newRow("error without any quote") << error6(3, 0, {}) << Router6 << false << 0 << 0;
    }
    void raw6Message()
    {
        QFETCH(Bytes, message);
        QFETCH(QString, from);
        QFETCH(bool, ours);
        QFETCH(int, status);
        QFETCH(int, dataSize);
        const auto source = netaddr::ParseAddress(from.toStdString());
        QVERIFY(source);
        const auto answer = matchRaw6Message(message, *source, Key6);
        QCOMPARE(answer.has_value(), ours);
        if (!ours)
            return;
        QCOMPARE(raw6MessageSequence(message), std::optional<std::uint16_t>(Seq));
        QCOMPARE(answer->status, status);
        QCOMPARE(answer->from, *source);
        QCOMPARE(int(answer->dataSize), dataSize);
    }

    // A link-local destination carries its zone; the reply's source always does. Another
    // zone is another link, so another host.
    void raw6LinkLocalZones()
    {
        const EchoKey zoned{IpAddress::fromV6(V6("fe80::1").bytes(), 7), Id, Seq};
        const EchoKey unzoned{V6("fe80::1"), Id, Seq};
        const IpAddress fromZone7 = IpAddress::fromV6(V6("fe80::1").bytes(), 7);
        const IpAddress fromZone8 = IpAddress::fromV6(V6("fe80::1").bytes(), 8);
        QVERIFY(matchRaw6Message(reply6(), fromZone7, zoned));
        QVERIFY(matchRaw6Message(reply6(), fromZone7, unzoned));
        QVERIFY(!matchRaw6Message(reply6(), fromZone8, zoned));
    }

    // Nothing of ICMPv6 on an IPv4 key, and the other way round.
    void familiesDontMix()
    {
        QVERIFY(!matchRaw6Message(reply6(), V6(Target6), Key));
        QVERIFY(!matchDatagramReply(reply6(), V6(Target6), Key));
        QVERIFY(!matchDatagramReply(icmp(0, 0, Id, Seq), V4(Target), Key6));
        QVERIFY(!isOurQueuedRequest(icmp6(128, 0, 1, Seq), V6(Target6), Key));
        QVERIFY(!isOurQueuedRequest(icmp(8, 0, 1, Seq), V4(Target), Key6));
        QCOMPARE(datagramSequence(reply6(), netaddr::Family::V4), std::optional<std::uint16_t>());
        QCOMPARE(datagramSequence(icmp(0, 0, Id, Seq), netaddr::Family::V6), std::optional<std::uint16_t>());
    }

    void datagram6_data()
    {
        QTest::addColumn<Bytes>("message");
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("reply"); // a reply (else an error-queue entry's original request)
        QTest::addColumn<bool>("ours");
        QTest::addColumn<int>("dataSize");
        // The kernel has replaced the id: only the sequence is ours to check.
        QTest::newRow("reply") << icmp6(129, 0, 0x9999, Seq, text("abc")) << Target6 << true << true << 3;
        QTest::newRow("reply without data") << icmp6(129, 0, 0x9999, Seq) << Target6 << true << true << 0;
        QTest::newRow("another sequence") << icmp6(129, 0, 0x9999, Seq + 1) << Target6 << true << false << 0;
        QTest::newRow("another host") << icmp6(129, 0, 0x9999, Seq) << Router6 << true << false << 0;
        QTest::newRow("reply with a code") << icmp6(129, 3, 0x9999, Seq) << Target6 << true << false << 0;
        QTest::newRow("empty") << Bytes{} << Target6 << true << false << 0;
        QTest::newRow("queued: ours, id rewritten") << icmp6(128, 0, 0x1234, Seq, text("data")) << Target6 << false << true << 0;
        QTest::newRow("queued: another sequence") << icmp6(128, 0, 0x1234, Seq + 1) << Target6 << false << false << 0;
        QTest::newRow("queued: another destination") << icmp6(128, 0, 0x1234, Seq) << Router6 << false << false << 0;
        QTest::newRow("queued: cut short") << Bytes(5) << Target6 << false << false << 0;
    }
    void datagram6()
    {
        QFETCH(Bytes, message);
        QFETCH(QString, from);
        QFETCH(bool, reply);
        QFETCH(bool, ours);
        QFETCH(int, dataSize);
        const IpAddress source = V6(from.toLatin1().constData());
        if (reply) {
            const auto answer = matchDatagramReply(message, source, Key6);
            QCOMPARE(answer.has_value(), ours);
            if (ours) {
                QCOMPARE(int(answer->dataSize), dataSize);
                QCOMPARE(answer->from, source);
            }
        } else {
            QCOMPARE(isOurQueuedRequest(message, source, Key6), ours);
        }
        if (ours)
            QCOMPARE(datagramSequence(message, netaddr::Family::V6), std::optional<std::uint16_t>(Seq));
    }

    void error6Status_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("status"); // -1: not an error about a request
        QTest::newRow("no route") << 1 << 0 << 11002;
        QTest::newRow("administratively prohibited") << 1 << 1 << 11003;
        QTest::newRow("beyond the source's scope") << 1 << 2 << 11003;
        QTest::newRow("address unreachable") << 1 << 3 << 11003;
        QTest::newRow("port unreachable") << 1 << 4 << 11005;
        QTest::newRow("source address failed a policy") << 1 << 5 << 11003;
        QTest::newRow("reject route") << 1 << 6 << 11002;
        QTest::newRow("source routing header") << 1 << 7 << 11012;
        QTest::newRow("unknown code") << 1 << 99 << 11003;
        QTest::newRow("packet too big") << 2 << 0 << 11009;
        QTest::newRow("hop limit") << 3 << 0 << 11013;
        QTest::newRow("reassembly") << 3 << 1 << 11014;
        QTest::newRow("parameter problem") << 4 << 2 << 11015;
        QTest::newRow("echo request") << 128 << 0 << -1;
        QTest::newRow("echo reply") << 129 << 0 << -1;
        QTest::newRow("router advertisement") << 134 << 0 << -1;
        QTest::newRow("IPv4's time exceeded number") << 11 << 0 << -1;
    }
    void error6Status()
    {
        QFETCH(int, type);
        QFETCH(int, code);
        QFETCH(int, status);
        QCOMPARE(icmp6ErrorStatus(std::uint8_t(type), std::uint8_t(code)).value_or(-1), status);
    }

    void echo6Request()
    {
        const Bytes data = text("Echo data");
        const Bytes request = buildEcho6Request(0xABCD, 0x0007, data);
        QCOMPARE(request.size(), size_t(8 + data.size()));
        QCOMPARE(std::to_integer<int>(request[0]), 128);
        QCOMPARE(std::to_integer<int>(request[1]), 0);
        // The checksum covers the packet's addresses, which only the kernel knows for sure.
        QCOMPARE(std::to_integer<int>(request[2]) | std::to_integer<int>(request[3]), 0);
        QCOMPARE(std::to_integer<int>(request[4]), 0xAB);
        QCOMPARE(std::to_integer<int>(request[5]), 0xCD);
        QCOMPARE(std::to_integer<int>(request[7]), 7);
        QVERIFY(std::equal(data.begin(), data.end(), request.begin() + 8));
    }

    void checksum()
    {
        // The worked example of RFC 1071, then an odd length and an all-zero packet.
        const Bytes example{std::byte{0x00}, std::byte{0x01}, std::byte{0xf2}, std::byte{0x03},
                            std::byte{0xf4}, std::byte{0xf5}, std::byte{0xf6}, std::byte{0xf7}};
        QCOMPARE(internetChecksum(example), std::uint16_t(0x220d));
        const Bytes odd{std::byte{0x01}, std::byte{0x02}, std::byte{0x03}};
        QCOMPARE(internetChecksum(odd), std::uint16_t(~0x0402 & 0xFFFF));
        QCOMPARE(internetChecksum(Bytes(8)), std::uint16_t(0xFFFF));
    }

    void echoRequest()
    {
        const Bytes data = text("Echo data");
        const Bytes request = buildEchoRequest(0xABCD, 0x0007, data);
        QCOMPARE(request.size(), size_t(8 + data.size()));
        QCOMPARE(std::to_integer<int>(request[0]), 8);
        QCOMPARE(std::to_integer<int>(request[1]), 0);
        QCOMPARE(std::to_integer<int>(request[4]), 0xAB);
        QCOMPARE(std::to_integer<int>(request[5]), 0xCD);
        QCOMPARE(std::to_integer<int>(request[7]), 7);
        QCOMPARE(internetChecksum(request), std::uint16_t(0)); // a valid checksum sums to zero
        QVERIFY(std::equal(data.begin(), data.end(), request.begin() + 8));
        QCOMPARE(internetChecksum(buildEchoRequest(1, 2, {})), std::uint16_t(0));
    }

    void errorString_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0 << "No error";
        QTest::newRow("11001") << 11001 << "Buffer too small";
        QTest::newRow("11007") << 11007 << "Bad option";
        QTest::newRow("11010") << 11010 << "Request timed out";
        QTest::newRow("11013") << 11013 << "TTL expired in transit";
        QTest::newRow("11018") << 11018 << "Bad Destination";
        QTest::newRow("11020") << 11020 << "Spec MTU change";
        QTest::newRow("11021") << 11021 << "MTU change";
        QTest::newRow("11050") << 11050 << "General failure";
        QTest::newRow("11255") << 11255 << "Pending";
        QTest::newRow("outside the table") << 12 << "ICMP error #12";
        QTest::newRow("gap in the table") << 11022 << "ICMP error #11022";
        QTest::newRow("negative") << -7 << "ICMP error #-7";
        QTest::newRow("resolver number") << 11004 << "Destination protocol unreachable";
    }
    void errorString()
    {
        QFETCH(int, error);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(IcmpErrorString(error)), text);
    }
};

QTEST_GUILESS_MAIN(TestIcmpPackets)
#include "test_icmp_packets.moc"
