#include "app/trace_run.h"

#include "app/form_pingmain.h"
#include "app/run_support.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"
#include "platform/guard.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {
// The largest time-to-live a probe can carry: the field is one byte wide.
constexpr int MaxTTL = 255;
// The third unanswered probe beyond the first hop ends the trace.
constexpr int TraceTriesLimit = 4;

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

TraceRun::TraceRun(Tform_pingmain& window, TPing& trace)
    : w_(window), trace_(trace), names_(std::make_unique<netaddr::AsyncResolver>()), pacer_(window.stats)
{
}

TraceRun::~TraceRun()
{
    phase_ = Phase::Idle;
    trace_.CancelPing();
    trace_.SetOnDnsLookupDone({});
    trace_.SetOnEchoRequest({});
    trace_.SetOnEchoReply({});
    trace_.SetOnDisplay({});
}

void TraceRun::start(const QString& target)
{
    stopActivity();
    tries = 1;
    target_ = target;
    phase_ = Phase::Resolving;
    trace_.SetPreferIPv6(w_.PreferIPv6);
    try {
        trace_.DnsLookup(target.toStdString());
    } catch (...) {
        phase_ = Phase::Idle;
        throw;
    }
}

void TraceRun::lookupDone(std::uint16_t error)
{
    if (phase_ != Phase::Resolving)
        return; // stopped, or its start has been ended by a newer one
    phase_ = Phase::Idle;
    if (error != 0) {
        w_.AddLogLine(QStringLiteral("TRACE; Unknown Host: ") + w_.host->text() +
                      text(netaddr::ResolverErrorSuffix(error)));
        w_.ScrollLogToCaret();
        finish();
        return;
    }
    w_.AddLogLine(QStringLiteral("TRACE; ") + w_.host->text() + QStringLiteral(" resolved to: ") +
                  text(trace_.DnsResult()));
    w_.ScrollLogToCaret();
    trace_.SetAddress(trace_.DnsResult());
    phase_ = Phase::Probing;
    probe();
}

void TraceRun::probe()
{
    bool sent = false;
    try {
        sent = trace_.PingAsync();
    } catch (const TICMPException&) {
        stopActivity();
        w_.logNoEchoSocket(QStringLiteral("TRACE; "));
        return;
    } catch (...) {
        stopActivity();
        throw;
    }
    // An address the echo service refuses gets no reply: the trace ends there.
    if (!sent && phase_ == Phase::Probing)
        finish();
}

// The closing line of a trace that ends without reaching its target.
void TraceRun::endAt(int ttl, const QString& why)
{
    w_.AddLogLine(QStringLiteral("TRACE; Trace ended at hop #") + QString::number(ttl) + QStringLiteral(": ") + why);
    w_.ScrollLogToCaret();
    finish();
}

void TraceRun::finish()
{
    phase_ = Phase::Idle;
    pacer_.resume();
    w_.stopFollowsActiveCommand();
}

void TraceRun::echoReply(int replies)
{
    if (phase_ != Phase::Probing)
        return;
    const int ttl = trace_.TTL();
    if (replies == 0 && trace_.Icmp().LastError() != StatusTimedOut) {
        // Refused before it left (too big for one packet, a TTL the system won't send, no
        // route): every further probe would be refused the same way.
        endAt(ttl, text(trace_.ErrorString()));
        return;
    }
    if (ttl > 1 && replies == 0) {
        // An unanswered hop beyond the first: its row stays empty and the probe goes again,
        // until the third such probe of the trace ends it.
        new QTreeWidgetItem(w_.stats);
        ++tries;
        if (tries < TraceTriesLimit) {
            pacer_.rowAdded(false);
            probe();
        } else {
            pacer_.rowAdded(true);
            endAt(ttl, QString::number(TraceTriesLimit - 1) + QStringLiteral(" probes went unanswered"));
        }
        return;
    }

    const ICMP_ECHO_REPLY reply = trace_.Reply();
    // Of either family; the zero address of the target's family when the first hop was silent.
    const netaddr::IpAddress address = trace_.ReplyFrom();
    const std::uint32_t roundTrip = reply.RoundTripTime;
    const std::uint32_t status = replies != 0 ? reply.Status : StatusSuccess;
    const QString ip = text(address.text());
    if (!w_.cb_resolve->isChecked()) {
        writeHop(ttl, replies, ip, roundTrip, ip, status);
        return;
    }
    // The hop's line carries the name: the trace waits for it before writing and going on.
    phase_ = Phase::Naming;
    nameLookup_ = names_->reverse(address, [=, this](auto, const netaddr::ReverseResult& r) {
        if (phase_ != Phase::Naming)
            return;
        phase_ = Phase::Probing;
        writeHop(ttl, replies, ip, roundTrip, r.error == 0 ? text(r.name) : ip, status);
    });
    if (nameLookup_ == 0) { // no worker to be had: the address stands for the name
        phase_ = Phase::Probing;
        writeHop(ttl, replies, ip, roundTrip, ip, status);
    }
}

void TraceRun::writeHop(int ttl, int replies, const QString& ip, std::uint32_t roundTrip, const QString& name,
                        std::uint32_t status)
{
    const QString hop = QString::number(ttl);
    const QString rtt = QString::number(roundTrip);
    w_.AddLogLine(QStringLiteral("TRACE; Hop #") + hop + QStringLiteral(": ") + ip + QLatin1Char('/') + name +
                  QStringLiteral(" [") + rtt + QStringLiteral(" msecs] [") + QString::number(replies) +
                  QLatin1Char(']'));
    auto* row = new QTreeWidgetItem(w_.stats, QStringList{hop, hop, ip, name, rtt});
    row->setIcon(runs::colLamp, w_.image_hosts->icon(TImageList::imgAnswered));
    runs::fitAddressColumn(w_.stats, ip);

    const QString target = text(trace_.DnsResult());
    const bool passedOn = status == StatusSuccess || status == StatusTtlExpiredInTransit ||
                          status == StatusTtlExpiredInReassembly;
    if (!passedOn) {
        // A router (or the target) reports that the probe can't get through (unreachable, too
        // big, a parameter problem): the next TTL would only get the same report.
        w_.AddLogLine(QStringLiteral("TRACE; Trace ended at hop #") + hop + QStringLiteral(": ") + ip +
                      QStringLiteral(" reports ") + text(IcmpErrorString(int(status))));
        phase_ = Phase::Idle;
        w_.stopFollowsActiveCommand();
    } else if (ip != target) {
        if (ttl >= MaxTTL) {
            // No probe can go further: say so, and leave nothing for the stop button to do.
            w_.AddLogLine(QStringLiteral("TRACE; Stopped at the hop limit of 255 without an answer from ") + target);
            phase_ = Phase::Idle;
            w_.stopFollowsActiveCommand();
        } else {
            trace_.SetTTL(ttl + 1);
        }
    } else {
        w_.AddLogLine(QStringLiteral("TRACE; Total hop count: ") + hop);
        auto* closing = new QTreeWidgetItem(w_.stats, QStringList{QStringLiteral("---"), QStringLiteral("---"),
                                                                  QStringLiteral("-----"), QStringLiteral("-----"),
                                                                  QStringLiteral("-----")});
        closing->setIcon(runs::colLamp, w_.image_hosts->icon(TImageList::imgNotAnswered));
        phase_ = Phase::Idle;
        w_.stopFollowsActiveCommand();
    }
    w_.ScrollLogToCaret();
    if (pacer_.rowAdded(phase_ == Phase::Idle))
        if (const int rows = w_.stats->topLevelItemCount(); rows > 0)
            w_.stats->scrollToItem(w_.stats->topLevelItem(rows - 1));
    // The next probe goes out now, so the window paints while it is on its way; a stop taken
    // meanwhile forgets it.
    if (phase_ == Phase::Probing)
        probe();
}

void TraceRun::cancel()
{
    stopActivity();
    trace_.SetTTL(MaxTTL); // as the stop has always left the component
}

void TraceRun::end(const QString& reason)
{
    if (phase_ == Phase::Idle)
        return;
    w_.AddLogLine(QStringLiteral("TRACE; Trace to ") + target_ + QStringLiteral(" ended: ") + reason);
    w_.ScrollLogToCaret();
    stopActivity();
}

void TraceRun::stopActivity()
{
    const Phase was = phase_;
    phase_ = Phase::Idle;
    pacer_.resume();
    trace_.CancelPing();
    names_->cancel(nameLookup_);
    if (was == Phase::Resolving)
        trace_.CancelDnsLookup(); // its event finds the trace idle and is dropped
    if (was != Phase::Idle)
        w_.stopFollowsActiveCommand();
}
