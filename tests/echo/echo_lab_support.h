#pragma once
// What the echo lab tests share: lab addresses as text, the socket mode this namespace
// allows, a watcher of outgoing requests, and other pingers on the same host.
#include <QtTest>

#include "netaddr/ip_address.h"
#include "tests/lab/lab_hosts.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QProcess>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

inline std::string s(std::string_view v)
{
    return std::string(v);
}
inline QString q(std::string_view v)
{
    return QString::fromUtf8(v.data(), qsizetype(v.size()));
}
inline QString dotted(std::uint32_t a)
{
    char b[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &a, b, sizeof b);
    return b;
}
// The text of an address of either family.
inline QString dotted(const netaddr::IpAddress& a)
{
    return QString::fromStdString(a.text());
}

inline bool datagramAllowedHere()
{
    QFile f("/proc/sys/net/ipv4/ping_group_range");
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const auto parts = QString::fromLatin1(f.readAll()).simplified().split(' ');
    return parts.size() == 2 && parts[0].toLongLong() <= parts[1].toLongLong();
}

// A raw socket of the test's own that watches our echo requests leave (root only).
class RequestSniffer {
public:
    RequestSniffer() { fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); }
    ~RequestSniffer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    bool ok() const { return fd >= 0; }
    // The next echo request to 127.0.0.1 within ms: its IP TTL and its data.
    std::optional<std::pair<int, QByteArray>> next(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        std::vector<char> buf(70000);
        while (clock.elapsed() < ms) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, int(ms - clock.elapsed())) <= 0)
                continue;
            const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
            if (n < 28)
                continue;
            const int hl = (buf[0] & 0x0F) * 4;
            if (n < hl + 8 || buf[hl] != 8) // echo requests only
                continue;
            return std::make_pair(int(std::uint8_t(buf[8])), QByteArray(buf.data() + hl + 8, int(n - hl - 8)));
        }
        return std::nullopt;
    }

private:
    int fd = -1;
};

// Drops or restores CAP_NET_RAW in this thread's effective set.
inline bool setNetRaw(bool on)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    if (on)
        data[0].effective |= 1u << CAP_NET_RAW;
    else
        data[0].effective &= ~(1u << CAP_NET_RAW);
    return syscall(SYS_capset, &header, data) == 0;
}

// Another pinger on the same host (iputils), bounded in count and time.
class ForeignPinger {
public:
    // Every 2 ms, at most 3000 requests, unless args say otherwise (iputils takes the last
    // of repeated options). No deadline (-w): with one, iputils quits at its first error.
    explicit ForeignPinger(const QStringList& args)
        : ForeignPinger(QStringList{"-q", "-i", "0.002", "-c", "3000"} + args, true)
    {
    }
    // As fast as the answers come (root only), for at most 20 s.
    static QStringList flood(std::string_view target)
    {
        return {"-q", "-f", "-c", "1000000", "-w", "20", q(target)};
    }
    ForeignPinger(const QStringList& args, bool /*asGiven*/)
    {
        process.start("ping", args);
        process.waitForStarted();
    }
    ~ForeignPinger()
    {
        process.kill();
        process.waitForFinished();
    }
    bool running() { return process.state() == QProcess::Running; }

private:
    QProcess process;
};


// An address literal of either family (0.0.0.0 for anything else).
inline netaddr::IpAddress addressOf(std::string_view text)
{
    return netaddr::ParseAddress(text).value_or(netaddr::IpAddress());
}

// The routers in hop order, of either family, as traces from this namespace see them.
inline QStringList route(bool datagram, bool v6 = false)
{
    QStringList hops;
    for (auto ip : v6 ? lab::V6RouterIps : lab::RouterIps)
        hops << q(ip);
    if (!datagram)
        hops[0] = q(v6 ? lab::V6RawClientFirstHop : lab::RawClientFirstHop);
    return hops;
}

// ICMPv6 sockets this process holds open (datagram or raw).
inline int openIcmp6Sockets()
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        const int fd = name.toInt();
        int domain = 0, protocol = 0;
        socklen_t len = sizeof domain;
        if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len) != 0)
            continue;
        len = sizeof protocol;
        if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0)
            continue;
        if (domain == AF_INET6 && protocol == IPPROTO_ICMPV6)
            ++count;
    }
    return count;
}

// Runs f on a thread of its own that has no ICMP rights at all: a fresh network namespace
// (where ping_group_range admits no group) and no CAP_NET_RAW. Returns false when that
// thread can't be set up here.
inline bool withoutIcmpRights(const std::function<void()>& f)
{
    bool ready = false;
    std::thread t([&] {
        if (::unshare(CLONE_NEWNET) != 0 || !setNetRaw(false))
            return;
        ready = true;
        f();
    });
    t.join();
    return ready;
}

} // namespace
