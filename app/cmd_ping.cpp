// Ping command: echo requests to the host in the address field, one after another, one log
// pair and one statistics row per packet. The run itself is a commands::PingRun; the
// handlers here start it and feed it the ping component's events. Also creates the ping and
// trace components that this command and the trace route use.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "echo/ping.h"

#include <QScrollBar>
#include <QTreeWidget>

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
    return runs_->ping.total();
}
int Tform_pingmain::PingSequence() const
{
    return runs_->ping.sequence();
}
int Tform_pingmain::PingReceived() const
{
    return runs_->ping.received();
}

void Tform_pingmain::b_pingClick()
{
    runs_->ping.checkInputs(); // a bad field changes nothing, not even a scan under way
    hostQueue_.clear(); // double-clicked hosts still to ping would end this command
    ActiveTool = atPing;
    runs_->endRunsFor(atPing);
    runs_->ping.start(); // completes later, from the event loop, for dotted text too
}

void Tform_pingmain::pingDnsLookupDone(QObject*, quint16 Error)
{
    runs_->ping.lookupDone(Error);
}

void Tform_pingmain::pingEchoRequest(QObject*)
{
    runs_->ping.echoRequest();
}

void Tform_pingmain::pingEchoReply(QObject*, int Error)
{
    runs_->ping.echoReply(Error);
}

void Tform_pingmain::pingDisplay(QObject*, const std::string& Msg)
{
    runs_->ping.display(Msg);
}
