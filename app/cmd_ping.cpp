// Ping command: echo requests to the host in the address field, back to back on the message
// loop, one log pair and one statistics row per packet. Also creates the ping and trace
// components that this command and the trace route use.
#include "app/form_pingmain.h"

#include "echo/ping.h"
#include "netaddr/ip_misc.h"
#include "platform/errors.h"
#include "platform/widgets/log_view.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <array>
#include <chrono>

namespace {

// Unwinds a ping run out of the echo call it is nested in: the run was cancelled before its
// next request, a newer start has taken the list over, or the application is to end.
struct PingRunEnded {};

// Notes the application's request to end (exit command, window manager, session end).
class QuitWatch : public QObject {
public:
    QuitWatch(QObject* parent, bool& flag) : QObject(parent), flag_(flag) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        if (watched == qApp && e->type() == QEvent::Quit)
            flag_ = true;
        return false;
    }

private:
    bool& flag_;
};

// Runs f when the scope is left, by return or by exception.
template <class F>
struct AtExit {
    F f;
    ~AtExit() { f(); }
};
template <class F>
AtExit(F) -> AtExit<F>;

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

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

    new QuitWatch(this, quitRequested_);

    // Every row of ping and trace has the same height; the list then lays out a thousand
    // rows without asking each for its size.
    stats->setUniformRowHeights(true);

    // The window's controls are destroyed before its components, and a component that goes
    // with a lookup pending reports it as cancelled: by then no handler may write anywhere.
    const std::array<QObject*, 8> controls{host, packets, blocksize, timeout, cb_resolve, b_stoptcp, info, stats};
    for (QObject* control : controls)
        connect(control, &QObject::destroyed, ping, [this] { detachPingComponents(); });
}

void Tform_pingmain::detachPingComponents()
{
    for (TPing* c : {ping, trace}) {
        c->SetOnDnsLookupDone({});
        c->SetOnDisplay({});
        c->SetOnEchoRequest({});
        c->SetOnEchoReply({});
    }
}

bool Tform_pingmain::paintListNow(bool last)
{
    using namespace std::chrono;
    const qint64 now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    constexpr qint64 frameMs = 16;
    const qint64 previousGap = listRowGapMs_;
    listRowGapMs_ = now - listRowAtMs_;
    listRowAtMs_ = now;
    const bool paint = last || now - listPaintedAtMs_ >= frameMs || previousGap >= frameMs;
    stats->setUpdatesEnabled(paint);
    if (paint)
        listPaintedAtMs_ = now;
    return paint;
}

void Tform_pingmain::resumeListPaint()
{
    stats->setUpdatesEnabled(true);
}

void Tform_pingmain::b_pingClick()
{
    ActiveTool = atPing;
    endPingRun(QStringLiteral("a new ping was started"));
    endTraceRun(QStringLiteral("a ping was started"));
    pingCancelled_ = false;
    quitRequested_ = false; // an end of the application that was refused
    stats->clear();
    const QString target = host->text();
    AddLogLine(QStringLiteral("PING; Attempting resolution of ") + target);
    ScrollLogToCaret();

    pingTarget_ = target;
    pingState_ = RunState::Resolving;
    const quint64 run = ++pingRun_;
    // A dotted address completes inside DnsLookup, and with it the whole run: the stop button
    // must already work then. A start that fails leaves the button as it found it.
    const bool stopWasEnabled = b_stoptcp->isEnabled();
    b_stoptcp->setEnabled(true);
    try {
        ping->DnsLookup(target.toStdString());
    } catch (...) {
        if (pingRun_ == run && pingState_ == RunState::Resolving)
            pingState_ = RunState::Idle;
        b_stoptcp->setEnabled(stopWasEnabled);
        throw;
    }
    b_stoptcp->setEnabled(true);
}

void Tform_pingmain::pingDnsLookupDone(QObject*, quint16 Error)
{
    if (pingState_ != RunState::Resolving)
        return; // its start has been ended by a newer one
    const quint64 run = pingRun_;
    pingState_ = RunState::Idle;

    if (Error != 0) {
        AddLogLine(QStringLiteral("PING; Unknown Host: ") + host->text());
        return;
    }
    AddLogLine(QStringLiteral("PING; ") + host->text() + QStringLiteral(" resolved to: ") + text(ping->DnsResult()));
    ScrollLogToCaret();
    ping->SetAddress(ping->DnsResult());
    PingReceived = 0;
    PingTotal = platform::StrToInt(packets->text().toStdString());
    if (PingTotal <= 0)
        return;

    pingState_ = RunState::Running;
    AtExit idle{[this, run] {
        if (pingRun_ == run)
            pingState_ = RunState::Idle;
        resumeListPaint();
    }};
    PingSequence = 1;
    try {
        for (;;) {
            pumpPing(run, true);
            ping->Ping();
            if (pingRun_ != run)
                return;
            if (PingSequence >= PingTotal)
                break; // stops at PingTotal rather than one beyond: no overflow at the int limit
            ++PingSequence;
        }
    } catch (const PingRunEnded&) {
        // Cancelled, or a newer start owns the list now: nothing more of this run is shown.
    }
}

// Lets the window take input between requests (the stop button, other commands). A run that
// a newer start has ended, or, where asked, one that has been cancelled, goes no further.
void Tform_pingmain::pumpPing(quint64 run, bool stopWhenCancelled)
{
    QCoreApplication::processEvents();
    if (pingRun_ != run || (stopWhenCancelled && pingCancelled_) || quitRequested_)
        throw PingRunEnded{};
}

void Tform_pingmain::pingEchoRequest(QObject*)
{
    // A cancel taken here stops the request it precedes, so no "Sending" line follows the
    // "Cancelled!" line.
    pumpPing(pingRun_, true);
    AddLogLine(QStringLiteral("PING; Sending ") + QString::number(ping->Size()) + QStringLiteral("bytes to ") +
               text(ping->HostName()) + QStringLiteral(" [") + text(ping->HostIP()) + QStringLiteral("]"));
    ScrollLogToCaret();
}

void Tform_pingmain::pingEchoReply(QObject*, int Error)
{
    const quint64 run = pingRun_;
    // The request has been answered or has timed out: a cancel now still lists it.
    pumpPing(run, false);

    const ICMP_ECHO_REPLY reply = ping->Reply();
    const QString ip = text(ping->HostIP());
    QString caption;
    int image;
    if (Error != 0) {
        AddLogLine(QStringLiteral("PING; Received ") + QString::number(reply.DataSize) + QStringLiteral(" bytes from ") +
                   ip + QStringLiteral(" in ") + QString::number(reply.RoundTripTime) + QStringLiteral(" msecs"));
        caption = QStringLiteral("!");
        image = TImageList::imgAnswered;
        ++PingReceived;
    } else {
        AddLogLine(QStringLiteral("PING; Unable to ping host ") + ip + QStringLiteral(": ") + text(ping->ErrorString()));
        caption = QStringLiteral(".");
        image = TImageList::imgNotAnswered;
    }
    // Read for each row, so toggling it during a run changes the rows that follow.
    const QString name = cb_resolve->isChecked()
                             ? text(netaddr::LookupHostName(netaddr::LookupHostAddr(ping->HostIP())))
                             : ip;
    const qint64 percent = PingSequence > 0 ? qint64(PingReceived) * 100 / PingSequence : 0;
    auto* row = new QTreeWidgetItem(QStringList{
        caption, QString::number(PingSequence), ip, name,
        Error != 0 ? QString::number(reply.RoundTripTime) : QStringLiteral("0"),
        QString::number(percent) + QLatin1Char('%')});
    row->setIcon(0, image_hosts->icon(image));
    stats->addTopLevelItem(row);

    const bool last = PingSequence == PingTotal;
    if (last)
        b_stoptcp->setEnabled(false);
    ScrollLogToCaret();
    if (paintListNow(last)) // where the list is not painted, where it stands does not matter yet
        stats->scrollToItem(row);
    pumpPing(run, false);
}

void Tform_pingmain::pingDisplay(QObject*, const std::string& Msg)
{
    pumpPing(pingRun_, false);
    AddLogLine(QStringLiteral("PING; ") + text(Msg));
    ScrollLogToCaret();
}

void Tform_pingmain::cancelPing()
{
    // Read by the run before its next request; the next start clears it.
    pingCancelled_ = true;
}

void Tform_pingmain::endPingRun(const QString& reason)
{
    if (pingState_ == RunState::Idle)
        return;
    const bool resolving = pingState_ == RunState::Resolving;
    AddLogLine(QStringLiteral("PING; Ping of ") + pingTarget_ + QStringLiteral(" ended: ") + reason);
    ScrollLogToCaret();
    pingState_ = RunState::Idle;
    ++pingRun_;
    resumeListPaint(); // the new command runs before this run unwinds
    if (resolving)
        ping->CancelDnsLookup(); // its event finds the ping idle and is ignored
}
