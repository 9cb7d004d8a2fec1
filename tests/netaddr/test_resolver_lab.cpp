// Name lookups through the lab's name server (run in qm-c): the asynchronous resolver and
// the blocking helpers on real answers.
#include <QtTest>

#include "netaddr/async_resolver.h"
#include "netaddr/ip_misc.h"
#include "tests/lab/lab_hosts.h"

#include <QProcess>

#include <arpa/inet.h>

using namespace netaddr;

namespace {
QString dotted(std::uint32_t a)
{
    return QString::fromStdString(IPToStr(static_cast<std::int32_t>(a)));
}
QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
QStringList texts(const std::vector<IpAddress>& all)
{
    QStringList out;
    for (const IpAddress& a : all)
        out << QString::fromStdString(a.text());
    return out;
}
// The addresses the system's own lookup tool gives for name in this namespace, in its order,
// each once; nullopt when the tool can't be run.
std::optional<QStringList> getentAhosts(const QString& name)
{
    QProcess p;
    p.start(QStringLiteral("getent"), {QStringLiteral("ahosts"), name});
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    QStringList out;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        const QString address = line.section(' ', 0, 0, QString::SectionSkipEmpty);
        if (!address.isEmpty() && !out.contains(address))
            out << address;
    }
    return out;
}
} // namespace

class TestResolverLab : public QObject {
    Q_OBJECT
private slots:
    void asyncLookup_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("error");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QString>("official");
        QTest::newRow("target") << q(lab::TargetName) << 0 << QStringList{q(lab::TargetIp)} << q(lab::TargetName);
        QTest::newRow("alias gives the canonical name")
            << q(lab::TargetAlias) << 0 << QStringList{q(lab::TargetIp)} << q(lab::TargetName);
        QTest::newRow("two addresses")
            << q(lab::MultiName) << 0 << QStringList{q(lab::MultiIps[0]), q(lab::MultiIps[1])} << q(lab::MultiName);
        QTest::newRow("no reverse record") << q(lab::NoPtrName) << 0 << QStringList{q(lab::NoPtrIp)} << q(lab::NoPtrName);
        QTest::newRow("unknown") << q(lab::UnknownName) << int(WSAHOST_NOT_FOUND) << QStringList{} << QString();
        QTest::newRow("unknown single label") << "nosuchhost" << int(WSAHOST_NOT_FOUND) << QStringList{} << QString();
        QTest::newRow("empty") << "" << int(WSAHOST_NOT_FOUND) << QStringList{} << QString();
        // Asked for in the form the name server holds; the name given back in its characters.
        QTest::newRow("international name") << q(lab::IdnName) << 0 << QStringList{q(lab::NoPtrIp)} << q(lab::IdnName);
        QTest::newRow("international name in capitals")
            << QString::fromUtf8("B\xc3\x9c" "CHER.qm.test") << 0 << QStringList{q(lab::NoPtrIp)} << q(lab::IdnName);
        QTest::newRow("international name as held") << q(lab::IdnNameAce) << 0 << QStringList{q(lab::NoPtrIp)}
                                                    << q(lab::IdnName);
    }
    void asyncLookup()
    {
        QFETCH(QString, name);
        QFETCH(int, error);
        QFETCH(QStringList, addresses);
        QFETCH(QString, official);
        AsyncResolver resolver;
        std::optional<LookupResult> got;
        resolver.start(name.toStdString(), [&](auto, const LookupResult& r) { got = r; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(got->error, error);
        QStringList found;
        for (auto a : got->addresses)
            found << dotted(a);
        // The name server may rotate several records; which comes first is its choice.
        found.sort();
        addresses.sort();
        QCOMPARE(found, addresses);
        if (!error)
            QCOMPARE(QString::fromStdString(got->officialName), official);
    }

    void lookupHostAddr_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("anyOf"); // empty: -1
        QTest::newRow("name") << q(lab::TargetName) << QStringList{q(lab::TargetIp)};
        QTest::newRow("one of two") << q(lab::MultiName) << QStringList{q(lab::MultiIps[0]), q(lab::MultiIps[1])};
        QTest::newRow("unknown") << q(lab::UnknownName) << QStringList{};
        QTest::newRow("international name") << q(lab::IdnName) << QStringList{q(lab::NoPtrIp)};
    }
    void lookupHostAddr()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, anyOf);
        const std::int32_t got = LookupHostAddr(name.toStdString());
        if (anyOf.isEmpty())
            QCOMPARE(got, -1);
        else
            QVERIFY2(anyOf.contains(dotted(std::uint32_t(got))), qPrintable(dotted(std::uint32_t(got))));
    }

    void lookupHostName_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("name");
        QTest::newRow("target") << q(lab::TargetIp) << q(lab::TargetName);
        QTest::newRow("router") << q(lab::RouterIps[4]) << "router5.qm.test";
        QTest::newRow("no reverse record gives the dotted text") << q(lab::NoPtrIp) << q(lab::NoPtrIp);
        QTest::newRow("no host at all") << q(lab::UnreachableIp) << q(lab::UnreachableIp);
        QTest::newRow("international name") << q(lab::IdnPtrIp) << q(lab::IdnName);
    }
    void lookupHostName()
    {
        QFETCH(QString, address);
        QFETCH(QString, name);
        const auto a = std::int32_t(inet_addr(address.toLatin1().constData()));
        QCOMPARE(QString::fromStdString(LookupHostName(a)), name);
    }

    // The asynchronous reverse lookup: a name, or 11001 where the address has none (never
    // the dotted text: the caller decides what to show).
    void asyncReverse_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("name");
        QTest::newRow("target") << q(lab::TargetIp) << 0 << q(lab::TargetName);
        QTest::newRow("router") << q(lab::RouterIps[4]) << 0 << "router5.qm.test";
        QTest::newRow("no reverse record") << q(lab::NoPtrIp) << int(WSAHOST_NOT_FOUND) << QString();
        QTest::newRow("no host at all") << q(lab::UnreachableIp) << int(WSAHOST_NOT_FOUND) << QString();
        QTest::newRow("international name") << q(lab::IdnPtrIp) << 0 << q(lab::IdnName);
    }
    void asyncReverse()
    {
        QFETCH(QString, address);
        QFETCH(int, error);
        QFETCH(QString, name);
        AsyncResolver resolver;
        std::optional<ReverseResult> got;
        const auto h = resolver.reverse(inet_addr(address.toLatin1().constData()),
                                        [&](auto, const ReverseResult& r) { got = r; });
        QVERIFY(h != 0);
        QVERIFY(!got.has_value()); // never inside the call
        QVERIFY(resolver.pending(h));
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QVERIFY(!resolver.pending(h));
        QCOMPARE(got->error, error);
        QCOMPARE(QString::fromStdString(got->name), name);
    }

    // Names of either family or both: every address once, in the order the system's lookup
    // gives them in this namespace; the IPv4 list holds only the IPv4 ones.
    void bothFamiliesAsTheSystemGivesThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("expected"); // as a set
        QTest::newRow("IPv6 only") << q(lab::V6OnlyName) << QStringList{q(lab::V6OnlyIp)};
        QTest::newRow("IPv6 only, the target") << q(lab::V6TargetName) << QStringList{q(lab::V6TargetIp)};
        QTest::newRow("both") << q(lab::DualName) << QStringList{q(lab::DualIp4), q(lab::DualIp6)};
        QTest::newRow("IPv4 only") << q(lab::TargetName) << QStringList{q(lab::TargetIp)};
        QTest::newRow("IPv6 only, the dropping host") << q(lab::V6DropName) << QStringList{q(lab::V6DropIp)};
    }
    void bothFamiliesAsTheSystemGivesThem()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, expected);
        const auto system = getentAhosts(name);
        if (!system)
            QSKIP("getent could not be run");
        const LookupResult r = lookup(name.toStdString());
        QCOMPARE(r.error, 0);
        QCOMPARE(texts(r.all), *system);
        QStringList sorted = texts(r.all), wanted = expected;
        sorted.sort();
        wanted.sort();
        QCOMPARE(sorted, wanted);
        QStringList v4;
        for (const auto a : r.addresses)
            v4 << dotted(a);
        QStringList v4wanted;
        for (const QString& e : expected)
            if (!e.contains(':'))
                v4wanted << e;
        QCOMPARE(v4, v4wanted);
        QCOMPARE(QString::fromStdString(r.officialName), name);
    }

    // Which address a connection takes, both ways, on real answers.
    void preferredOnRealAnswers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ipv4First");
        QTest::addColumn<QString>("ipv6First");
        QTest::newRow("both") << q(lab::DualName) << q(lab::DualIp4) << q(lab::DualIp6);
        QTest::newRow("IPv6 only") << q(lab::V6OnlyName) << q(lab::V6OnlyIp) << q(lab::V6OnlyIp);
        QTest::newRow("IPv4 only") << q(lab::TargetName) << q(lab::TargetIp) << q(lab::TargetIp);
    }
    void preferredOnRealAnswers()
    {
        QFETCH(QString, name);
        QFETCH(QString, ipv4First);
        QFETCH(QString, ipv6First);
        AsyncResolver resolver;
        std::optional<LookupResult> got;
        resolver.start(name.toStdString(), [&](auto, const LookupResult& r) { got = r; });
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(got->error, 0);
        const auto four = PreferredAddress(*got, false), six = PreferredAddress(*got, true);
        QVERIFY(four && six);
        QCOMPARE(QString::fromStdString(four->text()), ipv4First);
        QCOMPARE(QString::fromStdString(six->text()), ipv6First);
    }

    void unknownNameHasNoAddressOfEitherFamily()
    {
        const LookupResult r = lookup(std::string(lab::UnknownName));
        QCOMPARE(r.error, int(WSAHOST_NOT_FOUND));
        QVERIFY(r.all.empty());
        QVERIFY(!PreferredAddress(r, false));
        QVERIFY(!PreferredAddress(r, true));
    }

    // Reverse lookups of IPv6 addresses: the PTR name, or 11001 where there is none.
    void reverseV6_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("name");
        QTest::newRow("target") << q(lab::V6TargetIp) << 0 << q(lab::V6TargetName);
        QTest::newRow("IPv6-only name") << q(lab::V6OnlyIp) << 0 << q(lab::V6OnlyName);
        QTest::newRow("both families: the IPv6 one's own name") << q(lab::DualIp6) << 0 << q(lab::DualName);
        QTest::newRow("no reverse record") << q(lab::V6NoPtrIp) << int(WSAHOST_NOT_FOUND) << QString();
        QTest::newRow("no host at all") << q(lab::V6UnreachableIp) << int(WSAHOST_NOT_FOUND) << QString();
    }
    void reverseV6()
    {
        QFETCH(QString, address);
        QFETCH(int, error);
        QFETCH(QString, name);
        const auto a = ParseAddress(address.toStdString());
        QVERIFY(a);
        const ReverseResult blocking = reverseLookup(*a);
        QCOMPARE(blocking.error, error);
        QCOMPARE(QString::fromStdString(blocking.name), name);
        AsyncResolver resolver;
        std::optional<ReverseResult> got;
        QVERIFY(resolver.reverse(*a, [&](auto, const ReverseResult& r) { got = r; }) != 0);
        QVERIFY(!got.has_value());
        QTRY_VERIFY_WITH_TIMEOUT(got.has_value(), 10000);
        QCOMPARE(got->error, error);
        QCOMPARE(QString::fromStdString(got->name), name);
    }

    // Forward and reverse lookups share one set of handles: a cancel of one kind leaves the
    // other alone, and each answer reaches its own callback.
    void forwardAndReverseTogether()
    {
        AsyncResolver resolver;
        std::optional<LookupResult> forward;
        std::optional<ReverseResult> reverse, cancelled;
        const auto a = resolver.start(std::string(lab::TargetName), [&](auto, const LookupResult& r) { forward = r; });
        const auto b = resolver.reverse(inet_addr(lab::TargetIp.data()), [&](auto, const ReverseResult& r) { reverse = r; });
        const auto c = resolver.reverse(inet_addr(lab::RouterIps[0].data()),
                                        [&](auto, const ReverseResult& r) { cancelled = r; });
        QVERIFY(a != b && b != c && a != c);
        QVERIFY(resolver.cancel(c));
        QVERIFY(!resolver.cancel(c));
        QTRY_VERIFY_WITH_TIMEOUT(forward.has_value() && reverse.has_value(), 10000);
        QCOMPARE(QString::fromStdString(reverse->name), q(lab::TargetName));
        QCOMPARE(forward->addresses.size(), std::size_t(1));
        QTest::qWait(200); // the cancelled one's worker has long finished by now
        QVERIFY(!cancelled.has_value());
    }
};

QTEST_GUILESS_MAIN(TestResolverLab)
#include "test_resolver_lab.moc"
