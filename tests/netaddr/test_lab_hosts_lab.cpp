// The lab's IPv6 side seen from qm-c with the system's own tools: what lab_hosts.h says about
// it must be what the lab does, or every IPv6 test built on those constants tests nothing.
#include <QtTest>

#include "tests/lab/lab_hosts.h"

#include <QProcess>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <arpa/inet.h>

namespace {

QString q(std::string_view s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = std::exchange(o.fd_, -1);
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int fd_;
};

// A socket, or no socket and the errno of the failure.
struct NsResult {
    Fd fd;
    int error = 0;
};

// Runs `make` on a thread that has entered the lab namespace `ns`: a socket keeps the
// namespace it was made in, so the test can hold a peer inside qm-t while it runs in qm-c.
NsResult inNamespace(std::string_view ns, const std::function<NsResult()>& make)
{
    NsResult result;
    const std::string path = "/run/netns/" + std::string(ns);
    std::thread worker([&] {
        const Fd nsFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!nsFd.valid() || ::setns(nsFd.get(), CLONE_NEWNET) != 0) {
            result.error = errno;
            return;
        }
        result = make();
    });
    worker.join();
    return result;
}

NsResult makeSocket(int family, int type, int protocol)
{
    NsResult r;
    r.fd = Fd(::socket(family, type | SOCK_CLOEXEC, protocol));
    if (!r.fd.valid())
        r.error = errno;
    return r;
}

sockaddr_in6 v6Address(std::string_view text, quint16 port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    const std::string s(text);
    if (::inet_pton(AF_INET6, s.c_str(), &a.sin6_addr) != 1)
        qFatal("not an IPv6 address: %s", s.c_str());
    return a;
}

struct Run {
    int exitCode = -1;
    QString out;
    QString err;
    QByteArray why() const { return (QString::number(exitCode) + ": " + out + err).toLocal8Bit(); }
};
// A bounded run of a system tool inside qm-c (the test's own namespace).
Run run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(5000)) {
        r.out = program + ": " + p.errorString();
        return r;
    }
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        r.out = program + ": did not finish in 30 s";
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// The first column of `getent ahosts`/`getent hosts`: the addresses, without repeats.
QStringList firstColumn(const QString& out)
{
    QStringList values;
    for (const QString& line : out.split('\n', Qt::SkipEmptyParts)) {
        const QString v = line.section(QRegularExpression("\\s+"), 0, 0);
        if (!values.contains(v))
            values << v;
    }
    return values;
}

bool waitReadable(int fd, int ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
}

} // namespace

class TestLabHostsLab : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to enter the lab's other namespaces");
    }

    // Echo over IPv6 through the router chain; the dropping host stays silent; the address
    // with no host gets an error from the last router.
    void ping6_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("says");
        QTest::newRow("v6target name") << q(lab::V6TargetName) << true << "1 received";
        QTest::newRow("dual name, IPv6") << q(lab::DualName) << true << q(lab::DualIp6);
        QTest::newRow("v6drop name") << q(lab::V6DropName) << false << "0 received";
        QTest::newRow("no host") << q(lab::V6UnreachableIp) << false << "Address unreachable";
    }
    void ping6()
    {
        QFETCH(QString, target);
        QFETCH(bool, answers);
        QFETCH(QString, says);
        const Run r = run("ping", {"-6", "-n", "-c1", "-W5", target});
        QVERIFY2(r.out.contains(says), r.why().constData());
        QCOMPARE(r.exitCode == 0, answers);
    }

    void traceroute6HopByHop()
    {
        const Run r = run("traceroute", {"-6", "-I", "-n", "-q", "1", q(lab::V6TargetName)});
        QVERIFY2(r.exitCode == 0, r.why().constData());
        QStringList hops;
        static const QRegularExpression hopLine("^\\s*(\\d+)\\s+(\\S+)", QRegularExpression::MultilineOption);
        for (auto it = hopLine.globalMatch(r.out); it.hasNext();) {
            const auto m = it.next();
            QCOMPARE(m.captured(1).toInt(), hops.size() + 1);
            hops << m.captured(2);
        }
        QStringList expected;
        for (auto ip : lab::V6RouterIps)
            expected << q(ip);
        expected << q(lab::V6TargetIp);
        QCOMPARE(hops.size(), lab::TargetHops);
        QCOMPARE(hops, expected);
    }

    // Names and reverse names: the IPv6 ones, and the IPv4 ones that must have stayed IPv4 only.
    void names_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("firstColumn"); // in any order
        QTest::addColumn<QString>("secondColumn");
        QTest::newRow("v6 only") << QStringList{"ahosts", q(lab::V6OnlyName)} << 0 << QStringList{q(lab::V6OnlyIp)} << "";
        QTest::newRow("v6target") << QStringList{"ahosts", q(lab::V6TargetName)} << 0 << QStringList{q(lab::V6TargetIp)} << "";
        QTest::newRow("v6drop") << QStringList{"ahosts", q(lab::V6DropName)} << 0 << QStringList{q(lab::V6DropIp)} << "";
        QTest::newRow("dual") << QStringList{"ahosts", q(lab::DualName)} << 0
                              << QStringList{q(lab::DualIp4), q(lab::DualIp6)} << "";
        QTest::newRow("target stays IPv4") << QStringList{"ahosts", q(lab::TargetName)} << 0
                                           << QStringList{q(lab::TargetIp)} << "";
        QTest::newRow("noptr stays IPv4") << QStringList{"ahosts", q(lab::NoPtrName)} << 0
                                          << QStringList{q(lab::NoPtrIp)} << "";
        QTest::newRow("multi stays IPv4") << QStringList{"ahosts", q(lab::MultiName)} << 0
                                          << QStringList{q(lab::MultiIps[0]), q(lab::MultiIps[1])} << "";
        QTest::newRow("drop stays IPv4") << QStringList{"ahosts", q(lab::DropName)} << 0
                                         << QStringList{q(lab::DropIp)} << "";
        QTest::newRow("PTR v6") << QStringList{"hosts", q(lab::V6OnlyIp)} << 0 << QStringList{q(lab::V6OnlyIp)}
                                << q(lab::V6OnlyName);
        QTest::newRow("PTR v6target") << QStringList{"hosts", q(lab::V6TargetIp)} << 0
                                      << QStringList{q(lab::V6TargetIp)} << q(lab::V6TargetName);
        QTest::newRow("PTR dual v6") << QStringList{"hosts", q(lab::DualIp6)} << 0 << QStringList{q(lab::DualIp6)}
                                     << q(lab::DualName);
        QTest::newRow("PTR dual v4 stays multi") << QStringList{"hosts", q(lab::DualIp4)} << 0
                                                 << QStringList{q(lab::DualIp4)} << q(lab::MultiName);
        QTest::newRow("no PTR") << QStringList{"hosts", q(lab::V6NoPtrIp)} << 2 << QStringList{} << "";
    }
    void names()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QStringList, firstColumn);
        QFETCH(QString, secondColumn);
        const Run r = run("getent", args);
        QVERIFY2(r.exitCode == exitCode, r.why().constData());
        QStringList got = ::firstColumn(r.out);
        got.sort();
        firstColumn.sort();
        QCOMPARE(got, firstColumn);
        if (!secondColumn.isEmpty())
            QCOMPARE(r.out.split('\n').first().section(QRegularExpression("\\s+"), 1, 1), secondColumn);
    }

    // ICMPv6 datagram sockets follow ping_group_range like ICMP ones: open in qm-c (and an
    // echo through one is answered), closed in qm-craw even for root.
    void icmpDatagramSockets()
    {
        for (int family : {AF_INET, AF_INET6}) {
            const int proto = family == AF_INET ? int(IPPROTO_ICMP) : int(IPPROTO_ICMPV6);
            const NsResult c = inNamespace(lab::ClientNs, [&] { return makeSocket(family, SOCK_DGRAM, proto); });
            QVERIFY2(c.fd.valid(), std::strerror(c.error));
            const NsResult raw = inNamespace(lab::RawClientNs, [&] { return makeSocket(family, SOCK_DGRAM, proto); });
            QVERIFY(!raw.fd.valid());
            QCOMPARE(raw.error, EACCES);
        }
        const NsResult c = inNamespace(lab::ClientNs, [] { return makeSocket(AF_INET6, SOCK_DGRAM, IPPROTO_ICMPV6); });
        QVERIFY(c.fd.valid());
        icmp6_hdr echo{};
        echo.icmp6_type = ICMP6_ECHO_REQUEST;
        echo.icmp6_seq = htons(1);
        const sockaddr_in6 to = v6Address(lab::V6TargetIp, 0);
        QCOMPARE(::sendto(c.fd.get(), &echo, sizeof echo, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                 ssize_t(sizeof echo));
        QVERIFY(waitReadable(c.fd.get(), 5000));
        icmp6_hdr reply{};
        sockaddr_in6 from{};
        socklen_t fromLen = sizeof from;
        QCOMPARE(::recvfrom(c.fd.get(), &reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen),
                 ssize_t(sizeof reply));
        QCOMPARE(int(reply.icmp6_type), int(ICMP6_ECHO_REPLY));
        QCOMPARE(ntohs(reply.icmp6_seq), quint16(1));
        QCOMPARE(std::memcmp(&from.sin6_addr, &to.sin6_addr, sizeof to.sin6_addr), 0);
    }

    // TCP and UDP over IPv6 from qm-c reach a peer held in qm-t or qm-d: bash's /dev/tcp and
    // /dev/udp send a token, the peer must read exactly it.
    void transport6_data()
    {
        QTest::addColumn<QString>("ns");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("type");
        QTest::newRow("tcp qm-t") << q(lab::TargetNs) << q(lab::V6TargetIp) << int(SOCK_STREAM);
        QTest::newRow("udp qm-t") << q(lab::TargetNs) << q(lab::V6TargetIp) << int(SOCK_DGRAM);
        QTest::newRow("tcp qm-t, v6.qm.test's address") << q(lab::TargetNs) << q(lab::V6OnlyIp) << int(SOCK_STREAM);
        QTest::newRow("tcp qm-d") << q(lab::DropNs) << q(lab::V6DropIp) << int(SOCK_STREAM);
        QTest::newRow("udp qm-d") << q(lab::DropNs) << q(lab::V6DropIp) << int(SOCK_DGRAM);
    }
    void transport6()
    {
        QFETCH(QString, ns);
        QFETCH(QString, address);
        QFETCH(int, type);
        const std::string addr = address.toStdString();
        const NsResult peer = inNamespace(ns.toStdString(), [&] {
            NsResult r = makeSocket(AF_INET6, type, 0);
            const sockaddr_in6 a = v6Address(addr, 0);
            if (r.fd.valid() && (::bind(r.fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0
                                 || (type == SOCK_STREAM && ::listen(r.fd.get(), 1) != 0))) {
                r.error = errno;
                r.fd = Fd();
            }
            return r;
        });
        QVERIFY2(peer.fd.valid(), std::strerror(peer.error));
        sockaddr_in6 bound{};
        socklen_t len = sizeof bound;
        QCOMPARE(::getsockname(peer.fd.get(), reinterpret_cast<sockaddr*>(&bound), &len), 0);
        const QString port = QString::number(ntohs(bound.sin6_port));
        const QString token = "qm-lab-" + port;
        const QString device = type == SOCK_STREAM ? "tcp" : "udp";
        const Run r = run("bash", {"-c", QString("printf %s %1 >/dev/%2/%3/%4").arg(token, device, address, port)});
        QVERIFY2(r.exitCode == 0, r.why().constData());

        QVERIFY(waitReadable(peer.fd.get(), 5000));
        Fd conn;
        int readFrom = peer.fd.get();
        if (type == SOCK_STREAM) {
            conn = Fd(::accept4(peer.fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            QVERIFY(conn.valid());
            readFrom = conn.get();
            QVERIFY(waitReadable(readFrom, 5000));
        }
        char buf[64] = {};
        const ssize_t n = ::recv(readFrom, buf, sizeof buf, 0);
        QCOMPARE(QString::fromLatin1(buf, n > 0 ? int(n) : 0), token);
    }
};

QTEST_GUILESS_MAIN(TestLabHostsLab)
#include "test_lab_hosts_lab.moc"
