// lab.env builds the lab and lab_hosts.h tells the C++ tests about it: they must agree.
#include <QtTest>

#include "tests/lab/lab_hosts.h"

#include <QFile>
#include <QRegularExpression>

namespace {
QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
template <class C>
QString joined(const C& values)
{
    QStringList parts;
    for (const auto& v : values) {
        if constexpr (std::is_arithmetic_v<std::decay_t<decltype(v)>>)
            parts << QString::number(v);
        else
            parts << q(v);
    }
    return parts.join(' ');
}
} // namespace

class TestLabHosts : public QObject {
    Q_OBJECT
    QHash<QString, QString> env;
private slots:
    void initTestCase()
    {
        QFile f(qEnvironmentVariable("QUILLOMAT_SOURCE_DIR") + "/tests/lab/lab.env");
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(f.fileName()));
        static const QRegularExpression line("^(QM_LAB_\\w+)=(\"([^\"]*)\"|(\\S*))");
        for (const QString& l : QString::fromUtf8(f.readAll()).split('\n')) {
            const auto m = line.match(l);
            if (m.hasMatch())
                env.insert(m.captured(1), m.captured(3).isEmpty() ? m.captured(4) : m.captured(3));
        }
        QVERIFY(env.size() > 30);
    }
    void agree_data()
    {
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::newRow("QM_LAB_DOMAIN") << "QM_LAB_DOMAIN" << q(lab::Domain);
        QTest::newRow("QM_LAB_CLIENT_NS") << "QM_LAB_CLIENT_NS" << q(lab::ClientNs);
        QTest::newRow("QM_LAB_CLIENT_IP") << "QM_LAB_CLIENT_IP" << q(lab::ClientIp);
        QTest::newRow("QM_LAB_RAW_CLIENT_NS") << "QM_LAB_RAW_CLIENT_NS" << q(lab::RawClientNs);
        QTest::newRow("QM_LAB_RAW_CLIENT_IP") << "QM_LAB_RAW_CLIENT_IP" << q(lab::RawClientIp);
        QTest::newRow("QM_LAB_RAW_CLIENT_FIRST_HOP") << "QM_LAB_RAW_CLIENT_FIRST_HOP" << q(lab::RawClientFirstHop);
        QTest::newRow("QM_LAB_SLOW_CLIENT_NS") << "QM_LAB_SLOW_CLIENT_NS" << q(lab::SlowClientNs);
        QTest::newRow("QM_LAB_SLOW_CLIENT_IP") << "QM_LAB_SLOW_CLIENT_IP" << q(lab::SlowClientIp);
        QTest::newRow("QM_LAB_SLOW_CLIENT_FIRST_HOP") << "QM_LAB_SLOW_CLIENT_FIRST_HOP" << q(lab::SlowClientFirstHop);
        QTest::newRow("QM_LAB_DNS_IP") << "QM_LAB_DNS_IP" << q(lab::DnsIp);
        QTest::newRow("QM_LAB_DEAD_DNS_IP") << "QM_LAB_DEAD_DNS_IP" << q(lab::DeadDnsIp);
        QTest::newRow("QM_LAB_DEAD_DNS_TIMEOUT") << "QM_LAB_DEAD_DNS_TIMEOUT" << QString::number(lab::DeadDnsTimeoutSeconds);
        QTest::newRow("QM_LAB_ROUTER_COUNT") << "QM_LAB_ROUTER_COUNT" << QString::number(lab::RouterCount);
        QTest::newRow("QM_LAB_ROUTER_IPS") << "QM_LAB_ROUTER_IPS" << joined(lab::RouterIps);
        QTest::newRow("QM_LAB_TARGET_NS") << "QM_LAB_TARGET_NS" << q(lab::TargetNs);
        QTest::newRow("QM_LAB_TARGET_IP") << "QM_LAB_TARGET_IP" << q(lab::TargetIp);
        QTest::newRow("QM_LAB_TARGET_NAME") << "QM_LAB_TARGET_NAME" << q(lab::TargetName);
        QTest::newRow("QM_LAB_TARGET_ALIAS") << "QM_LAB_TARGET_ALIAS" << q(lab::TargetAlias);
        QTest::newRow("QM_LAB_TARGET_HOPS") << "QM_LAB_TARGET_HOPS" << QString::number(lab::TargetHops);
        QTest::newRow("QM_LAB_NOPTR_NAME") << "QM_LAB_NOPTR_NAME" << q(lab::NoPtrName);
        QTest::newRow("QM_LAB_NOPTR_IP") << "QM_LAB_NOPTR_IP" << q(lab::NoPtrIp);
        QTest::newRow("QM_LAB_MULTI_NAME") << "QM_LAB_MULTI_NAME" << q(lab::MultiName);
        QTest::newRow("QM_LAB_MULTI_IPS") << "QM_LAB_MULTI_IPS" << joined(lab::MultiIps);
        QTest::newRow("QM_LAB_UNKNOWN_NAME") << "QM_LAB_UNKNOWN_NAME" << q(lab::UnknownName);
        QTest::newRow("QM_LAB_IDN_NAME_ACE") << "QM_LAB_IDN_NAME_ACE" << q(lab::IdnNameAce);
        QTest::newRow("QM_LAB_IDN_PTR_IP") << "QM_LAB_IDN_PTR_IP" << q(lab::IdnPtrIp);
        QTest::newRow("QM_LAB_UNREACHABLE_IP") << "QM_LAB_UNREACHABLE_IP" << q(lab::UnreachableIp);
        QTest::newRow("QM_LAB_DROP_NS") << "QM_LAB_DROP_NS" << q(lab::DropNs);
        QTest::newRow("QM_LAB_DROP_IP") << "QM_LAB_DROP_IP" << q(lab::DropIp);
        QTest::newRow("QM_LAB_DROP_NAME") << "QM_LAB_DROP_NAME" << q(lab::DropName);
        QTest::newRow("QM_LAB_DROP_TCP_PORTS") << "QM_LAB_DROP_TCP_PORTS" << joined(lab::DropTcpPorts);
        QTest::newRow("QM_LAB_LOSSY_NS") << "QM_LAB_LOSSY_NS" << q(lab::LossyNs);
        QTest::newRow("QM_LAB_LOSSY_IP") << "QM_LAB_LOSSY_IP" << q(lab::LossyIp);
        QTest::newRow("QM_LAB_LOSSY_NAME") << "QM_LAB_LOSSY_NAME" << q(lab::LossyName);
        QTest::newRow("QM_LAB_LOSSY_PERCENT") << "QM_LAB_LOSSY_PERCENT" << QString::number(lab::LossyPercent);
        QTest::newRow("QM_LAB_SUBNET_NS") << "QM_LAB_SUBNET_NS" << q(lab::SubnetNs);
        QTest::newRow("QM_LAB_SUBNET_LINK_IP") << "QM_LAB_SUBNET_LINK_IP" << q(lab::SubnetLinkIp);
        QTest::newRow("QM_LAB_SUBNET") << "QM_LAB_SUBNET" << q(lab::Subnet);
        QTest::newRow("QM_LAB_SUBNET_PREFIX") << "QM_LAB_SUBNET_PREFIX" << q(lab::SubnetPrefix);
        QTest::newRow("QM_LAB_HALF_SUBNET") << "QM_LAB_HALF_SUBNET" << q(lab::HalfSubnet);
        QTest::newRow("QM_LAB_HALF_SUBNET_PREFIX") << "QM_LAB_HALF_SUBNET_PREFIX" << q(lab::HalfSubnetPrefix);
        QTest::newRow("QM_LAB_HALF_SUBNET_SILENT") << "QM_LAB_HALF_SUBNET_SILENT" << q(lab::HalfSubnetSilent);
        QTest::newRow("QM_LAB_HALF_SUBNET_ANSWERING")
            << "QM_LAB_HALF_SUBNET_ANSWERING" << QString::number(lab::HalfSubnetAnswering);
        QTest::newRow("QM_LAB_WIDE_SUBNET") << "QM_LAB_WIDE_SUBNET" << q(lab::WideSubnet);
        QTest::newRow("QM_LAB_HUGE_SUBNET") << "QM_LAB_HUGE_SUBNET" << q(lab::HugeSubnet);
        QTest::newRow("QM_LAB_HUGE_HALF_SUBNET") << "QM_LAB_HUGE_HALF_SUBNET" << q(lab::HugeHalfSubnet);
        QTest::newRow("QM_LAB_HUGE_HALF_SUBNET_SILENT") << "QM_LAB_HUGE_HALF_SUBNET_SILENT" << q(lab::HugeHalfSubnetSilent);
        QTest::newRow("QM_LAB_ROUTER1_MAC") << "QM_LAB_ROUTER1_MAC" << q(lab::Router1Mac);
        QTest::newRow("QM_LAB_ROUTER1_VENDOR") << "QM_LAB_ROUTER1_VENDOR" << q(lab::Router1Vendor);
        QTest::newRow("QM_LAB_QUIET_HOP_NS") << "QM_LAB_QUIET_HOP_NS" << q(lab::QuietHopNs);
        QTest::newRow("QM_LAB_QUIET_HOP_IP") << "QM_LAB_QUIET_HOP_IP" << q(lab::QuietHopIp);
        QTest::newRow("QM_LAB_QUIET_NS") << "QM_LAB_QUIET_NS" << q(lab::QuietNs);
        QTest::newRow("QM_LAB_QUIET_IP") << "QM_LAB_QUIET_IP" << q(lab::QuietIp);
        QTest::newRow("QM_LAB_QUIET_NAME") << "QM_LAB_QUIET_NAME" << q(lab::QuietName);
        QTest::newRow("QM_LAB_V6_QUIET_IP") << "QM_LAB_V6_QUIET_IP" << q(lab::V6QuietIp);
        QTest::newRow("QM_LAB_QUIET_HOPS") << "QM_LAB_QUIET_HOPS" << QString::number(lab::QuietHops);
        QTest::newRow("QM_LAB_QUIET_SHORT_HOPS") << "QM_LAB_QUIET_SHORT_HOPS" << QString::number(lab::QuietShortHops);
        QTest::newRow("QM_LAB_V6_CLIENT_IP") << "QM_LAB_V6_CLIENT_IP" << q(lab::V6ClientIp);
        QTest::newRow("QM_LAB_V6_RAW_CLIENT_IP") << "QM_LAB_V6_RAW_CLIENT_IP" << q(lab::V6RawClientIp);
        QTest::newRow("QM_LAB_V6_RAW_CLIENT_FIRST_HOP") << "QM_LAB_V6_RAW_CLIENT_FIRST_HOP" << q(lab::V6RawClientFirstHop);
        QTest::newRow("QM_LAB_V6_SLOW_CLIENT_IP") << "QM_LAB_V6_SLOW_CLIENT_IP" << q(lab::V6SlowClientIp);
        QTest::newRow("QM_LAB_V6_SLOW_CLIENT_FIRST_HOP") << "QM_LAB_V6_SLOW_CLIENT_FIRST_HOP" << q(lab::V6SlowClientFirstHop);
        QTest::newRow("QM_LAB_V6_ROUTER_IPS") << "QM_LAB_V6_ROUTER_IPS" << joined(lab::V6RouterIps);
        QTest::newRow("QM_LAB_V6_TARGET_IP") << "QM_LAB_V6_TARGET_IP" << q(lab::V6TargetIp);
        QTest::newRow("QM_LAB_V6_TARGET_NAME") << "QM_LAB_V6_TARGET_NAME" << q(lab::V6TargetName);
        QTest::newRow("QM_LAB_V6_TARGET_IPS") << "QM_LAB_V6_TARGET_IPS" << joined(lab::V6TargetIps);
        QTest::newRow("QM_LAB_V6_ONLY_NAME") << "QM_LAB_V6_ONLY_NAME" << q(lab::V6OnlyName);
        QTest::newRow("QM_LAB_V6_ONLY_IP") << "QM_LAB_V6_ONLY_IP" << q(lab::V6OnlyIp);
        QTest::newRow("QM_LAB_DUAL_NAME") << "QM_LAB_DUAL_NAME" << q(lab::DualName);
        QTest::newRow("QM_LAB_DUAL_IP4") << "QM_LAB_DUAL_IP4" << q(lab::DualIp4);
        QTest::newRow("QM_LAB_DUAL_IP6") << "QM_LAB_DUAL_IP6" << q(lab::DualIp6);
        QTest::newRow("QM_LAB_V6_NOPTR_IP") << "QM_LAB_V6_NOPTR_IP" << q(lab::V6NoPtrIp);
        QTest::newRow("QM_LAB_V6_UNREACHABLE_IP") << "QM_LAB_V6_UNREACHABLE_IP" << q(lab::V6UnreachableIp);
        QTest::newRow("QM_LAB_V6_DROP_IP") << "QM_LAB_V6_DROP_IP" << q(lab::V6DropIp);
        QTest::newRow("QM_LAB_V6_DROP_NAME") << "QM_LAB_V6_DROP_NAME" << q(lab::V6DropName);
    }
    void agree()
    {
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QVERIFY2(env.contains(variable), qPrintable(variable));
        QCOMPARE(env.value(variable), value);
    }
};

QTEST_GUILESS_MAIN(TestLabHosts)
#include "test_lab_hosts.moc"
