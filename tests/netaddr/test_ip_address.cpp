// Address texts of both families through the literal parser and back to text, the socket
// address round trip, and what the resolver makes of literals and of a result's families.
// Nothing here asks a name server.
#include <QtTest>

#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

using namespace netaddr;

namespace {

QString q(const std::string& s)
{
    return QString::fromStdString(s);
}

IpAddress v4(const char* dotted)
{
    return IpAddress::fromV4(inet_addr(dotted));
}

IpAddress v6(const char* text)
{
    std::array<std::uint8_t, 16> bytes{};
    if (inet_pton(AF_INET6, text, bytes.data()) != 1)
        qFatal("bad IPv6 text in the test: %s", text);
    return IpAddress::fromV6(bytes);
}

// The loopback interface's name, as the zone of an address is shown.
QString loName()
{
    char name[IF_NAMESIZE] = {};
    return QString::fromLatin1(if_indextoname(if_nametoindex("lo"), name));
}

} // namespace

Q_DECLARE_METATYPE(netaddr::LiteralError)

class TestIpAddress : public QObject {
    Q_OBJECT
private slots:
    // Each text: the address's text when it is a literal, else why not.
    void literals_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<bool>("isV6");
        QTest::addColumn<QString>("text"); // empty: no literal
        QTest::addColumn<LiteralError>("error");
        const auto ok4 = [](const char* row, const char* given, const char* text) {
            QTest::newRow(row) << given << false << text << LiteralError::NotALiteral;
        };
        const auto ok6 = [](const char* row, const char* given, QString text) {
            QTest::newRow(row) << given << true << text << LiteralError::NotALiteral;
        };
        const auto bad = [](const char* row, const char* given, LiteralError error) {
            QTest::newRow(row) << given << false << QString() << error;
        };
        ok4("dotted", "10.1.2.3", "10.1.2.3");
        ok4("two parts", "10.1", "10.0.0.1");
        ok4("hex and two parts", "0x7f.1", "127.0.0.1");
        ok4("one number", "167772161", "10.0.0.1");
        ok4("all ones", "255.255.255.255", "255.255.255.255");
        ok6("loopback", "::1", "::1");
        ok6("bracketed", "[::1]", "::1");
        ok6("capitals and zeros compressed", "2001:DB8::0:1", "2001:db8::1");
        ok6("full form", "2001:0db8:0201:0020:0000:0000:0000:0002", "2001:db8:201:20::2");
        ok6("longest zero run compressed", "2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::");
        ok6("unspecified", "::", "::");
        ok6("IPv4-mapped stays IPv6", "::ffff:10.1.2.3", "::ffff:10.1.2.3");
        ok6("zone by name", "fe80::1%lo", "fe80::1%" + loName());
        ok6("zone by number", "fe80::1%1", "fe80::1%" + loName());
        ok6("zone inside brackets", "[fe80::1%lo]", "fe80::1%" + loName());
        bad("empty", "", LiteralError::NotALiteral);
        bad("host name", "target.qm.test", LiteralError::NotALiteral);
        bad("dotted with a fifth part", "10.1.2.3.4", LiteralError::NotALiteral);
        bad("dotted out of range", "10.1.2.256", LiteralError::NotALiteral);
        bad("dotted followed by more", "10.1.2.3 junk", LiteralError::NotALiteral);
        bad("dotted after a blank", " 10.1.2.3", LiteralError::NotALiteral);
        bad("zone that names no interface", "fe80::1%nope", LiteralError::NoSuchZone);
        bad("zone number of no interface", "fe80::1%4000000000", LiteralError::NoSuchZone);
        bad("zone 0", "fe80::1%0", LiteralError::NoSuchZone);
        bad("zone name too long for an interface", "fe80::1%abcdefghijklmnopq", LiteralError::NoSuchZone);
        bad("empty zone", "fe80::1%", LiteralError::BadIPv6);
        bad("nine groups", "1:2:3:4:5:6:7:8:9", LiteralError::BadIPv6);
        bad("IPv4 in brackets", "[10.1.2.3]", LiteralError::BadIPv6);
        bad("opening bracket only", "[::1", LiteralError::BadIPv6);
        bad("closing bracket only", "::1]", LiteralError::BadIPv6);
        bad("empty brackets", "[]", LiteralError::BadIPv6);
        bad("three colons", ":::", LiteralError::BadIPv6);
        bad("two compressions", "1::2::3", LiteralError::BadIPv6);
        bad("group too long", "12345::1", LiteralError::BadIPv6);
        bad("not hex", "2001:db8::g", LiteralError::BadIPv6);
        bad("name with a port", "target.qm.test:80", LiteralError::BadIPv6);
    }
    void literals()
    {
        QFETCH(QString, given);
        QFETCH(bool, isV6);
        QFETCH(QString, text);
        QFETCH(LiteralError, error);
        const ParsedLiteral parsed = ParseLiteral(given.toStdString());
        QCOMPARE(ParseAddress(given.toStdString()), parsed.address);
        if (text.isEmpty()) {
            QVERIFY2(!parsed.address, qPrintable(q(parsed.address ? parsed.address->text() : "")));
            QCOMPARE(parsed.error, error);
            return;
        }
        QVERIFY(parsed.address);
        QCOMPARE(parsed.address->isV6(), isV6);
        QCOMPARE(q(parsed.address->text()), text);
        // The text shown parses back to the same address.
        QCOMPARE(ParseAddress(parsed.address->text()), parsed.address);
    }

    void embeddedZeroIsNoLiteral()
    {
        const std::string text("::1\0%lo", 7);
        QVERIFY(!ParseAddress(text));
        QCOMPARE(ParseLiteral(text).error, LiteralError::NotALiteral);
        QVERIFY(!ParseAddress(std::string("127.0.0.1\0", 10)));
    }

    void errorTexts()
    {
        QCOMPARE(q(LiteralErrorText(LiteralError::BadIPv6)), "not a valid IPv6 address");
        QCOMPARE(q(LiteralErrorText(LiteralError::NoSuchZone)), "no such interface");
    }

    // An address survives the trip through its socket address, port and zone included.
    void sockaddrRoundTrip_data()
    {
        QTest::addColumn<QString>("given");
        QTest::newRow("IPv4") << "10.201.20.2";
        QTest::newRow("IPv6") << "2001:db8:201:20::2";
        QTest::newRow("IPv6 with zone") << "fe80::1%lo";
        QTest::newRow("IPv4-mapped") << "::ffff:10.1.2.3";
    }
    void sockaddrRoundTrip()
    {
        QFETCH(QString, given);
        const auto address = ParseAddress(given.toStdString());
        QVERIFY(address);
        sockaddr_storage storage{};
        const socklen_t length = address->toSockaddr(storage, 79);
        const auto* sa = reinterpret_cast<const sockaddr*>(&storage);
        if (address->isV4()) {
            QCOMPARE(length, socklen_t(sizeof(sockaddr_in)));
            QCOMPARE(sa->sa_family, sa_family_t(AF_INET));
            QCOMPARE(ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port), 79);
        } else {
            QCOMPARE(length, socklen_t(sizeof(sockaddr_in6)));
            QCOMPARE(sa->sa_family, sa_family_t(AF_INET6));
            QCOMPARE(ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port), 79);
            QCOMPARE(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_scope_id, address->scope());
        }
        QCOMPARE(IpAddress::fromSockaddr(sa, length), address);
        QVERIFY(!IpAddress::fromSockaddr(sa, length - 1)); // cut short
        sockaddr unix{};
        unix.sa_family = AF_UNIX;
        QVERIFY(!IpAddress::fromSockaddr(&unix, sizeof unix));
    }

    // What the blocking lookup makes of literals: the address itself at once, or the literal's
    // own failure with its reason; never a question to a name server.
    void lookupOfLiterals_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("official");
        QTest::newRow("IPv4") << "10.201.20.2" << 0 << "10.201.20.2" << "10.201.20.2";
        QTest::newRow("IPv4 short form, named as typed") << "127.1" << 0 << "127.0.0.1" << "127.1";
        QTest::newRow("IPv6") << "2001:DB8::0:1" << 0 << "2001:db8::1" << "2001:db8::1";
        QTest::newRow("IPv6 in brackets") << "[::1]" << 0 << "::1" << "::1";
        QTest::newRow("IPv6 with zone") << "fe80::1%lo" << 0 << "fe80::1%" + loName() << "fe80::1%" + loName();
        QTest::newRow("malformed IPv6") << "1:2:3:4:5:6:7:8:9" << int(RESOLVER_BAD_IPV6) << "" << "";
        QTest::newRow("unbalanced bracket") << "[::1" << int(RESOLVER_BAD_IPV6) << "" << "";
        QTest::newRow("no such zone") << "fe80::1%nope" << int(RESOLVER_NO_SUCH_ZONE) << "" << "";
    }
    void lookupOfLiterals()
    {
        QFETCH(QString, given);
        QFETCH(int, error);
        QFETCH(QString, address);
        QFETCH(QString, official);
        const LookupResult r = lookup(given.toStdString());
        QCOMPARE(r.error, error);
        if (error) {
            QVERIFY(r.all.empty());
            QVERIFY(r.addresses.empty());
            return;
        }
        QCOMPARE(r.all.size(), std::size_t(1));
        QCOMPARE(q(r.all[0].text()), address);
        QCOMPARE(q(r.officialName), official);
        // The IPv4 list holds the IPv4 addresses only.
        if (r.all[0].isV4())
            QCOMPARE(r.addresses, std::vector<std::uint32_t>{r.all[0].v4()});
        else
            QVERIFY(r.addresses.empty());
    }

    // The reasons of the literal failures are the parser's texts, so "Unknown Host: X (no such
    // interface)" reads the same wherever it is written.
    void literalFailureTexts()
    {
        QCOMPARE(q(ResolverErrorText(RESOLVER_BAD_IPV6)), "not a valid IPv6 address");
        QCOMPARE(q(ResolverErrorSuffix(RESOLVER_NO_SUCH_ZONE)), " (no such interface)");
        QVERIFY(RESOLVER_BAD_IPV6 != RESOLVER_NO_SUCH_ZONE);
        for (const int other : {int(WSAEINTR_CANCELLED), int(WSAHOST_NOT_FOUND), int(WSATRY_AGAIN),
                                int(WSANO_RECOVERY), int(WSANO_DATA)}) {
            QVERIFY(other != RESOLVER_BAD_IPV6);
            QVERIFY(other != RESOLVER_NO_SUCH_ZONE);
        }
    }

    // Which address of a result a connection uses.
    void preferredAddress_data()
    {
        QTest::addColumn<QStringList>("all");
        QTest::addColumn<bool>("preferIPv6");
        QTest::addColumn<QString>("chosen"); // empty: none
        const QStringList mixed{"2001:db8::4", "10.0.0.4", "2001:db8::5", "10.0.0.5"};
        QTest::newRow("both, IPv4 first by default") << mixed << false << "10.0.0.4";
        QTest::newRow("both, IPv6 preferred") << mixed << true << "2001:db8::4";
        QTest::newRow("IPv6 only, IPv4 preferred") << QStringList{"2001:db8::3"} << false << "2001:db8::3";
        QTest::newRow("IPv4 only, IPv6 preferred") << QStringList{"10.0.0.2", "10.0.0.3"} << true << "10.0.0.2";
        QTest::newRow("none") << QStringList{} << false << "";
        QTest::newRow("none, IPv6 preferred") << QStringList{} << true << "";
    }
    void preferredAddress()
    {
        QFETCH(QStringList, all);
        QFETCH(bool, preferIPv6);
        QFETCH(QString, chosen);
        LookupResult r;
        for (const QString& a : all)
            r.all.push_back(a.contains(':') ? v6(a.toLatin1().constData()) : v4(a.toLatin1().constData()));
        const auto got = PreferredAddress(r, preferIPv6);
        if (chosen.isEmpty())
            QVERIFY(!got);
        else
            QCOMPARE(q(got ? got->text() : "(none)"), chosen);
    }

    // The asynchronous resolver hands literals of both families over the same way.
    void asyncLiteral()
    {
        AsyncResolver resolver;
        std::optional<LookupResult> six, bad;
        resolver.start("[2001:db8:201:20::2]", [&](auto, const LookupResult& r) { six = r; });
        resolver.start("fe80::1%nope", [&](auto, const LookupResult& r) { bad = r; });
        QTRY_VERIFY(six && bad);
        QCOMPARE(six->error, 0);
        QCOMPARE(six->all, std::vector<IpAddress>{v6("2001:db8:201:20::2")});
        QCOMPARE(bad->error, int(RESOLVER_NO_SUCH_ZONE));
    }
};

QTEST_GUILESS_MAIN(TestIpAddress)
#include "test_ip_address.moc"
