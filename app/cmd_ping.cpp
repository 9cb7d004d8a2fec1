// Ping command: echo requests to the host in the address field, one after another, one log
// pair and one statistics row per packet. The run itself is a PingRun (ping_run.h); the
// handlers here start it and feed it the ping component's events. Also creates the ping and
// trace components that this command and the trace route use, and holds what the three
// runs on the statistics list share.
#include "app/form_pingmain.h"

#include "app/lookup_run.h"
#include "app/ping_run.h"
#include "app/scanner_run.h"
#include "app/trace_run.h"
#include "echo/ping.h"
#include "platform/errors.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

void Tform_pingmain::RunDeleter::operator()(PingRun* run) const
{
    delete run;
}
void Tform_pingmain::RunDeleter::operator()(TraceRun* run) const
{
    delete run;
}
void Tform_pingmain::RunDeleter::operator()(LookupRuns* runs) const
{
    delete runs;
}
void Tform_pingmain::RunDeleter::operator()(ScannerRun* run) const
{
    delete run;
}

void Tform_pingmain::setupPingCommands()
{
    for (TPing** component : {&ping, &trace}) {
        auto* c = new TPing(this);
        c->setObjectName(component == &ping ? QStringLiteral("ping") : QStringLiteral("trace"));
        c->SetSize(64);
        c->SetTimeout(5000);
        c->SetTTL(255);
        *component = c;
    }
    pingRun_.reset(new PingRun(*this, *ping));
    traceRun_.reset(new TraceRun(*this, *trace));
    lookupRuns_.reset(new LookupRuns(*this));
    ping->SetOnDnsLookupDone([this](QObject* s, std::uint16_t e) { pingDnsLookupDone(s, e); });
    ping->SetOnDisplay([this](QObject* s, const std::string& m) { pingDisplay(s, m); });
    ping->SetOnEchoRequest([this](QObject* s) { pingEchoRequest(s); });
    ping->SetOnEchoReply([this](QObject* s, int e) { pingEchoReply(s, e); });
    trace->SetOnDnsLookupDone([this](QObject* s, std::uint16_t e) { traceDnsLookupDone(s, e); });
    trace->SetOnEchoReply([this](QObject* s, int e) { traceEchoReply(s, e); });

    // Every row of ping and trace has the same height; the list then lays out a thousand
    // rows without asking each for its size.
    stats->setUniformRowHeights(true);
    // After every move of a scroll bar the item view asks the window system where the pointer
    // is, to update the item under it: a round trip to the X server at every row a run scrolls
    // into view, and at every clear of a scrolled list. The list shows no hovered item and
    // tracks no pointer; the next move of the pointer updates it all the same.
    QObject::disconnect(stats->verticalScrollBar(), SIGNAL(valueChanged(int)), stats,
                        SLOT(verticalScrollbarValueChanged(int)));
    QObject::disconnect(stats->horizontalScrollBar(), SIGNAL(valueChanged(int)), stats,
                        SLOT(horizontalScrollbarValueChanged(int)));
}

int Tform_pingmain::PingTotal() const
{
    return pingRun_->total;
}
int Tform_pingmain::PingSequence() const
{
    return pingRun_->sequence;
}
int Tform_pingmain::PingReceived() const
{
    return pingRun_->received;
}

void Tform_pingmain::endRunsFor(int tool)
{
    switch (tool) {
    case atPing:
        pingRun_->end(QStringLiteral("a new ping was started"));
        traceRun_->end(QStringLiteral("a ping was started"));
        if (scannerRun_)
            scannerRun_->end(QStringLiteral("a ping was started"));
        break;
    case atTrace:
        traceRun_->end(QStringLiteral("a new trace was started"));
        pingRun_->end(QStringLiteral("a trace was started"));
        if (scannerRun_)
            scannerRun_->end(QStringLiteral("a trace was started"));
        break;
    case atScanner:
        if (scannerRun_)
            scannerRun_->end(QStringLiteral("a new scan was started"));
        pingRun_->end(QStringLiteral("a scanner was started"));
        traceRun_->end(QStringLiteral("a scanner was started"));
        break;
    default:
        break;
    }
}

void Tform_pingmain::logNoEchoSocket(const QString& tag)
{
    AddLogLine(tag + QStringLiteral("Unable to get ping handle"));
    AddLogLine(tag + QStringLiteral("To allow ping, let your group open ICMP sockets (sudo sysctl -w "
                                    "net.ipv4.ping_group_range=\"%1 %1\") or give the program the cap_net_raw "
                                    "capability (sudo setcap cap_net_raw+ep %2)")
                         .arg(getgid())
                         .arg(QCoreApplication::applicationFilePath()));
    ScrollLogToCaret();
}

namespace {
// The "Time To Live" field: a whole number from 1 to 255, the values a packet's TTL can take.
int timeToLive(const QString& field)
{
    const std::string text = field.toStdString();
    const int value = platform::StrToInt(text);
    if (value < 1 || value > 255)
        throw platform::Exception("'" + text + "' is not a valid Time To Live: it must be a whole number from 1 to 255");
    return value;
}
} // namespace

void Tform_pingmain::b_pingClick()
{
    ActiveTool = atPing;
    endRunsFor(atPing);
    stats->clear();
    try {
        ping->SetTTL(timeToLive(ttl->text()));
    } catch (...) {
        stopFollowsActiveCommand(); // nothing was started
        throw;
    }
    const QString target = host->text();
    noteStatsOrigin(QStringLiteral("ping"), target);
    showScannerColumns(false);
    chartBegin({});
    stats->doItemsLayout(); // the emptied list now, so that the click's changes go into one paint
    AddLogLine(QStringLiteral("PING; Attempting resolution of ") + target);
    ScrollLogToCaret();
    pingRun_->start(target); // completes later, from the event loop, for dotted text too
    b_stoptcp->setEnabled(true);
}

void Tform_pingmain::pingDnsLookupDone(QObject*, quint16 Error)
{
    pingRun_->lookupDone(Error);
}

void Tform_pingmain::pingEchoRequest(QObject*)
{
    pingRun_->echoRequest();
}

void Tform_pingmain::pingEchoReply(QObject*, int Error)
{
    pingRun_->echoReply(Error);
}

void Tform_pingmain::pingDisplay(QObject*, const std::string& Msg)
{
    pingRun_->display(Msg);
}

void Tform_pingmain::cancelPing()
{
    pingRun_->cancel();
}
