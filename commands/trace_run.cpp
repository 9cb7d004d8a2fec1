#include "commands/trace_run.h"

#include "commands/options.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"

#include <array>

namespace commands {

namespace {
// The largest time-to-live a probe can carry: the field is one byte wide.
constexpr int MaxTTL = 255;
// The third unanswered probe beyond the first hop ends the trace.
constexpr int TraceTriesLimit = 4;
// The trace's rows are numbered apart from ping's and the scanner's.
constexpr RowId TraceRowIds = RowId(2) << 60;

// IP status numbers the trace tells apart.
constexpr std::uint32_t StatusSuccess = 0;
constexpr int StatusTimedOut = 11010;
constexpr std::uint32_t StatusTtlExpiredInTransit = 11013;
constexpr std::uint32_t StatusTtlExpiredInReassembly = 11014;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}
} // namespace

TraceRun::TraceRun(RunSink& sink, const RunInputs& inputs, TPing& trace)
    : EchoTargetRun(sink, inputs, trace, QStringLiteral("TRACE; "), QStringLiteral("Trace to")),
      names_(std::make_unique<netaddr::AsyncResolver>())
{
}

TraceRun::~TraceRun() = default;

void TraceRun::checkInputs() const
{
    packetSize(in_.packetSize());
    timeoutMs(in_.timeout());
    probePort(in_.probePort(), probeKind(in_.probeKind()));
}

void TraceRun::start()
{
    const int size = packetSize(in_.packetSize());
    const int timeout = timeoutMs(in_.timeout());
    const echo::ProbeKind kind = probeKind(in_.probeKind());
    port_ = probePort(in_.probePort(), kind);
    kind_ = kind;
    probesSent_ = 0;
    tries_ = 1;
    reached_ = false;
    const QString target = in_.address();
    sink_.listBegin(ListKind::Trace, target);
    sink_.chartBegin({}); // no chart for a route
    component_.SetSize(size);
    component_.SetTimeout(timeout);
    component_.SetTTL(1);
    resolve(target);
}

void TraceRun::lookupDone(std::uint16_t error)
{
    if (!lookedUp(error))
        return;
    phase_ = Phase::Running;
    probe();
}

void TraceRun::probe()
{
    if (kind_ != echo::ProbeKind::Icmp) {
        sendProbe();
        return;
    }
    bool sent = false;
    try {
        sent = component_.PingAsync();
    } catch (const TICMPException& e) {
        noEchoSocket(e);
        return;
    } catch (...) {
        stopActivity();
        throw;
    }
    // An address the echo service refuses gets no reply: the trace ends there.
    if (!sent && phase_ == Phase::Running)
        finish();
}

// The closing line of a trace that ends without reaching its target.
void TraceRun::endAt(int ttl, const QString& why)
{
    sink_.logLine(QStringLiteral("TRACE; Trace ended at hop #") + QString::number(ttl) + QStringLiteral(": ") + why);
    sink_.scrollLog();
    finish();
}

void TraceRun::sendProbe()
{
    const auto address = netaddr::ParseAddress(component_.DnsResult());
    if (!address || (address->isV4() && address->v4() == 0xFFFFFFFFu)) {
        finish(); // as the echo service refuses it: no reply, the trace ends there
        return;
    }
    const std::uint16_t port = probePortFor(kind_, port_, std::uint64_t(probesSent_));
    ++probesSent_;
    const int ttl = component_.TTL();
    echo::ProbeParams params;
    params.kind = kind_;
    params.destination = *address;
    params.port = port;
    params.ttl = ttl;
    params.timeoutMs = component_.Timeout();
    params.size = component_.Size();
    if (!probes_)
        probes_ = std::make_unique<echo::ProbeService>();
    probes_->start(params, [this, ttl, port](echo::ProbeService::Request, const echo::ProbeOutcome& o) {
        probeAnswer(ttl, port, o);
    });
}

void TraceRun::probeAnswer(int ttl, std::uint16_t port, const echo::ProbeOutcome& o)
{
    if (phase_ != Phase::Running)
        return;
    probePort_ = port;
    // An unanswered first hop shows the zero address of the target's family, as with ICMP.
    const auto destination = netaddr::ParseAddress(component_.DnsResult());
    const netaddr::IpAddress silent = destination && destination->isV6()
                                          ? netaddr::IpAddress::fromV6(std::array<std::uint8_t, 16>{})
                                          : netaddr::IpAddress();
    const QString why = o.error != 0 && o.status != StatusTimedOut ? qt_error_string(o.error)
                                                                    : text(IcmpErrorString(o.status));
    // The destination's own answer (connected, refused, its port unreachable) ends the
    // trace as its echo reply does.
    answer(ttl, o.replies(), o.replies() != 0 ? 0 : o.status, why, o.from.value_or(silent),
           o.replies() != 0 ? std::uint32_t(o.roundTripMicroseconds / 1000) : 0,
           o.reached() ? StatusSuccess : std::uint32_t(o.status));
}

void TraceRun::echoReply(int replies)
{
    if (phase_ != Phase::Running)
        return;
    const ICMP_ECHO_REPLY reply = component_.Reply();
    answer(component_.TTL(), replies, component_.Icmp().LastError(), text(component_.ErrorString()),
           component_.ReplyFrom(), reply.RoundTripTime, replies != 0 ? reply.Status : StatusSuccess);
}

void TraceRun::answer(int ttl, int replies, int failure, const QString& why, const netaddr::IpAddress& address,
                      std::uint32_t roundTrip, std::uint32_t status)
{
    if (replies == 0 && failure != StatusTimedOut) {
        // Refused before it left (too big for one packet, a TTL the system won't send, no
        // route): every further probe would be refused the same way.
        endAt(ttl, why);
        return;
    }
    if (ttl > 1 && replies == 0) {
        // An unanswered hop beyond the first: its row stays empty and the probe goes again,
        // until the third such probe of the trace ends it.
        ++tries_;
        const bool last = tries_ >= TraceTriesLimit;
        sink_.addRow(TraceRowIds | ++nextRowId_, {}, Lamp::None, last);
        if (!last)
            probe();
        else
            endAt(ttl, QString::number(TraceTriesLimit - 1) + QStringLiteral(" probes went unanswered"));
        return;
    }

    // Of either family; the zero address of the target's family when the first hop was silent.
    const QString ip = text(address.text());
    if (!in_.resolveNames()) {
        writeHop(ttl, replies, ip, roundTrip, ip, status);
        return;
    }
    // The hop's line carries the name: the trace waits for it before writing and going on.
    phase_ = Phase::Naming;
    nameLookup_ = names_->reverse(address, [=, this](auto, const netaddr::ReverseResult& r) {
        if (phase_ != Phase::Naming)
            return;
        phase_ = Phase::Running;
        writeHop(ttl, replies, ip, roundTrip, nameOrAddress(r, ip), status);
    });
    if (nameLookup_ == 0) { // no worker to be had: the address stands for the name
        phase_ = Phase::Running;
        writeHop(ttl, replies, ip, roundTrip, ip, status);
    }
}

void TraceRun::writeHop(int ttl, int replies, const QString& ip, std::uint32_t roundTrip, const QString& name,
                        std::uint32_t status)
{
    const QString hop = QString::number(ttl);
    const QString rtt = QString::number(roundTrip);
    const QString kindText = probeName(kind_, probePort_);
    sink_.logLine(QStringLiteral("TRACE; Hop #") + hop + QStringLiteral(": ") + ip + QLatin1Char('/') + name +
                  QStringLiteral(" [") + rtt + QStringLiteral(" msecs] [") + QString::number(replies) +
                  QLatin1Char(']') + (kindText.isEmpty() ? QString() : QStringLiteral(" [") + kindText + QLatin1Char(']')));
    const RowId hopRow = TraceRowIds | ++nextRowId_;
    const QStringList cells{kindText.isEmpty() ? hop : hop + QLatin1Char(' ') + kindText, hop, ip, name, rtt};

    const QString target = text(component_.DnsResult());
    const bool passedOn = status == StatusSuccess || status == StatusTtlExpiredInTransit ||
                          status == StatusTtlExpiredInReassembly;
    if (!passedOn) {
        // A router (or the target) reports that the probe can't get through (unreachable, too
        // big, a parameter problem): the next TTL would only get the same report.
        sink_.addRow(hopRow, cells, Lamp::Answered, true);
        sink_.logLine(QStringLiteral("TRACE; Trace ended at hop #") + hop + QStringLiteral(": ") + ip +
                      QStringLiteral(" reports ") + text(IcmpErrorString(int(status))));
        phase_ = Phase::Idle;
    } else if (ip != target) {
        const bool limit = ttl >= MaxTTL;
        sink_.addRow(hopRow, cells, Lamp::Answered, limit);
        if (limit) {
            // No probe can go further: say so, and leave nothing for the stop button to do.
            sink_.logLine(QStringLiteral("TRACE; Stopped at the hop limit of 255 without an answer from ") + target);
            phase_ = Phase::Idle;
        } else {
            component_.SetTTL(ttl + 1);
        }
    } else {
        sink_.addRow(hopRow, cells, Lamp::Answered, false);
        sink_.logLine(QStringLiteral("TRACE; Total hop count: ") + hop);
        reached_ = true;
        sink_.addRow(TraceRowIds | ++nextRowId_,
                     {QStringLiteral("---"), QStringLiteral("---"), QStringLiteral("-----"), QStringLiteral("-----"),
                      QStringLiteral("-----")},
                     Lamp::NotAnswered, true);
        phase_ = Phase::Idle;
    }
    if (phase_ == Phase::Idle)
        sink_.stateChanged();
    sink_.scrollLog();
    // The next probe goes out now, so the window paints while it is on its way; a stop taken
    // meanwhile forgets it.
    if (phase_ == Phase::Running)
        probe();
}

void TraceRun::stop()
{
    sink_.logLine(QStringLiteral("TRACE; Cancelled!"));
    stopActivity();
    component_.SetTTL(MaxTTL); // as the stop has always left the component
    sink_.scrollLog();
}

void TraceRun::stopped()
{
    names_->cancel(nameLookup_);
    if (probes_)
        probes_->cancelAll();
}

} // namespace commands
