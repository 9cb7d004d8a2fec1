#include "cli/cli_front.h"

#include "clients/fingcli.h"
#include "clients/wstime_client.h"
#include "commands/dns_run.h"
#include "commands/live_trace_run.h"
#include "commands/lookup_run.h"
#include "commands/options.h"
#include "commands/port_scan_run.h"
#include "commands/ping_run.h"
#include "commands/query_runs.h"
#include "commands/scanner_run.h"
#include "commands/trace_run.h"
#include "commands/whois_run.h"
#include "echo/ping.h"
#include "netaddr/dns_query.h"
#include "netaddr/dns_records.h"
#include "netaddr/scan_range.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace cli {

namespace {

// Bad usage: one line naming what is wrong, exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string command;
    bool json = false;
    // The option fields, as text: the runs check them as the window's fields are checked.
    QString count = QStringLiteral("5");
    QString size = QStringLiteral("64");
    QString ttl = QStringLiteral("255");
    QString timeout = QStringLiteral("5000");
    std::optional<int> intervalMs;
    bool resolve = true;
    bool preferIPv6 = false;
    int passes = 1;
    bool passesGiven = false;
    // scan --watch: passes until Ctrl+C (or --passes), the down and up lines as they happen;
    // --down-after: the passes a host may miss before it counts as down.
    bool watch = false;
    int downAfter = 2;
    QString ports; // the port scan's -p: empty for the common ports
    // ping and trace --tcp PORT / --udp PORT: the probe's kind and port.
    QString probeKind = QStringLiteral("ICMP");
    QString probePort;
    std::vector<QString> targets;
    // lookup --type, lookup and whois --server.
    QString recordType = QStringLiteral("Address");
    QString server;
    // trace --live: rounds (0: until stopped; --report alone: 10), the interval in seconds, and
    // the hops as a table at the end.
    bool live = false;
    bool report = false;
    int rounds = 0;
    QString interval = QStringLiteral("1");
};

// An option's value checked as the window checks its field, the option named in the message.
template <class Check>
void checkOption(const std::string& option, const QString& value, Check check)
{
    try {
        check(value);
    } catch (const std::exception& e) {
        throw UsageError(option + ": " + e.what());
    }
}

int wholeNumber(const std::string& option, const std::string& text, int lowest)
{
    int value = 0;
    try {
        value = platform::StrToInt(text);
    } catch (const std::exception& e) {
        throw UsageError(option + ": " + e.what());
    }
    if (value < lowest)
        throw UsageError(option + ": '" + text + "' must be at least " + std::to_string(lowest));
    return value;
}

// The hosts of a scan file: names and addresses separated by blanks, commas or lines; a '#'
// starts a comment.
std::vector<QString> hostsOfFile(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError("-f: can't read '" + path + "': " + file.errorString().toStdString());
    constexpr qint64 MaxFileBytes = 16 << 20; // far beyond any host list; the rest is refused
    if (file.size() > MaxFileBytes)
        throw UsageError("-f: '" + path + "' is larger than 16 MiB");
    std::vector<QString> hosts;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    static const QRegularExpression separators(QStringLiteral("[\\s,]+"));
    for (QString line : lines) {
        if (const qsizetype hash = line.indexOf(QLatin1Char('#')); hash >= 0)
            line.truncate(hash);
        for (const QString& token : line.split(separators, Qt::SkipEmptyParts))
            hosts.push_back(token);
    }
    return hosts;
}

// lookup's --type and --server, whois's --server; false for any other option.
template <class Value>
bool parseQueryOption(Options& o, const std::string& a, Value value)
{
    if (a == "--type" && o.command == "lookup") {
        const std::string type = value(a);
        if (!netaddr::RecordTypeFromText(type) && QString::fromStdString(type).compare(QLatin1String("Address"), Qt::CaseInsensitive) != 0) {
            std::string known = "Address";
            for (const netaddr::RecordType t : netaddr::OfferedRecordTypes())
                known += ", " + netaddr::RecordTypeText(std::uint16_t(t));
            throw UsageError("--type: '" + type + "' is not a record type (" + known + ")");
        }
        o.recordType = QString::fromStdString(type);
        return true;
    }
    if (a == "--server" && o.command == "lookup") {
        const std::string server = value(a);
        if (!netaddr::ParseDnsServer(server))
            throw UsageError("--server: '" + server + "' is no name server address (ADDRESS or ADDRESS:PORT)");
        o.server = QString::fromStdString(server);
        return true;
    }
    if (a == "--server" && o.command == "whois") {
        const std::string server = value(a);
        if (server.empty())
            throw UsageError("--server: no server given");
        o.server = QString::fromStdString(server);
        return true;
    }
    return false;
}

Options parse(const std::vector<std::string>& args)
{
    Options o;
    std::size_t i = 1;
    const auto value = [&](const std::string& option) -> std::string {
        if (i + 1 >= args.size())
            throw UsageError(option + ": a value is missing");
        return args[++i];
    };
    bool hostsFromFile = false;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "-h" || a == "--help") {
            o.command = "help";
            return o;
        } else if (o.command.empty() && !a.empty() && a[0] != '-') {
            static const std::vector<std::string> commands{"ping", "trace", "scan", "lookup", "finger", "time", "ports", "whois"};
            if (std::find(commands.begin(), commands.end(), a) == commands.end())
                throw UsageError("'" + a + "' is not a command (ping, trace, scan, lookup, finger, time, ports, whois)");
            o.command = a;
        } else if (o.command.empty()) {
            throw UsageError("unknown option '" + a + "' before the command");
        } else if (a == "--live" && o.command == "trace") {
            o.live = true;
        } else if (a == "--report" && o.command == "trace") {
            o.report = true;
        } else if (a == "-c" && o.command == "trace") {
            o.rounds = wholeNumber(a, value(a), 1);
        } else if (a == "-i" && o.command == "trace") {
            o.interval = QString::fromStdString(value(a));
            checkOption(a, o.interval, [](const QString& v) {
                commands::LiveTraceRun::intervalField(v, commands::hasRawSocketRights());
            });
        } else if (a == "-c" && o.command == "ping") {
            o.count = QString::fromStdString(value(a));
            checkOption(a, o.count, commands::packetCount);
        } else if (a == "-s" && (o.command == "ping" || o.command == "trace")) {
            o.size = QString::fromStdString(value(a));
            checkOption(a, o.size, commands::packetSize);
        } else if (a == "-t" && o.command == "ping") {
            o.ttl = QString::fromStdString(value(a));
            checkOption(a, o.ttl, commands::timeToLive);
        } else if (a == "-p" && o.command == "ports") {
            o.ports = QString::fromStdString(value(a));
            checkOption(a, o.ports, commands::parsePortList);
        } else if (a == "-W" && (o.command == "ping" || o.command == "trace" || o.command == "ports" || o.command == "whois")) {
            o.timeout = QString::fromStdString(value(a));
            checkOption(a, o.timeout, commands::timeoutMs);
        } else if (a == "-i" && o.command == "ping") {
            const int ms = wholeNumber(a, value(a), 0);
            // As iputils: only root may send without a pause; others wait at least 2 ms.
            if (ms < 2 && geteuid() != 0)
                throw UsageError("-i: an interval below 2 ms needs root");
            o.intervalMs = ms;
        } else if ((a == "--tcp" || a == "--udp") && (o.command == "ping" || o.command == "trace")) {
            const QString kind = a == "--tcp" ? QStringLiteral("TCP") : QStringLiteral("UDP");
            if (o.probeKind != QLatin1String("ICMP") && o.probeKind != kind)
                throw UsageError(a + ": one probe kind only (--tcp or --udp)");
            o.probeKind = kind;
            o.probePort = QString::fromStdString(value(a));
            checkOption(a, o.probePort, [&kind](const QString& port) { commands::probePort(port, commands::probeKind(kind)); });
        } else if (a == "-n" && (o.command == "ping" || o.command == "trace")) {
            o.resolve = false;
        } else if (a == "-6") {
            o.preferIPv6 = true;
        } else if (a == "--passes" && o.command == "scan") {
            o.passes = wholeNumber(a, value(a), 1);
            o.passesGiven = true;
        } else if (a == "--range" && o.command == "scan") {
            const std::string text = value(a);
            const netaddr::ScanRange range = netaddr::ParseScanRange(text);
            if (!range.ok())
                throw UsageError("--range: " + range.error);
            for (const std::string& host : range.hosts)
                o.targets.push_back(QString::fromStdString(host));
        } else if (a == "--watch" && o.command == "scan") {
            o.watch = true;
        } else if (a == "--down-after" && o.command == "scan") {
            o.downAfter = wholeNumber(a, value(a), 1);
        } else if (a == "-f" && o.command == "scan") {
            for (QString& host : hostsOfFile(value(a)))
                o.targets.push_back(std::move(host));
            hostsFromFile = true;
        } else if (parseQueryOption(o, a, value)) {
        } else if (a == "--") {
            for (++i; i < args.size(); ++i)
                o.targets.push_back(QString::fromStdString(args[i]));
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            throw UsageError("unknown option '" + a + "' for " + o.command);
        } else {
            o.targets.push_back(QString::fromStdString(a));
        }
    }
    if (o.command == "trace" && !o.live && (o.report || o.rounds > 0 || o.interval != QLatin1String("1")))
        throw UsageError("trace: -c, -i and --report need --live");
    if (o.command.empty())
        throw UsageError("no command given (ping, trace, scan, lookup, finger, time, whois; --help lists them)");
    if (o.command == "scan") {
        if (o.targets.empty())
            throw UsageError(hostsFromFile ? "scan: the file names no host" : "scan: no host given");
        if (o.targets.size() > netaddr::MaxScanAddresses)
            throw UsageError("scan: more than " + std::to_string(netaddr::MaxScanAddresses) + " hosts");
    } else if (o.targets.size() != 1) {
        throw UsageError(o.command + ": " + (o.targets.empty() ? "no target given" : "one target only"));
    }
    return o;
}

class CliInputs : public commands::RunInputs {
public:
    explicit CliInputs(const Options& o) : o_(o) {}
    QString address() const override { return o_.targets.empty() ? QString() : o_.targets.front(); }
    QString packetCount() const override { return o_.count; }
    QString packetSize() const override { return o_.size; }
    QString timeout() const override { return o_.timeout; }
    QString timeToLive() const override { return o_.ttl; }
    bool resolveNames() const override { return o_.resolve; }
    bool preferIPv6() const override { return o_.preferIPv6; }
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    QString ports() const override { return o_.ports; }
    QString probeKind() const override { return o_.probeKind; }
    QString probePort() const override { return o_.probePort; }
    QString lookupType() const override { return o_.recordType; }
    QString dnsServer() const override { return o_.command == "lookup" ? o_.server : QString(); }
    QString whoisServer() const override { return o_.command == "whois" ? o_.server : QString(); }
    QString traceInterval() const override { return o_.interval; }
    int downAfterMisses() const override { return o_.downAfter; }

private:
    const Options& o_;
};

// Lines go out as they come; with --json the rows are kept (their cells change as answers and
// names arrive) and written as objects once the run has ended.
class CliSink : public commands::RunSink {
public:
    CliSink(std::FILE* out, bool json, bool resolveNames) : out_(out), json_(json), resolveNames_(resolveNames) {}
    std::function<void()> onStateChanged;

    void logLine(const QString& text) override
    {
        // A server's answer can hold several lines (finger, daytime's CR LF): they go out as the
        // window's log shows them, each break (LF, CR or CR LF) starting a line of its own.
        // Most lines have none, and a ping flood writes thousands a second: no split for them.
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
        const bool breaks = text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
        for (const QString& line : breaks ? text.split(lineBreak) : QStringList{text}) {
            if (json_)
                lines_.push_back(line); // only the summary needs them
            else
                write(line.toUtf8() + '\n');
        }
    }
    void scrollLog() override {}
    void listBegin(commands::ListKind kind, const QString&) override
    {
        rows_.clear();
        order_.clear();
        kind_ = kind;
        nameArrived_ = false;
        namePending_ = false;
    }
    void addRow(commands::RowId id, const QStringList& cells, commands::Lamp lamp, bool) override
    {
        if (!json_)
            return; // the text output has no rows
        // A ping row shows its address until the reverse lookup answers, then the name is
        // set in every such row at once.
        if (kind_ == commands::ListKind::Ping && resolveNames_ && !nameArrived_
            && cells.value(commands::colHostname) == cells.value(commands::colAddress))
            namePending_ = true;
        order_.push_back(id);
        rows_[id] = Row{cells, lamp};
    }
    void setCell(commands::RowId id, int column, const QString& text) override
    {
        const auto it = rows_.find(id);
        if (it == rows_.end())
            return;
        if (column == commands::colHostname) {
            nameArrived_ = true;
            namePending_ = false;
        }
        QStringList& cells = it->second.cells;
        while (cells.size() <= column)
            cells << QString();
        cells[column] = text;
    }
    void setLamp(commands::RowId id, commands::Lamp lamp) override
    {
        if (const auto it = rows_.find(id); it != rows_.end())
            it->second.lamp = lamp;
    }
    void removeRow(commands::RowId id) override
    {
        if (rows_.erase(id))
            std::erase(order_, id);
    }
    void chartBegin(const QStringList&) override {}
    void chartSample(int, std::optional<double>) override {}
    void stateChanged() override
    {
        if (onStateChanged)
            onStateChanged();
    }
    // The text output has the line already; --json keeps its lines for the summary, so a
    // watching reader gets each change as an object of its own when it happens.
    void notify(const QString& summary, const QString& body) override
    {
        if (!json_ || !watching)
            return;
        write(QJsonDocument(QJsonObject{{QStringLiteral("event"), summary}, {QStringLiteral("text"), body}})
                  .toJson(QJsonDocument::Compact) + '\n');
        flush();
    }
    bool watching = false;

    // The rows as objects and the summary, for --json.
    void writeJson(const QString& command, const QString& target, int status)
    {
        // Named as the list's headers; the scanner's "Answered" count is "answers", as "answered"
        // is the row's lamp (a count written over it would leave a scanner row without one).
        static const char* const names[] = {"lamp", "number", "address", "hostname", "time", "percent",
                                            "sent", "answers", "available", "last_ms", "down_since", "mac", "vendor"};
        // A port scan's row: port, state, service, answer time, address.
        static const char* const portNames[] = {"lamp", "port", "state", "service", "time", "address"};
        // A live trace's hop: its figures, round trips in milliseconds.
        static const char* const liveNames[] = {"lamp", "hop", "address", "hostname", "loss_percent", "sent", "received",
                                                "last_ms", "average_ms", "best_ms", "worst_ms", "stddev_ms", "jitter_ms"};
        const bool ports = kind_ == commands::ListKind::Ports;
        const bool live = kind_ == commands::ListKind::LiveTrace;
        const char* const* columns = ports ? portNames : live ? liveNames : names;
        const int columnCount = ports  ? int(std::size(portNames))
                                : live ? int(std::size(liveNames))
                                       : int(std::size(names));
        for (std::size_t i = 0; i < order_.size(); ++i) {
            const Row& row = rows_.at(order_[i]);
            QJsonObject o;
            o.insert(QStringLiteral("row"), qint64(i) + 1);
            o.insert(ports ? QStringLiteral("open") : QStringLiteral("answered"), row.lamp == commands::Lamp::Answered);
            for (int c = 1; c < columnCount && c < row.cells.size(); ++c)
                o.insert(QLatin1String(columns[c]), row.cells[c]);
            write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
        }
        QJsonObject summary{{QStringLiteral("summary"), true},
                            {QStringLiteral("command"), command},
                            {QStringLiteral("target"), target},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("lines"), QJsonArray::fromStringList(QStringList(lines_.begin(), lines_.end()))}};
        write(QJsonDocument(summary).toJson(QJsonDocument::Compact) + '\n');
    }

    bool pipeClosed() const { return pipeClosed_; }
    // Rows still wait for the name of their address.
    bool namePending() const { return namePending_; }
    void flush()
    {
        if (!pipeClosed_ && std::fflush(out_) != 0)
            pipeClosed_ = true;
    }

private:
    struct Row {
        QStringList cells;
        commands::Lamp lamp = commands::Lamp::None;
    };
    void write(const QByteArray& bytes)
    {
        if (pipeClosed_)
            return;
        // A reader that has gone (a closed pipe) ends the command quietly.
        if (std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), out_) != std::size_t(bytes.size()))
            pipeClosed_ = true;
    }

    std::FILE* out_;
    const bool json_;
    const bool resolveNames_;
    bool pipeClosed_ = false;
    commands::ListKind kind_ = commands::ListKind::Ping;
    bool nameArrived_ = false;
    bool namePending_ = false;
    std::vector<QString> lines_;
    std::vector<commands::RowId> order_;
    std::map<commands::RowId, Row> rows_;
};

// Ctrl+C as the stop button: SIGINT, blocked by main() for every thread, read from a signalfd.
class Interrupts {
public:
    explicit Interrupts(std::function<void()> onInterrupt)
    {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        fd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
        if (fd_ < 0)
            return; // no Ctrl+C handling, as without a terminal
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, onInterrupt] {
            signalfd_siginfo info;
            while (::read(fd_, &info, sizeof info) == sizeof info) {
            }
            platform::guarded(onInterrupt);
        });
    }
    ~Interrupts()
    {
        notifier_.reset();
        if (fd_ >= 0)
            ::close(fd_);
    }
    Interrupts(const Interrupts&) = delete;
    Interrupts& operator=(const Interrupts&) = delete;

private:
    int fd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace

std::string usage()
{
    return R"(Usage: quillomat-cli [--json] COMMAND [OPTIONS] TARGET

Commands:
  ping [-c N] [-s SIZE] [-t TTL] [-W MS] [-i MS] [-n] [-6] [--tcp PORT|--udp PORT] HOST
                    echo requests, one after another (count 5, size 64, TTL 255,
                    time-out 5000 ms; -i: ms from one request to the next, at least 2
                    unless root; -n: no reverse names; -6: IPv6 first for a name of both)
  trace [-s SIZE] [-W MS] [-n] [-6] [--tcp PORT|--udp PORT] HOST
                    the route to HOST, hop by hop
  trace --live [-c ROUNDS] [-i SECONDS] [--report] [-s SIZE] [-W MS] [-n] [-6]
        [--tcp PORT|--udp PORT] HOST
                    every hop probed at once, a round every SECONDS (1; below 1 needs
                    root or cap_net_raw), ROUNDS rounds (until Ctrl+C; 10 with --report);
                    at the end a line of figures per hop; --report: a table of them too
  --tcp PORT, --udp PORT (ping, trace, trace --live)
                    probes that pass where echo requests are dropped, and need no ICMP
                    rights: a TCP connection attempt to PORT (1-65535), answered by a
                    connection or a refusal; or a UDP datagram to PORT, answered by the
                    host's port unreachable (a trace counts the port up by one a probe)
  scan [--passes N] [-6] HOST...   or   scan [--passes N] -f FILE
  scan [--passes N] --range RANGE
                    every host pinged at once, N passes (1); FILE: hosts separated by
                    blanks, commas or lines, '#' starts a comment; RANGE: a prefix
                    (10.1.2.0/24, without its network and broadcast address; IPv6 at
                    most /112), a span (10.1.2.1-10.1.2.50) or a list as in FILE
  scan --watch [--down-after N] [--passes N] ...
                    passes until Ctrl+C (or N passes): a host that has answered and then
                    misses N passes in a row (2) "stopped answering", and when it
                    answers again "answers again after" how long
  lookup NAME|ADDRESS
                    the addresses of a name, and the name of each address
  lookup --type TYPE [--server ADDRESS[:PORT]] NAME|ADDRESS
                    the records of TYPE (A, AAAA, MX, NS, TXT, SOA, CNAME, SRV, PTR, CAA;
                    Address: as without --type) from the system's name servers, or
                    from the one given; PTR of an address asks for its reverse name
  whois [--server HOST[:PORT]] [-W MS] QUERY
                    a whois query (a domain, an address, a network, an AS number) to
                    IANA's server, or to the one given, following "refer:"/"whois:"
                    referrals (at most 3); -W: ms a silent server is given (5000)
  finger QUERY      a finger query (user@host, @host)
  time HOST         the daytime answer of HOST
  ports [-p LIST] [-W MS] [-6] HOST
                    a TCP connect scan of HOST's ports: LIST as "22,80,443", "1-1024",
                    "8000-8100,9090" (none: the 100 most common ports); -W: each
                    attempt's time-out (5000 ms). Exit status 0 when a port is open

Every command prints the lines the window's log shows, one a line. --json prints one JSON
object per row of the statistics list and a last summary object instead. Ctrl+C stops the
command as the stop button does.

Exit status: 0 the command succeeded; 1 the target did not answer or resolve; 2 bad usage,
or no ICMP rights (the message says how to get them).
)";
}

int run(const std::vector<std::string>& args, std::FILE* out, std::FILE* err)
{
    Options o;
    try {
        o = parse(args);
    } catch (const UsageError& e) {
        std::fprintf(err, "quillomat-cli: %s\n", e.what());
        return ExitUsage;
    }
    if (o.command == "help") {
        std::fputs(usage().c_str(), out);
        return ExitOk;
    }

    CliInputs inputs(o);
    CliSink sink(out, o.json, o.resolve);
    sink.watching = o.watch;
    std::function<void()> stop; // the stop button
    std::function<bool()> underWay;
    std::function<int()> status; // once it has ended
    bool started = false;
    // The command ends the application's one event loop, from that loop.
    bool ended = false;
    const auto quit = [&ended] {
        if (!std::exchange(ended, true))
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    };
    // With --json the rows are written once: with the name the window's rows get a moment
    // after the run's end, not their address. Bounded by the resolver's own time-outs.
    constexpr int NameWaitMs = 5000;
    QElapsedTimer sinceRunEnded;
    QTimer namePoll;
    namePoll.setInterval(2);
    const auto checkEnd = [&] {
        if (!started || ended || !underWay || underWay())
            return;
        if (o.json && sink.namePending()) {
            if (!sinceRunEnded.isValid()) {
                sinceRunEnded.start();
                namePoll.start();
            }
            if (sinceRunEnded.elapsed() < NameWaitMs)
                return;
        }
        quit();
    };
    sink.onStateChanged = checkEnd;
    QObject::connect(&namePoll, &QTimer::timeout, checkEnd);
    // Errors that reach the event loop's guard end the command like bad usage.
    int guardStatus = -1;
    const platform::ErrorReporter previous = platform::setErrorReporter([&](const std::string& message) {
        std::fprintf(err, "quillomat-cli: %s\n", message.c_str());
        guardStatus = ExitUsage;
        quit();
    });
    struct RestoreReporter {
        platform::ErrorReporter previous;
        ~RestoreReporter() { platform::setErrorReporter(std::move(previous)); }
    } restore{previous};

    // The components first: each run resets their events as it goes.
    TPing component;
    clients::TFingerCli finger;
    clients::TWSTimeClient timeClient;
    std::unique_ptr<commands::LiveProber> prober;
    commands::LiveTraceRun* liveRun = nullptr;
    std::unique_ptr<commands::Run> run;
    QTimer passes;
    QElapsedTimer passClock;

    try {
        if (o.command == "ping" || o.command == "trace") {
            component.SetSize(commands::packetSize(o.size));
            component.SetTimeout(commands::timeoutMs(o.timeout));
            component.SetTTL(255);
        }
        if (o.command == "ping") {
            auto ping = std::make_unique<commands::PingRun>(sink, inputs, component);
            commands::PingRun& r = *ping;
            r.setInterval(o.intervalMs.value_or(0));
            component.SetOnDnsLookupDone([&r](QObject*, std::uint16_t e) { r.lookupDone(e); });
            component.SetOnDisplay([&r](QObject*, const std::string& m) { r.display(m); });
            component.SetOnEchoRequest([&r](QObject*) { r.echoRequest(); });
            component.SetOnEchoReply([&r](QObject*, int e) { r.echoReply(e); });
            status = [&r] { return r.lackedSocket() ? int(ExitUsage) : r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(ping);
            r.start();
        } else if (o.command == "trace" && o.live) {
            prober = std::make_unique<commands::EchoLiveProber>(component);
            auto trace = std::make_unique<commands::LiveTraceRun>(sink, inputs, component, *prober);
            commands::LiveTraceRun& r = *trace;
            liveRun = &r;
            r.setRounds(o.rounds > 0 ? o.rounds : o.report ? 10 : 0);
            component.SetOnDnsLookupDone([&r](QObject*, std::uint16_t e) { r.lookupDone(e); });
            status = [&r] { return r.lackedSocket() ? int(ExitUsage) : r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(trace);
            r.checkInputs();
            r.start();
        } else if (o.command == "trace") {
            auto trace = std::make_unique<commands::TraceRun>(sink, inputs, component);
            commands::TraceRun& r = *trace;
            component.SetOnDnsLookupDone([&r](QObject*, std::uint16_t e) { r.lookupDone(e); });
            component.SetOnEchoReply([&r](QObject*, int e) { r.echoReply(e); });
            status = [&r] { return r.lackedSocket() ? int(ExitUsage) : r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(trace);
            r.start();
        } else if (o.command == "scan") {
            component.SetSize(64);
            component.SetTimeout(5000);
            component.SetTTL(255);
            auto scanner = std::make_unique<commands::ScannerRun>(sink, inputs, component);
            commands::ScannerRun& r = *scanner;
            component.SetOnEchoReply([&r](QObject*, int e) { r.echoReply(e); });
            status = [&r] { return r.lackedSocket() ? int(ExitUsage) : r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(scanner);
            std::vector<commands::ScanHost> hosts;
            for (const QString& t : o.targets)
                hosts.push_back({t, t});
            r.start(hosts);
            // A pass as soon as the names are in, the next 2 s after the one before began (as
            // the window's scanner timer), and the scan ends once the last pass has ended.
            passes.setInterval(20);
            QObject::connect(&passes, &QTimer::timeout, [&r, &o, &passClock] {
                platform::guarded([&] {
                    if (!r.underWay() || r.passRunning())
                        return;
                    if ((!o.watch || o.passesGiven) && r.pass() >= o.passes) {
                        r.end(o.passes == 1 ? QStringLiteral("1 pass done")
                                            : QStringLiteral("%1 passes done").arg(o.passes));
                        return;
                    }
                    if (r.pass() > 0 && passClock.isValid() && passClock.elapsed() < 2000)
                        return;
                    const int before = r.pass();
                    r.tick();
                    if (r.pass() != before)
                        passClock.start();
                });
            });
            passes.start();
        } else if (o.command == "lookup" && o.recordType.compare(QLatin1String("Address"), Qt::CaseInsensitive) != 0) {
            auto lookup = std::make_unique<commands::DnsRecordRun>(sink, inputs);
            commands::DnsRecordRun& r = *lookup;
            status = [&r] { return r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(lookup);
            r.start();
        } else if (o.command == "lookup") {
            auto lookup = std::make_unique<commands::LookupRun>(sink, inputs);
            commands::LookupRun& r = *lookup;
            status = [&r] { return r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(lookup);
            r.start();
        } else if (o.command == "whois") {
            auto query = std::make_unique<commands::WhoisRun>(sink, inputs);
            commands::WhoisRun& r = *query;
            status = [&r] { return r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(query);
            r.start();
        } else if (o.command == "finger") {
            auto query = std::make_unique<commands::FingerRun>(sink, inputs, finger);
            commands::FingerRun& r = *query;
            finger.OnSessionConnected = [&r](QObject*, std::uint16_t e) { r.sessionConnected(e); };
            finger.OnDataAvailable = [&r](QObject*, std::uint16_t e) { r.dataAvailable(e); };
            finger.OnQueryDone = [&r](QObject*, std::uint16_t e) { r.queryDone(e); };
            status = [&r] { return r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(query);
            r.start();
        } else if (o.command == "ports") {
            auto scan = std::make_unique<commands::PortScanRun>(sink, inputs);
            commands::PortScanRun& r = *scan;
            status = [&r] { return r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(scan);
            r.start();
        } else { // time
            timeClient.SetPort("0");
            timeClient.SetProto("tcp");
            timeClient.MultiThreaded = false;
            timeClient.Loaded();
            auto query = std::make_unique<commands::TimeRun>(sink, inputs, timeClient);
            commands::TimeRun& r = *query;
            timeClient.OnDnsLookupDone = [&r](QObject*, std::uint16_t e) { r.dnsLookupDone(e); };
            timeClient.OnDayTime = [&r](QObject*, const std::string& t) { r.dayTime(t); };
            timeClient.OnSessionClosed = [&r](QObject*, std::uint16_t e) { r.sessionClosed(e); };
            status = [&r] { return r.succeeded() ? int(ExitOk) : int(ExitNoAnswer); };
            run = std::move(query);
            r.start();
        }
    } catch (const std::exception& e) {
        std::fprintf(err, "quillomat-cli: %s\n", e.what());
        return ExitUsage;
    }
    underWay = [&run] { return run->underWay(); };
    stop = [&run] {
        if (run->underWay() && run->stoppable())
            run->stop();
    };
    started = true;

    Interrupts interrupts([&] { stop(); });
    // A reader that has gone: the run is stopped without another word.
    QTimer pipeWatch;
    pipeWatch.setInterval(50);
    QObject::connect(&pipeWatch, &QTimer::timeout, [&] {
        sink.flush();
        if (sink.pipeClosed())
            quit();
    });
    pipeWatch.start();

    checkEnd(); // a run that ended inside its start
    QCoreApplication::exec();
    passes.stop();
    namePoll.stop();
    if (run->underWay())
        stop(); // only after a closed pipe or a fault: nothing more is written
    if (guardStatus >= 0)
        return guardStatus;
    const int result = status();
    if (o.json)
        sink.writeJson(QString::fromStdString(o.command), o.targets.size() == 1 ? o.targets.front() : QString(), result);
    else if (liveRun && o.report)
        std::fputs(liveRun->reportTable().toUtf8().constData(), out);
    sink.flush();
    if (sink.pipeClosed())
        return ExitOk; // the reader has all it wanted
    return result;
}

} // namespace cli
