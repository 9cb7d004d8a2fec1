// The link's neighbours: rtnetlink neighbour messages taken apart (valid, edge and malformed
// ones), the IEEE registry's text read into vendors, and the registry read lazily beside the
// caller. Nothing here touches the network.
#include <QtTest>

#include "netaddr/link_neighbours.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <arpa/inet.h>

#include <cstring>

using namespace netaddr;

namespace {
// A netlink message as the kernel writes it: header, ndmsg, then attributes.
struct Message {
    std::uint16_t type = RTM_NEWNEIGH;
    std::uint8_t family = AF_INET;
    std::uint16_t state = NUD_REACHABLE;
    std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> attrs;
};

std::vector<std::byte> encode(const std::vector<Message>& messages)
{
    std::vector<std::byte> out;
    for (const Message& m : messages) {
        std::vector<std::byte> body(NLMSG_ALIGN(sizeof(ndmsg)));
        ndmsg nd{};
        nd.ndm_family = m.family;
        nd.ndm_state = m.state;
        std::memcpy(body.data(), &nd, sizeof nd);
        for (const auto& [type, data] : m.attrs) {
            rtattr a{};
            a.rta_len = std::uint16_t(RTA_LENGTH(data.size()));
            a.rta_type = type;
            const std::size_t at = body.size();
            body.resize(at + RTA_ALIGN(a.rta_len));
            std::memcpy(body.data() + at, &a, sizeof a);
            std::memcpy(body.data() + at + RTA_LENGTH(0), data.data(), data.size());
        }
        nlmsghdr h{};
        h.nlmsg_len = std::uint32_t(NLMSG_HDRLEN + body.size());
        h.nlmsg_type = m.type;
        const std::size_t at = out.size();
        out.resize(at + NLMSG_ALIGN(h.nlmsg_len));
        std::memcpy(out.data() + at, &h, sizeof h);
        std::memcpy(out.data() + at + NLMSG_HDRLEN, body.data(), body.size());
    }
    return out;
}

std::vector<std::uint8_t> v4(const char* text)
{
    std::vector<std::uint8_t> b(4);
    inet_pton(AF_INET, text, b.data());
    return b;
}
std::vector<std::uint8_t> v6(const char* text)
{
    std::vector<std::uint8_t> b(16);
    inet_pton(AF_INET6, text, b.data());
    return b;
}
const std::vector<std::uint8_t> Mac{0x00, 0x16, 0x3e, 0xc9, 0x00, 0x01};

QStringList texts(const std::vector<Neighbour>& found)
{
    QStringList out;
    for (const Neighbour& n : found)
        out << QString::fromStdString(n.address.text() + " " + MacText(n.mac));
    return out;
}
} // namespace

Q_DECLARE_METATYPE(std::vector<std::byte>)

class TestLinkNeighbours : public QObject {
    Q_OBJECT
private slots:
    void messages_data()
    {
        QTest::addColumn<std::vector<std::byte>>("bytes");
        QTest::addColumn<QStringList>("found");
        const QString entry4 = "10.201.0.1 00:16:3e:c9:00:01";
        const Message ok4{RTM_NEWNEIGH, AF_INET, NUD_REACHABLE, {{NDA_DST, v4("10.201.0.1")}, {NDA_LLADDR, Mac}}};
        const Message ok6{RTM_NEWNEIGH, AF_INET6, NUD_STALE, {{NDA_LLADDR, Mac}, {NDA_DST, v6("2001:db8:201::1")}}};
        QTest::newRow("IPv4 and IPv6") << encode({ok4, ok6}) << QStringList{entry4, "2001:db8:201::1 00:16:3e:c9:00:01"};
        Message incomplete = ok4;
        incomplete.state = NUD_INCOMPLETE;
        Message failed = ok4;
        failed.state = NUD_FAILED;
        QTest::newRow("incomplete and failed left out") << encode({incomplete, failed, ok4}) << QStringList{entry4};
        const Message noMac{RTM_NEWNEIGH, AF_INET, NUD_REACHABLE, {{NDA_DST, v4("10.0.0.9")}}};
        const Message longMac{RTM_NEWNEIGH, AF_INET, NUD_REACHABLE, {{NDA_DST, v4("10.0.0.9")}, {NDA_LLADDR, {1, 2, 3, 4, 5, 6, 7, 8}}}};
        const Message badDst{RTM_NEWNEIGH, AF_INET, NUD_REACHABLE, {{NDA_DST, {10, 0, 0}}, {NDA_LLADDR, Mac}}};
        const Message otherFamily{RTM_NEWNEIGH, AF_BRIDGE, NUD_REACHABLE, {{NDA_LLADDR, Mac}}};
        const Message otherType{RTM_NEWLINK, AF_INET, NUD_REACHABLE, {{NDA_DST, v4("10.0.0.9")}, {NDA_LLADDR, Mac}}};
        QTest::newRow("unusable entries skipped")
            << encode({noMac, longMac, badDst, otherFamily, otherType, ok4}) << QStringList{entry4};
        const Message done{NLMSG_DONE, 0, 0, {}};
        QTest::newRow("done ends the dump") << encode({ok4, done, ok6}) << QStringList{entry4};
        std::vector<std::byte> cut = encode({ok4, ok6});
        cut.resize(cut.size() - 3);
        QTest::newRow("second message cut short") << cut << QStringList{entry4};
        std::vector<std::byte> badAttr = encode({ok4});
        // The attribute's length claims more than the message holds: the entry is dropped.
        rtattr a{};
        std::memcpy(&a, badAttr.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg)), sizeof a);
        a.rta_len = 200;
        std::memcpy(badAttr.data() + NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg)), &a, sizeof a);
        QTest::newRow("attribute too long") << badAttr << QStringList{};
        std::vector<std::byte> zeroLength = encode({ok4});
        std::memset(zeroLength.data(), 0, 4); // nlmsg_len 0: no way forward
        QTest::newRow("message length 0") << zeroLength << QStringList{};
        QTest::newRow("empty") << std::vector<std::byte>{} << QStringList{};
        QTest::newRow("a few stray bytes") << std::vector<std::byte>(7, std::byte{0xff}) << QStringList{};
    }
    void messages()
    {
        QFETCH(std::vector<std::byte>, bytes);
        QFETCH(QStringList, found);
        QCOMPARE(texts(ParseNeighbourMessages(bytes)), found);
    }

    void ouiText()
    {
        const std::string text =
            "OUI/MA-L                                                    Organization\r\n"
            "company_id                                                  Organization\r\n"
            "\r\n"
            "00-16-3E   (hex)\t\tXensource, Inc.\r\n"
            "00163E     (base 16)\t\tXensource, Inc.\r\n"
            "\t\t\t\tSome Street 1\r\n"
            "ac-de-48   (hex)\t\tlower case  \n"
            "00-22-7G   (hex)\t\tNot hex\r\n"
            "00-22-72   (hax)\t\tNo tag\r\n"
            "00-22-73   (hex)\t\t\r\n"
            "00-22-74   (hex)\t\tLast line without its end";
        const auto vendors = ParseOuiText(text);
        QCOMPARE(vendors.size(), std::size_t(3));
        QCOMPARE(vendors.at(0x00163e), std::string("Xensource, Inc."));
        QCOMPARE(vendors.at(0xacde48), std::string("lower case"));
        QCOMPARE(vendors.at(0x002274), std::string("Last line without its end"));
    }

    // Read beside the caller: empty until read, then the vendor; a locally administered or
    // group address is nobody's; a missing file names none.
    void registryLazy()
    {
        QTemporaryFile file;
        QVERIFY(file.open());
        file.write("00-16-3E   (hex)\t\tXensource, Inc.\r\n");
        file.close();
        OuiRegistry registry(file.fileName().toStdString());
        const MacAddress mac{0x00, 0x16, 0x3e, 0xc9, 0x00, 0x01};
        registry.vendor(mac); // starts the reading
        QTRY_VERIFY(registry.ready());
        QCOMPARE(registry.vendor(mac), std::string("Xensource, Inc."));
        QCOMPARE(registry.vendor({0x02, 0x16, 0x3e, 0, 0, 1}), std::string()); // locally administered
        QCOMPARE(registry.vendor({0x01, 0x16, 0x3e, 0, 0, 1}), std::string()); // group
        QCOMPARE(registry.vendor({0x00, 0x99, 0x99, 0, 0, 1}), std::string());
        OuiRegistry none("/nonexistent/oui.txt");
        none.vendor(mac);
        QTRY_VERIFY(none.ready());
        QCOMPARE(none.vendor(mac), std::string());
    }

    // Debian's own file, where ieee-data is installed.
    void debianRegistry()
    {
        if (!QFile::exists(QLatin1String(OuiRegistry::DebianPath)))
            QSKIP("ieee-data is not installed");
        OuiRegistry registry;
        const MacAddress mac{0x00, 0x16, 0x3e, 0, 0, 1};
        registry.vendor(mac);
        QTRY_VERIFY_WITH_TIMEOUT(registry.ready(), 10000);
        QCOMPARE(registry.vendor(mac), std::string("Xensource, Inc."));
    }

    void macText() { QCOMPARE(MacText({0x00, 0x1a, 0xff, 0x0b, 0xc0, 0x01}), std::string("00:1a:ff:0b:c0:01")); }
};

QTEST_GUILESS_MAIN(TestLinkNeighbours)
#include "test_link_neighbours.moc"
