// TCP and UDP probes on loopback, both families: a listener, a refusing port, a UDP port
// nobody holds, and several probes outstanding at once each matched to its own answer.
#include <QtTest>

#include "echo/probes.h"
#include "platform/unique_fd.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <optional>

using echo::ProbeKind;
using echo::ProbeOutcome;
using echo::ProbeService;
using echo::ProbeParams;

Q_DECLARE_METATYPE(ProbeKind)
Q_DECLARE_METATYPE(ProbeOutcome::Answer)

namespace {

netaddr::IpAddress loopback(bool v6)
{
    if (!v6)
        return netaddr::IpAddress::fromV4(htonl(INADDR_LOOPBACK));
    std::array<std::uint8_t, 16> one{};
    one[15] = 1;
    return netaddr::IpAddress::fromV6(one);
}

// A socket bound to a free loopback port; listening for TCP when asked. Kept open, a bound
// TCP socket that doesn't listen refuses; closed, a UDP port is free and unreachable.
struct BoundPort {
    platform::UniqueFd fd;
    std::uint16_t port = 0;
    BoundPort(bool v6, int type, bool listening)
    {
        fd = platform::UniqueFd(::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
        if (!fd)
            return;
        sockaddr_storage address{};
        socklen_t length = loopback(v6).toSockaddr(address, 0);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0)
            return;
        if (listening && ::listen(fd.get(), 8) != 0)
            return;
        length = sizeof address;
        if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    }
};

bool hasIpv6Loopback()
{
    platform::UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd)
        return false;
    sockaddr_storage address{};
    const socklen_t length = loopback(true).toSockaddr(address, 0);
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) == 0;
}

} // namespace

class TestProbes : public QObject {
    Q_OBJECT
private slots:
    void answers_data();
    void answers();
    void manyAtOnce();
    void refusedTtlAndCancel();
};

// port: "listen" (a TCP listener), "refuse" (bound, not listening), "free" (UDP, unbound).
void TestProbes::answers_data()
{
    QTest::addColumn<bool>("v6");
    QTest::addColumn<ProbeKind>("kind");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("open");
    for (const bool v6 : {false, true}) {
        const char* f = v6 ? "IPv6" : "IPv4";
        QTest::addRow("%s TCP open", f) << v6 << ProbeKind::Tcp << "listen" << 0 << true;
        QTest::addRow("%s TCP refused", f) << v6 << ProbeKind::Tcp << "refuse" << 0 << false;
        QTest::addRow("%s UDP port unreachable", f) << v6 << ProbeKind::Udp << "free" << 11005 << false;
    }
}

void TestProbes::answers()
{
    QFETCH(bool, v6);
    QFETCH(ProbeKind, kind);
    QFETCH(QString, port);
    QFETCH(int, status);
    QFETCH(bool, open);
    if (v6 && !hasIpv6Loopback())
        QSKIP("no IPv6 loopback here");

    std::optional<BoundPort> bound;
    if (port == "listen")
        bound.emplace(v6, SOCK_STREAM, true);
    else if (port == "refuse")
        bound.emplace(v6, SOCK_STREAM, false);
    else
        bound.emplace(v6, SOCK_DGRAM, false);
    QVERIFY(bound->port != 0);
    const std::uint16_t number = bound->port;
    if (port == "free")
        bound.reset(); // nobody holds the port now

    ProbeService service;
    std::vector<ProbeOutcome> got;
    ProbeParams params;
    params.kind = kind;
    params.destination = loopback(v6);
    params.port = number;
    params.ttl = 1; // loopback is no hop away: even the smallest TTL gets there
    params.timeoutMs = 3000;
    params.size = 32;
    bool inside = true;
    bool completedInside = false;
    service.start(params, [&](ProbeService::Request, const ProbeOutcome& o) {
        completedInside = inside;
        got.push_back(o);
    });
    inside = false;
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(1), 5000);
    QVERIFY(!completedInside);
    const ProbeOutcome& o = got[0];
    QCOMPARE(o.answer, ProbeOutcome::Answer::Destination);
    QCOMPARE(o.status, status);
    QCOMPARE(o.portOpen, open);
    QVERIFY(o.from.has_value());
    QCOMPARE(o.from->text(), loopback(v6).text());
    QCOMPARE(o.replies(), 1);
    QVERIFY(o.roundTripMicroseconds >= 0 && o.roundTripMicroseconds < 3000000);
    QCOMPARE(service.outstanding(), std::size_t(0));
    QTest::qWait(50);
    QCOMPARE(got.size(), std::size_t(1)); // exactly once
}

// Probes of both kinds and both outcomes out together: each gets its own answer.
void TestProbes::manyAtOnce()
{
    BoundPort listener(false, SOCK_STREAM, true);
    BoundPort refuser(false, SOCK_STREAM, false);
    std::uint16_t freeUdp = 0;
    {
        BoundPort udp(false, SOCK_DGRAM, false);
        freeUdp = udp.port;
    }
    QVERIFY(listener.port && refuser.port && freeUdp);

    ProbeService service;
    std::map<ProbeService::Request, std::vector<ProbeOutcome>> got;
    std::map<ProbeService::Request, QString> expected;
    const auto record = [&](ProbeService::Request r, const ProbeOutcome& o) { got[r].push_back(o); };
    for (int i = 0; i < 10; ++i) {
        ProbeParams params;
        params.destination = loopback(false);
        params.timeoutMs = 3000;
        params.ttl = 1 + i;
        switch (i % 3) {
        case 0:
            params.kind = ProbeKind::Tcp;
            params.port = listener.port;
            expected[service.start(params, record)] = "open";
            break;
        case 1:
            params.kind = ProbeKind::Tcp;
            params.port = refuser.port;
            expected[service.start(params, record)] = "refused";
            break;
        default:
            params.kind = ProbeKind::Udp;
            params.port = freeUdp;
            expected[service.start(params, record)] = "unreachable";
            break;
        }
    }
    QCOMPARE(service.outstanding(), std::size_t(10));
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(10), 5000);
    for (const auto& [request, outcomes] : got) {
        QCOMPARE(outcomes.size(), std::size_t(1));
        const ProbeOutcome& o = outcomes[0];
        const QString seen = !o.reached()                     ? QStringLiteral("none")
                             : o.status == 11005              ? QStringLiteral("unreachable")
                             : o.portOpen                     ? QStringLiteral("open")
                                                              : QStringLiteral("refused");
        QCOMPARE(seen, expected.at(request));
    }
}

// A TTL the kernel won't take sends nothing and says so, later; a cancelled probe is never
// reported, also when its answer is already waiting.
void TestProbes::refusedTtlAndCancel()
{
    BoundPort listener(false, SOCK_STREAM, true);
    QVERIFY(listener.port);
    ProbeService service;
    std::vector<std::pair<ProbeService::Request, ProbeOutcome>> got;
    const auto record = [&](ProbeService::Request r, const ProbeOutcome& o) { got.emplace_back(r, o); };

    ProbeParams params;
    params.destination = loopback(false);
    params.port = listener.port;
    params.timeoutMs = 2000;
    for (const ProbeKind kind : {ProbeKind::Tcp, ProbeKind::Udp}) {
        for (const int ttl : {0, 256}) {
            params.kind = kind;
            params.ttl = ttl;
            service.start(params, record);
        }
    }
    params.kind = ProbeKind::Tcp;
    params.ttl = 64;
    const auto cancelled = service.start(params, record);
    QVERIFY(service.cancel(cancelled));
    QVERIFY(!service.cancel(cancelled));
    QVERIFY(got.empty()); // nothing inside start()
    QTRY_COMPARE_WITH_TIMEOUT(got.size(), std::size_t(4), 3000);
    QTest::qWait(100);
    QCOMPARE(got.size(), std::size_t(4));
    for (const auto& [request, o] : got) {
        QVERIFY(request != cancelled);
        QCOMPARE(o.status, 11007);
        QCOMPARE(o.replies(), 0);
    }
    QCOMPARE(service.outstanding(), std::size_t(0));
}

QTEST_GUILESS_MAIN(TestProbes)
#include "test_probes.moc"
