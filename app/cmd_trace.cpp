// Trace route command: echo requests with a time-to-live of 1, 2, 3 and so on, each sent from
// inside the handling of the previous reply, one log line and one row per hop, until the
// target itself answers.
#include "app/form_pingmain.h"

#include "echo/ping.h"
#include "netaddr/ip_misc.h"
#include "platform/errors.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Unwinds a trace's chain of nested echo calls once a newer start has taken the list over,
// or the application is to end.
struct TraceRunEnded {};

// The largest time-to-live a probe can carry: the field is one byte wide.
constexpr int MaxTTL = 255;
// The third unanswered probe beyond the first hop ends the trace.
constexpr int TraceTriesLimit = 4;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

void Tform_pingmain::b_traceClick()
{
    ActiveTool = atTrace;
    endTraceRun(QStringLiteral("a new trace was started"));
    endPingRun(QStringLiteral("a trace was started"));
    TraceTries = 1;
    quitRequested_ = false; // an end of the application that was refused
    stats->clear();
    trace->SetSize(platform::StrToInt(blocksize->text().toStdString()));
    trace->SetTimeout(platform::StrToInt(timeout->text().toStdString()));
    trace->SetTTL(1);

    const QString target = host->text();
    traceTarget_ = target;
    traceState_ = RunState::Resolving;
    const quint64 run = ++traceRun_;
    // A dotted address completes inside DnsLookup, and with it the whole trace: the stop
    // button must already work then. A start that fails leaves the button as it found it.
    const bool stopWasEnabled = b_stoptcp->isEnabled();
    b_stoptcp->setEnabled(true);
    try {
        trace->DnsLookup(target.toStdString());
    } catch (...) {
        if (traceRun_ == run && traceState_ == RunState::Resolving)
            traceState_ = RunState::Idle;
        b_stoptcp->setEnabled(stopWasEnabled);
        throw;
    }
    b_stoptcp->setEnabled(true);
}

void Tform_pingmain::traceDnsLookupDone(QObject*, quint16 Error)
{
    if (traceState_ != RunState::Resolving)
        return; // its start has been ended by a newer one
    const quint64 run = traceRun_;
    traceState_ = RunState::Idle;

    if (Error != 0) {
        AddLogLine(QStringLiteral("TRACE; Unknown Host: ") + host->text());
        ScrollLogToCaret();
        return;
    }
    AddLogLine(QStringLiteral("TRACE; ") + host->text() + QStringLiteral(" resolved to: ") + text(trace->DnsResult()));
    ScrollLogToCaret();
    trace->SetAddress(trace->DnsResult());

    traceState_ = RunState::Running;
    try {
        trace->Ping(); // returns when the whole chain of probes has ended
    } catch (const TraceRunEnded&) {
        // A newer start owns the list now and has logged why this trace ended, or the
        // application is ending.
    } catch (...) {
        if (traceRun_ == run)
            traceState_ = RunState::Idle;
        resumeListPaint();
        throw;
    }
    // Also covers an address the echo service refuses, which raises no reply at all.
    if (traceRun_ == run)
        traceState_ = RunState::Idle;
    resumeListPaint();
}

// Lets the window take input between probes; this is where the stop button takes effect.
void Tform_pingmain::pumpTrace(quint64 run)
{
    QCoreApplication::processEvents();
    if (traceRun_ != run || quitRequested_)
        throw TraceRunEnded{};
}

void Tform_pingmain::traceEchoReply(QObject*, int Error)
{
    pumpTrace(traceRun_);

    paintListNow(false);
    auto* row = new QTreeWidgetItem(stats);
    const int ttl = trace->TTL(); // after the pump: a cancel has made it 255
    if (ttl > 1 && Error == 0) {
        // An unanswered hop beyond the first: its row stays empty and the probe goes again,
        // until the third such probe of the trace ends it without a word.
        ++TraceTries;
        if (TraceTries < TraceTriesLimit)
            trace->Ping();
        else
            traceState_ = RunState::Idle;
        return;
    }

    const ICMP_ECHO_REPLY reply = trace->Reply();
    const auto address = static_cast<std::int32_t>(reply.Address);
    const QString ip = text(netaddr::IPToStr(address));
    const QString name = cb_resolve->isChecked() ? text(netaddr::LookupHostName(address)) : ip;
    const QString hop = QString::number(ttl);
    const QString rtt = QString::number(reply.RoundTripTime);
    AddLogLine(QStringLiteral("TRACE; Hop #") + hop + QStringLiteral(": ") + ip + QLatin1Char('/') + name +
               QStringLiteral(" [") + rtt + QStringLiteral(" msecs] [") + QString::number(Error) + QLatin1Char(']'));
    row->setText(0, hop);
    row->setIcon(0, image_hosts->icon(TImageList::imgAnswered));
    row->setText(1, hop);
    row->setText(2, ip);
    row->setText(3, name);
    row->setText(4, rtt);

    const QString target = text(trace->DnsResult());
    if (ip != target) {
        if (ttl >= MaxTTL) {
            // No probe can go further: say so, and leave nothing for the stop button to do.
            AddLogLine(QStringLiteral("TRACE; Stopped at the hop limit of 255 without an answer from ") + target);
            b_stoptcp->setEnabled(false);
            traceState_ = RunState::Idle;
        } else {
            trace->SetTTL(ttl + 1);
            trace->Ping();
        }
    } else {
        AddLogLine(QStringLiteral("TRACE; Total hop count: ") + hop);
        auto* closing = new QTreeWidgetItem(stats, QStringList{QStringLiteral("---"), QStringLiteral("---"),
                                                               QStringLiteral("-----"), QStringLiteral("-----"),
                                                               QStringLiteral("-----")});
        closing->setIcon(0, image_hosts->icon(TImageList::imgNotAnswered));
        b_stoptcp->setEnabled(false);
        traceState_ = RunState::Idle;
    }

    // Runs once the whole trace has ended, deepest hop first.
    resumeListPaint();
    ScrollLogToCaret();
    if (const int rows = stats->topLevelItemCount(); rows > 0)
        stats->scrollToItem(stats->topLevelItem(rows - 1));
    QCoreApplication::processEvents();
}

void Tform_pingmain::cancelTrace()
{
    // Takes effect at the next reply, which is then listed as the last possible hop.
    trace->SetTTL(MaxTTL);
}

void Tform_pingmain::endTraceRun(const QString& reason)
{
    if (traceState_ == RunState::Idle)
        return;
    const bool resolving = traceState_ == RunState::Resolving;
    AddLogLine(QStringLiteral("TRACE; Trace to ") + traceTarget_ + QStringLiteral(" ended: ") + reason);
    ScrollLogToCaret();
    traceState_ = RunState::Idle;
    ++traceRun_;
    resumeListPaint(); // the new command runs before this trace unwinds
    if (resolving)
        trace->CancelDnsLookup(); // its event finds the trace idle and is ignored
}
