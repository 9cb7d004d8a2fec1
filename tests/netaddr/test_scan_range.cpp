// The range a scan covers, from the text typed into the range dialog or given to the command
// line's --range: the hosts in order, or the sentence that refuses the text.
#include <QtTest>

#include "netaddr/scan_range.h"

using namespace netaddr;

class TestScanRange : public QObject {
    Q_OBJECT
private slots:
    // Accepted texts: how many hosts, and the first and last of them.
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::newRow("/24 without network and broadcast") << "10.1.2.0/24" << 254 << "10.1.2.1" << "10.1.2.254";
        QTest::newRow("host bits set: the prefix's network") << "10.1.2.77/24" << 254 << "10.1.2.1" << "10.1.2.254";
        QTest::newRow("/30 two hosts") << "192.0.2.4/30" << 2 << "192.0.2.5" << "192.0.2.6";
        QTest::newRow("/31 both ends") << "192.0.2.4/31" << 2 << "192.0.2.4" << "192.0.2.5";
        QTest::newRow("/32 the one") << "192.0.2.9/32" << 1 << "192.0.2.9" << "192.0.2.9";
        QTest::newRow("/16 just fits") << "10.210.0.0/16" << 65534 << "10.210.0.1" << "10.210.255.254";
        QTest::newRow("span") << "10.1.2.1-10.1.2.50" << 50 << "10.1.2.1" << "10.1.2.50";
        QTest::newRow("span across an octet") << "10.1.2.250-10.1.3.5" << 12 << "10.1.2.250" << "10.1.3.5";
        QTest::newRow("span of one") << "10.1.2.7-10.1.2.7" << 1 << "10.1.2.7" << "10.1.2.7";
        QTest::newRow("span at the top of IPv4") << "255.255.255.254-255.255.255.255" << 2 << "255.255.255.254"
                                                 << "255.255.255.255";
        QTest::newRow("span of exactly 65,536") << "10.0.0.0-10.0.255.255" << 65536 << "10.0.0.0" << "10.0.255.255";
        QTest::newRow("IPv6 /120 all kept") << "2001:db8::/120" << 256 << "2001:db8::" << "2001:db8::ff";
        QTest::newRow("IPv6 /112 the largest") << "2001:db8:1::/112" << 65536 << "2001:db8:1::" << "2001:db8:1::ffff";
        QTest::newRow("IPv6 span") << "2001:db8::fe-2001:db8::101" << 4 << "2001:db8::fe" << "2001:db8::101";
        QTest::newRow("IPv6 span over a 64-bit half")
            << "2001:db8:0:0:ffff:ffff:ffff:ffff-2001:db8:0:1::1" << 3 << "2001:db8::ffff:ffff:ffff:ffff" << "2001:db8:0:1::1";
        QTest::newRow("list, blanks commas lines") << " host-a.lab, 10.1.2.3\n\n2001:db8::1\t,, b_c " << 4 << "host-a.lab"
                                                   << "b_c";
        QTest::newRow("list with a prefix and duplicates") << "10.1.2.1 10.1.2.0/30 10.1.2.2" << 2 << "10.1.2.1"
                                                           << "10.1.2.2";
        QTest::newRow("IPv6 canonical text") << "2001:DB8:0:0::0001" << 1 << "2001:db8::1" << "2001:db8::1";
        QTest::newRow("a name with a dash is no span") << "gw-1.lab" << 1 << "gw-1.lab" << "gw-1.lab";
    }
    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(QString, first);
        QFETCH(QString, last);
        const ScanRange r = ParseScanRange(text.toStdString());
        QVERIFY2(r.ok(), r.error.c_str());
        QCOMPARE(int(r.hosts.size()), count);
        QCOMPARE(QString::fromStdString(r.hosts.front()), first);
        QCOMPARE(QString::fromStdString(r.hosts.back()), last);
    }

    // Every host of a span once and in order: no address skipped or repeated at a byte's edge.
    void spanIsContiguous()
    {
        const ScanRange r = ParseScanRange("10.1.2.254-10.1.3.2");
        const std::vector<std::string> expected{"10.1.2.254", "10.1.2.255", "10.1.3.0", "10.1.3.1", "10.1.3.2"};
        QCOMPARE(r.hosts, expected);
    }

    // Refused texts: a phrase the message must hold, so the user sees which part is wrong.
    void refused_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("says");
        QTest::newRow("empty") << "" << "no address given";
        QTest::newRow("only separators") << " ,\n, " << "no address given";
        QTest::newRow("backwards") << "10.1.2.50-10.1.2.1" << "backwards";
        QTest::newRow("IPv6 backwards") << "2001:db8::9-2001:db8::1" << "backwards";
        QTest::newRow("mixed families") << "10.1.2.1-2001:db8::1" << "mixes IPv4 and IPv6";
        QTest::newRow("prefix too long") << "10.1.2.0/33" << "0 to 32";
        QTest::newRow("IPv6 prefix too long") << "2001:db8::/129" << "0 to 128";
        QTest::newRow("prefix length no number") << "10.1.2.0/x" << "0 to 32";
        QTest::newRow("prefix length empty") << "10.1.2.0/" << "0 to 32";
        QTest::newRow("prefix negative") << "10.1.2.0/-1" << "0 to 32";
        QTest::newRow("prefix of a name") << "host.lab/24" << "is no address";
        QTest::newRow("/15 too large") << "10.0.0.0/15" << "131,070 addresses";
        QTest::newRow("/0 too large") << "0.0.0.0/0" << "4,294,967,294 addresses";
        QTest::newRow("IPv6 /111 too large") << "2001:db8::/111" << "more than 65,536";
        QTest::newRow("IPv6 /0 too large") << "::/0" << "more than 65,536";
        QTest::newRow("span too large") << "10.0.0.0-10.1.0.0" << "65,537 addresses";
        QTest::newRow("IPv6 span too large") << "2001:db8::-2001:db8::1:0" << "more than 65,536";
        QTest::newRow("IPv6 span across halves too large") << "2001:db8::-2001:db8:0:1::" << "more than 65,536";
        QTest::newRow("many small parts too large") << "10.0.0.0/17 10.1.0.0/17 10.2.0.0/24" << "in all";
        QTest::newRow("span end no address") << "10.1.2.1-10.1.2" << "'10.1.2' is no address";
        QTest::newRow("garbage") << "10.1.2.1 ho$t" << "'ho$t' is neither";
        QTest::newRow("short IPv4 form") << "10.1" << "is neither";
        QTest::newRow("octet out of range") << "10.1.2.256" << "is neither";
        QTest::newRow("bad IPv6") << "2001:db8:::1" << "is neither";
    }
    void refused()
    {
        QFETCH(QString, text);
        QFETCH(QString, says);
        const ScanRange r = ParseScanRange(text.toStdString());
        QVERIFY(!r.ok());
        QVERIFY(r.hosts.empty());
        QVERIFY2(QString::fromStdString(r.error).contains(says), r.error.c_str());
    }
};

QTEST_GUILESS_MAIN(TestScanRange)
#include "test_scan_range.moc"
