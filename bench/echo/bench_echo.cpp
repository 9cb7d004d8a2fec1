// Echo engine benchmarks, each side by side with another program or form in the same run:
//   bench_echo loopback [count]     wall time per request, count requests to 127.0.0.1 (iputils)
//   bench_echo loopback6 [count]    the same over ICMPv6 to ::1 (iputils ping -6)
//   bench_echo chain [count]        average round trip to the lab's target (run it in qm-c; iputils)
//   bench_echo outstanding [count]  cost per request of the event-driven service with many
//                                   requests outstanding against the blocking call, to 127.0.0.1
//   bench_echo subnet [rounds]      one request to each of the lab's 254 subnet addresses, all
//                                   outstanding at once, against fping -c1 -q -i 1 (run it in qm-c)
#include "echo/echo_service.h"
#include "echo/icmp.h"
#include "tests/lab/lab_hosts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/resource.h>

#include <arpa/inet.h>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// User and system CPU time of this process (or of its finished children), in ms.
double cpuMs(int who)
{
    rusage u{};
    getrusage(who, &u);
    return (double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Iputils {
    double wallMs = 0;
    double cpuMs = 0;
    double avgRttMs = -1;
    int received = 0;
};

Iputils runIputils(const QStringList& args)
{
    QProcess p;
    QElapsedTimer clock;
    const double cpuBefore = cpuMs(RUSAGE_CHILDREN);
    clock.start();
    p.start("ping", args);
    p.waitForFinished(600000);
    Iputils r;
    r.wallMs = double(clock.nsecsElapsed()) / 1e6;
    r.cpuMs = cpuMs(RUSAGE_CHILDREN) - cpuBefore;
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const auto rtt = QRegularExpression(R"re(= [\d.]+/([\d.]+)/)re").match(out);
    if (rtt.hasMatch())
        r.avgRttMs = rtt.captured(1).toDouble();
    const auto got = QRegularExpression(R"re((\d+) received)re").match(out);
    if (got.hasMatch())
        r.received = got.captured(1).toInt();
    return r;
}

const char* modeName(TICMP& t, netaddr::Family family = netaddr::Family::V4)
{
    return t.SocketMode(family) == echo::SocketMode::Raw ? "raw" : "datagram";
}

int loopback(int count, bool v6)
{
    const char* address = v6 ? "::1" : "127.0.0.1";
    TICMP t;
    t.SetAddress(address);
    t.SetSize(56); // what iputils sends by default
    t.SetTimeout(1000);
    std::printf("loopback %s, %d requests, TICMP socket: %s\n", address, count,
                modeName(t, v6 ? netaddr::Family::V6 : netaddr::Family::V4));
    std::printf("%-8s %-10s %12s %14s %16s %10s\n", "round", "program", "wall ms", "wall us/req", "CPU us/req",
                "answered");
    for (int round = 1; round <= 3; ++round) {
        QElapsedTimer clock;
        const double cpuBefore = cpuMs(RUSAGE_SELF);
        clock.start();
        int answered = 0;
        for (int i = 0; i < count; ++i)
            answered += t.Ping();
        const double ours = double(clock.nsecsElapsed()) / 1e6;
        const double oursCpu = cpuMs(RUSAGE_SELF) - cpuBefore;
        std::printf("%-8d %-10s %12.1f %14.2f %16.2f %10d\n", round, "TICMP", ours, ours * 1000 / count,
                    oursCpu * 1000 / count, answered);
        QStringList args{"-c", QString::number(count), "-i", "0", "-q", address};
        if (v6)
            args.prepend("-6");
        const Iputils ip = runIputils(args);
        std::printf("%-8d %-10s %12.1f %14.2f %16.2f %10d\n", round, "iputils", ip.wallMs, ip.wallMs * 1000 / count,
                    ip.cpuMs * 1000 / count, ip.received);
        std::fflush(stdout);
    }
    return 0;
}

int chain(int count)
{
    const std::string target(lab::TargetIp);
    TICMP t;
    t.SetAddress(target);
    t.SetSize(56);
    t.SetTimeout(1000);
    std::printf("lab chain to %s (%d hops), %d requests 5 ms apart, TICMP socket: %s\n", target.c_str(),
                lab::TargetHops, count, modeName(t));
    std::printf("%-6s %22s %22s %18s %12s\n", "round", "TICMP avg (us clock)", "TICMP avg (Reply ms)",
                "iputils avg", "difference");
    for (int round = 1; round <= 3; ++round) {
        double sumUs = 0, sumMs = 0;
        int answered = 0;
        for (int i = 0; i < count; ++i) {
            if (t.Ping() == 1 && t.Reply().Status == 0) {
                sumUs += double(t.RoundTripMicroseconds());
                sumMs += t.Reply().RoundTripTime;
                ++answered;
            }
            QThread::usleep(5000);
        }
        const Iputils ip = runIputils({"-c", QString::number(count), "-i", "0.005", "-q", QString::fromStdString(target)});
        if (answered == 0 || ip.avgRttMs < 0) {
            std::printf("no answers (is this run in the lab's client namespace?)\n");
            return 1;
        }
        const double oursMs = sumUs / answered / 1000;
        std::printf("%-6d %19.3f ms %19.3f ms %15.3f ms %9.3f ms\n", round, oursMs, sumMs / answered, ip.avgRttMs,
                    oursMs - ip.avgRttMs);
        std::fflush(stdout);
    }
    return 0;
}

// Runs the event loop until done() holds or ms have passed; false on the time-out.
bool runUntil(const std::function<bool()>& done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Pass {
    double wallMs = 0;
    double cpuMs = 0;
    int answered = 0;
    int completed = 0;
};

// count requests through the service, window of them outstanding at any time: each
// completion starts the next one until count have been started.
Pass serviceRun(echo::EchoService& service, const std::vector<std::uint32_t>& targets, int count, int window,
                int size, int timeoutMs)
{
    const std::vector<std::byte> data(std::size_t(size), std::byte{' '});
    Pass pass;
    int started = 0;
    std::function<void()> startOne;
    const auto done = [&](echo::EchoService::Request, const echo::EchoOutcome& o) {
        ++pass.completed;
        if (o.replies == 1 && o.status == 0)
            ++pass.answered;
        if (started < count)
            startOne();
    };
    startOne = [&] {
        service.start(targets[std::size_t(started) % targets.size()], data, 64, timeoutMs, done);
        ++started;
    };
    QElapsedTimer clock;
    const double cpuBefore = cpuMs(RUSAGE_SELF);
    clock.start();
    while (started < std::min(window, count))
        startOne();
    runUntil([&] { return pass.completed == count; }, timeoutMs + 60000);
    pass.wallMs = double(clock.nsecsElapsed()) / 1e6;
    pass.cpuMs = cpuMs(RUSAGE_SELF) - cpuBefore;
    return pass;
}

const char* modeName(echo::SocketMode mode)
{
    return mode == echo::SocketMode::Raw ? "raw" : "datagram";
}

int outstanding(int count)
{
    TICMP t;
    t.SetAddress("127.0.0.1");
    t.SetSize(56);
    t.SetTimeout(1000);
    auto service = echo::EchoService::open();
    if (!service) {
        std::printf("no ICMP socket\n");
        return 1;
    }
    const std::vector<std::uint32_t> loopback{inet_addr("127.0.0.1")};
    std::printf("loopback, %d requests per form, sockets: %s\n", count, modeName(service->mode()));
    std::printf("%-6s %-28s %12s %14s %16s %10s\n", "round", "form", "wall ms", "wall us/req", "CPU us/req",
                "answered");
    for (int round = 1; round <= 3; ++round) {
        QElapsedTimer clock;
        const double cpuBefore = cpuMs(RUSAGE_SELF);
        clock.start();
        int answered = 0;
        for (int i = 0; i < count; ++i)
            answered += t.Ping();
        const double wall = double(clock.nsecsElapsed()) / 1e6;
        const double cpu = cpuMs(RUSAGE_SELF) - cpuBefore;
        std::printf("%-6d %-28s %12.1f %14.2f %16.2f %10d\n", round, "blocking TICMP::Ping", wall, wall * 1000 / count,
                    cpu * 1000 / count, answered);
        for (int window : {1, 16, 256}) {
            const Pass p = serviceRun(*service, loopback, count, window, 56, 1000);
            const std::string form = "EchoService, " + std::to_string(window) + " outstanding";
            std::printf("%-6d %-28s %12.1f %14.2f %16.2f %10d\n", round, form.c_str(), p.wallMs,
                        p.wallMs * 1000 / count, p.cpuMs * 1000 / count, p.answered);
        }
        std::fflush(stdout);
    }
    return 0;
}

struct Fping {
    double wallMs = 0;
    int answered = 0;
};

Fping runFping(const QStringList& addresses)
{
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start("fping", QStringList{"-c1", "-q", "-i", "1"} + addresses);
    p.waitForFinished(600000);
    Fping r;
    r.wallMs = double(clock.nsecsElapsed()) / 1e6;
    // -q -c: one summary line per host on standard error, "addr : xmt/rcv/%loss = 1/1/0%".
    const QString out = QString::fromLocal8Bit(p.readAllStandardError());
    r.answered = int(out.count(QRegularExpression(R"re(= 1/1/)re")));
    return r;
}

int subnet(int rounds)
{
    auto service = echo::EchoService::open();
    if (!service) {
        std::printf("no ICMP socket\n");
        return 1;
    }
    std::vector<std::uint32_t> targets;
    QStringList addresses;
    for (int host = 1; host <= 254; ++host) {
        const std::string a = std::string(lab::SubnetPrefix) + std::to_string(host);
        targets.push_back(inet_addr(a.c_str()));
        addresses << QString::fromStdString(a);
    }
    std::printf("one echo request to each of %s1-254, all outstanding at once (time-out 5000 ms, 56 bytes), "
                "socket: %s\n", std::string(lab::SubnetPrefix).c_str(), modeName(service->mode()));
    std::printf("%-6s %16s %10s %16s %10s %8s %18s %10s\n", "round", "EchoService ms", "answered", "fping ms",
                "answered", "ratio", "1016 requests ms", "answered");
    for (int round = 1; round <= rounds; ++round) {
        const Pass ours = serviceRun(*service, targets, 254, 254, 56, 5000);
        const Fping theirs = runFping(addresses);
        const Pass four = serviceRun(*service, targets, 1016, 1016, 56, 5000);
        std::printf("%-6d %16.2f %10d %16.2f %10d %8.4f %18.2f %10d\n", round, ours.wallMs, ours.answered,
                    theirs.wallMs, theirs.answered, ours.wallMs / theirs.wallMs, four.wallMs, four.answered);
        std::fflush(stdout);
        if (ours.answered == 0) {
            std::printf("no answers (is this run in the lab's client namespace?)\n");
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? argv[1] : "loopback";
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : (what == "chain" ? 1000 : 10000);
    try {
        if (what == "loopback" || what == "loopback6")
            return loopback(count, what == "loopback6");
        if (what == "chain")
            return chain(count);
        if (what == "outstanding")
            return outstanding(argc > 2 ? count : 10000);
        if (what == "subnet")
            return subnet(argc > 2 ? count : 5);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s loopback|loopback6|chain|outstanding [count] | subnet [rounds]\n", argv[0]);
    return 2;
}
