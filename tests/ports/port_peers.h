#pragma once
// Listening TCP ports for the port scan's tests: a small Python listener in the lab's target
// namespace, on every address of both families (one dual-stack socket per port), accepting and
// closing each connection. It ends when its standard input closes, so it goes with the test
// process even after that has given up root (it could no longer signal a root process).
#include "tests/lab/lab_hosts.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace testpeer {

inline constexpr char ListenerScript[] = R"(
import selectors, socket, sys
sel = selectors.DefaultSelector()
for port in sys.argv[1:]:
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", int(port)))
    s.listen(64)
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ, "listen")
sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
print("ready", flush=True)
while True:
    for key, _ in sel.select():
        if key.data == "stdin":
            if not sys.stdin.buffer.read1(4096):
                sys.exit(0)
        else:
            try:
                c, _ = key.fileobj.accept()
                c.close()
            except OSError:
                pass
)";

class PortListeners {
public:
    ~PortListeners() { stop(); }

    // Empty on success, else why the listeners could not start.
    QString start(const std::vector<std::uint16_t>& ports)
    {
        QStringList args{QStringLiteral("netns"), QStringLiteral("exec"),
                         QString::fromLatin1(lab::TargetNs.data(), int(lab::TargetNs.size())), QStringLiteral("python3"),
                         QStringLiteral("-c"), QString::fromLatin1(ListenerScript)};
        for (const std::uint16_t p : ports)
            args << QString::number(p);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start(QStringLiteral("ip"), args);
        if (!process_.waitForStarted(5000))
            return QStringLiteral("ip netns exec python3 did not start");
        if (!process_.waitForReadyRead(10000) || !process_.readLine().startsWith("ready"))
            return QStringLiteral("the listeners did not come up: ") + QString::fromUtf8(process_.readAllStandardError());
        return {};
    }

    void stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }

private:
    QProcess process_;
};

// The services database's name of each port, for the expected rows (as nmap's own table may
// name some differently, the test compares only the states with nmap).
struct NmapResult {
    bool ran = false;
    QString error;
    std::vector<std::pair<int, QString>> states; // port, "open"/"closed"/"filtered"
    // The state nmap leaves out of its list when most ports have it ("Ignored State").
    QString ignored;
    int ignoredCount = 0;
};

// nmap -sT -Pn -n -p LIST HOST in grepable form: the state of every port of the list.
inline NmapResult runNmap(const QString& host, const QString& ports)
{
    NmapResult r;
    QProcess p;
    QStringList args{QStringLiteral("-sT"), QStringLiteral("-Pn"), QStringLiteral("-n"), QStringLiteral("-p"), ports,
                     QStringLiteral("--max-retries"), QStringLiteral("0"), QStringLiteral("-oG"), QStringLiteral("-"),
                     host};
    if (host.contains(QLatin1Char(':')))
        args.prepend(QStringLiteral("-6"));
    p.start(QStringLiteral("nmap"), args);
    if (!p.waitForFinished(120000)) {
        p.kill();
        r.error = QStringLiteral("nmap did not end");
        return r;
    }
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // "Host: 10.201.20.2 ()	Ports: 21/open/tcp//ftp///, 22/closed/tcp//ssh///"
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        static const QRegularExpression ignoredState(QStringLiteral("Ignored State: (\\w+) \\((\\d+)\\)"));
        if (const auto m = ignoredState.match(line); m.hasMatch()) {
            r.ignored = m.captured(1);
            r.ignoredCount = m.captured(2).toInt();
        }
        const qsizetype at = line.indexOf(QStringLiteral("Ports: "));
        if (!line.startsWith(QStringLiteral("Host: ")) || at < 0)
            continue;
        const QString list = line.mid(at + 7).section(QLatin1Char('\t'), 0, 0);
        for (const QString& entry : list.split(QStringLiteral(", "))) {
            const QStringList f = entry.split(QLatin1Char('/'));
            if (f.size() >= 2)
                r.states.emplace_back(f[0].toInt(), f[1]);
        }
    }
    r.ran = true;
    if (r.states.empty())
        r.error = QStringLiteral("no port states in nmap's output:\n") + out + QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace testpeer
