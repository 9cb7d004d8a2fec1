#include "commands/ping_run.h"

#include "commands/options.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"
#include "platform/guard.h"
#include "report/rtt_summary.h"

#include <chrono>

namespace commands {

namespace {
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}
// Ping's rows are numbered apart from the trace's and the scanner's.
constexpr RowId PingRowIds = RowId(1) << 60;

qint64 steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
} // namespace

PingRun::PingRun(RunSink& sink, const RunInputs& inputs, TPing& ping)
    : EchoTargetRun(sink, inputs, ping, QStringLiteral("PING; "), QStringLiteral("Ping of")),
      names_(std::make_unique<netaddr::AsyncResolver>())
{
    next_.setSingleShot(true);
    QObject::connect(&next_, &QTimer::timeout, [this] {
        if (phase_ == Phase::Running && !awaitingReply_)
            platform::guarded([this] { send(); });
    });
}

PingRun::~PingRun() = default;

void PingRun::checkInputs() const
{
    timeToLive(in_.timeToLive());
    packetCount(in_.packetCount());
    probePort(in_.probePort(), probeKind(in_.probeKind()));
}

void PingRun::start()
{
    // Both fields checked before anything changes; the count is read again once resolved.
    const int ttl = timeToLive(in_.timeToLive());
    packetCount(in_.packetCount());
    const echo::ProbeKind kind = probeKind(in_.probeKind());
    port_ = probePort(in_.probePort(), kind);
    kind_ = kind;
    component_.SetTTL(ttl);
    const QString target = in_.address();
    sink_.listBegin(ListKind::Ping, target);
    sink_.chartBegin({});
    sink_.logLine(QStringLiteral("PING; Attempting resolution of ") + target);
    sink_.scrollLog();
    summaryDue_ = false; // the run before has written its own
    received_ = 0;
    names_->cancel(nameLookup_); // a name still coming for the previous run's rows
    nameState_ = NameState::Unknown;
    rowsAwaitingName_.clear();
    resolve(target);
}

void PingRun::lookupDone(std::uint16_t error)
{
    if (!lookedUp(error))
        return;
    received_ = 0;
    try {
        total_ = packetCount(in_.packetCount()); // as it stands now that the name has resolved
    } catch (...) {
        finish();
        throw;
    }
    if (total_ <= 0) {
        finish();
        return;
    }
    sequence_ = 1;
    phase_ = Phase::Running;
    roundTripsUs_.clear();
    sent_ = 0;
    summaryDue_ = true;
    sink_.chartBegin({text(component_.DnsResult())});
    send();
}

void PingRun::send()
{
    if (kind_ != echo::ProbeKind::Icmp) {
        sendProbe();
        return;
    }
    bool sent = false;
    try {
        sent = component_.PingAsync(); // raises OnEchoRequest (or OnDisplay) inside
    } catch (const TICMPException& e) {
        noEchoSocket(e);
        return;
    } catch (...) {
        stopActivity();
        throw;
    }
    if (phase_ != Phase::Running)
        return; // a handler of the request's events ended the run
    if (sent) {
        awaitingReply_ = true;
        return;
    }
    refused();
}

void PingRun::refused()
{
    // Refused without a reply event (its message is in the log): the packet still counts.
    if (sequence_ >= total_) {
        finish();
        writeSummary();
        return;
    }
    ++sequence_;
    // From the event loop, so that a long run of refused packets neither nests nor holds
    // the window.
    next_.start(intervalMs_);
}

// The next request after an answer: now, so that the window paints while it is on its way
// (a stop taken meanwhile forgets it), or once the interval since the last one has passed.
void PingRun::sendNext()
{
    ++sequence_;
    const qint64 wait = intervalMs_ > 0 ? sentAtMs_ + intervalMs_ - steadyMs() : 0;
    if (wait > 0)
        next_.start(int(wait));
    else
        send();
}

void PingRun::echoRequest()
{
    if (phase_ != Phase::Running)
        return;
    ++sent_;
    sentAtMs_ = steadyMs();
    sink_.logLine(QStringLiteral("PING; Sending ") + QString::number(component_.Size()) + QStringLiteral("bytes to ") +
                  text(component_.HostName()) + QStringLiteral(" [") + text(component_.HostIP()) +
                  QStringLiteral("]"));
    sink_.scrollLog();
}

void PingRun::display(const std::string& message)
{
    if (phase_ != Phase::Running)
        return;
    sink_.logLine(QStringLiteral("PING; ") + text(message));
    sink_.scrollLog();
}

void PingRun::echoReply(int replies)
{
    if (phase_ != Phase::Running || !awaitingReply_)
        return;
    awaitingReply_ = false;

    const ICMP_ECHO_REPLY reply = component_.Reply();
    const QString ip = text(component_.HostIP());
    // Only the target's own echo reply is an answer: a router's report (unreachable, TTL
    // expired) or a reply from elsewhere is a failure with its reason.
    const QString from = text(component_.ReplyFrom().text());
    const bool answered = replies != 0 && reply.Status == 0 && from == ip;
    Lamp lamp;
    QString caption;
    if (answered) {
        sink_.logLine(QStringLiteral("PING; Received ") + QString::number(reply.DataSize) +
                      QStringLiteral(" bytes from ") + ip + QStringLiteral(" in ") +
                      QString::number(reply.RoundTripTime) + QStringLiteral(" msecs"));
        caption = QStringLiteral("!");
        lamp = Lamp::Answered;
        ++received_;
        roundTripsUs_.push_back(component_.Icmp().RoundTripMicroseconds());
        sink_.chartSample(0, double(roundTripsUs_.back()) / 1000.0);
    } else {
        sink_.chartSample(0, std::nullopt);
        const QString why = replies != 0 && reply.Status == 0
                                ? QStringLiteral("Echo reply from ") + from + QStringLiteral(", not from the host")
                                : text(component_.ErrorString());
        sink_.logLine(QStringLiteral("PING; Unable to ping host ") + ip + QStringLiteral(": ") + why);
        caption = QStringLiteral(".");
        lamp = Lamp::NotAnswered;
    }
    packetDone(caption, lamp, ip, answered ? QString::number(reply.RoundTripTime) : QStringLiteral("0"));
}

void PingRun::sendProbe()
{
    // The resolved address is a literal: taken at once, never looked up here.
    TICMP& icmp = component_.Icmp();
    const bool literal = netaddr::ParseAddress(component_.DnsResult()).has_value();
    if (literal && !icmp.AddressResolved())
        icmp.ResolveAddress();
    const std::optional<netaddr::IpAddress> address = literal ? icmp.HostAddress() : std::nullopt;
    if (!address || (address->isV4() && address->v4() == 0xFFFFFFFFu)) {
        display("Invalid host address");
        if (phase_ == Phase::Running)
            refused();
        return;
    }
    ++sent_;
    sentAtMs_ = steadyMs();
    sink_.logLine(QStringLiteral("PING; Sending ") + probeName(kind_, port_) + QStringLiteral(" probe to ") +
                  text(component_.HostName()) + QStringLiteral(" [") + text(component_.HostIP()) +
                  QStringLiteral("]"));
    sink_.scrollLog();
    if (!probes_)
        probes_ = std::make_unique<echo::ProbeService>();
    echo::ProbeParams params;
    params.kind = kind_;
    params.destination = *address;
    params.port = port_;
    params.ttl = component_.TTL();
    params.timeoutMs = component_.Timeout();
    params.size = component_.Size();
    awaitingReply_ = true;
    probes_->start(params, [this](echo::ProbeService::Request, const echo::ProbeOutcome& o) { probeReply(o); });
}

void PingRun::probeReply(const echo::ProbeOutcome& o)
{
    if (phase_ != Phase::Running || !awaitingReply_)
        return;
    awaitingReply_ = false;
    const QString ip = text(component_.HostIP());
    const QString probe = probeName(kind_, port_);
    // The destination's own answer, whatever it says about the port, shows the host is there.
    const bool answered = o.reached();
    const std::int64_t rttMs = o.roundTripMicroseconds / 1000;
    if (answered) {
        // The host's own ICMP error (a reject rule's "prohibited") says what stopped the probe.
        const QString port = o.portOpen                                      ? QStringLiteral("open")
                             : o.status == echo::IP_SUCCESS                  ? QStringLiteral("closed (refused)")
                             : o.status == echo::IP_DEST_PORT_UNREACHABLE    ? QStringLiteral("closed (port unreachable)")
                                                                             : QStringLiteral("closed (") +
                                                                    text(IcmpErrorString(o.status)) + QLatin1Char(')');
        // As the echo reply's line, with what the port said in place of the bytes.
        sink_.logLine(QStringLiteral("PING; Received ") + probe + QLatin1Char(' ') + port + QStringLiteral(" from ") +
                      ip + QStringLiteral(" in ") + QString::number(rttMs) + QStringLiteral(" msecs"));
        ++received_;
        roundTripsUs_.push_back(o.roundTripMicroseconds);
        sink_.chartSample(0, double(o.roundTripMicroseconds) / 1000.0);
    } else {
        sink_.chartSample(0, std::nullopt);
        QString why = o.error != 0 && o.status != echo::IP_REQ_TIMED_OUT ? qt_error_string(o.error)
                                                                   : text(IcmpErrorString(o.status));
        if (o.from)
            why += QStringLiteral(" (from ") + text(o.from->text()) + QLatin1Char(')');
        sink_.logLine(QStringLiteral("PING; Unable to ping host ") + ip + QStringLiteral(" on ") + probe +
                      QStringLiteral(": ") + why);
    }
    packetDone((answered ? QStringLiteral("! ") : QStringLiteral(". ")) + probe,
               answered ? Lamp::Answered : Lamp::NotAnswered, ip,
               answered ? QString::number(rttMs) : QStringLiteral("0"));
}

void PingRun::packetDone(const QString& caption, Lamp lamp, const QString& ip, const QString& rttMs)
{
    const RowId rowId = PingRowIds | ++nextRowId_;
    // Read for each row, so toggling it during a run changes the rows that follow.
    const QString name = in_.resolveNames() ? hostnameFor(rowId, ip) : ip;
    const qint64 percent = sequence_ > 0 ? qint64(received_) * 100 / sequence_ : 0;
    const bool last = sequence_ >= total_;
    sink_.addRow(rowId, {caption, QString::number(sequence_), ip, name, rttMs, QString::number(percent) + QLatin1Char('%')},
                 lamp, last);
    if (last) {
        phase_ = Phase::Idle;
        sink_.stateChanged();
    }
    sink_.scrollLog();
    if (last)
        writeSummary();
    else
        sendNext();
}

// The name of the run's address for a row: known, or the address until the reverse lookup
// has answered (then the row's cell follows, if the row is still there).
QString PingRun::hostnameFor(RowId rowId, const QString& ip)
{
    if (nameState_ == NameState::Known)
        return name_;
    rowsAwaitingName_.push_back(rowId);
    if (nameState_ == NameState::Looking)
        return ip;
    const auto address = component_.Icmp().HostAddress();
    if (!address) { // can't be: a row is only written for a resolved address
        rowsAwaitingName_.pop_back();
        return ip;
    }
    const auto handle = names_->reverse(*address, [this, ip](auto, const netaddr::ReverseResult& r) {
        nameState_ = NameState::Known;
        name_ = nameOrAddress(r, ip);
        for (const RowId id : rowsAwaitingName_)
            sink_.setCell(id, colHostname, name_);
        rowsAwaitingName_.clear();
    });
    nameLookup_ = handle;
    if (handle == 0) { // no worker to be had: the address is all the row gets
        rowsAwaitingName_.pop_back();
        return ip;
    }
    nameState_ = NameState::Looking;
    return ip;
}

void PingRun::stop()
{
    sink_.logLine(QStringLiteral("PING; Cancelled!"));
    stopActivity();
    writeSummary(); // of what the run sent: after its "Cancelled!" line
    sink_.scrollLog();
}

void PingRun::writeSummary()
{
    if (!summaryDue_)
        return;
    summaryDue_ = false;
    if (sent_ == 0)
        return; // nothing went out: nothing to sum up
    sink_.logLine(QStringLiteral("PING; ") + report::summaryText(report::summarize(sent_, roundTripsUs_)));
    sink_.scrollLog();
}

void PingRun::stopped()
{
    awaitingReply_ = false;
    next_.stop();
    if (probes_)
        probes_->cancelAll();
}

} // namespace commands
