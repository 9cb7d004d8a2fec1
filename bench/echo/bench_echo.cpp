// Echo engine benchmarks, each side by side with iputils ping in the same run:
//   bench_echo loopback [count]   wall time per request, count requests to 127.0.0.1
//   bench_echo chain [count]      average round trip to the lab's target (run it in qm-c)
#include "echo/icmp.h"
#include "tests/lab/lab_hosts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/resource.h>

#include <cstdio>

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

const char* modeName(const TICMP& t)
{
    return t.SocketMode() == echo::SocketMode::Raw ? "raw" : "datagram";
}

int loopback(int count)
{
    TICMP t;
    t.SetAddress("127.0.0.1");
    t.SetSize(56); // what iputils sends by default
    t.SetTimeout(1000);
    std::printf("loopback, %d requests, TICMP socket: %s\n", count, modeName(t));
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
        const Iputils ip = runIputils({"-c", QString::number(count), "-i", "0", "-q", "127.0.0.1"});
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString what = argc > 1 ? argv[1] : "loopback";
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : (what == "chain" ? 1000 : 10000);
    try {
        if (what == "loopback")
            return loopback(count);
        if (what == "chain")
            return chain(count);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: %s loopback|chain [count]\n", argv[0]);
    return 2;
}
