#include "app/ping_run.h"

#include "app/form_pingmain.h"
#include "app/run_support.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"
#include "platform/errors.h"
#include "platform/guard.h"
#include "report/rtt_summary.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QToolButton>
#include <QTreeWidget>

namespace {
QString text(const std::string& s)
{
    return QString::fromStdString(s);
}
// Ping's rows are numbered apart from the trace's and the scanner's.
constexpr quint64 PingRowIds = quint64(1) << 60;
} // namespace

PingRun::PingRun(Tform_pingmain& window, TPing& ping)
    : w_(window), ping_(ping), names_(std::make_unique<netaddr::AsyncResolver>()), pacer_(window.stats)
{
}

PingRun::~PingRun()
{
    ++generation_;
    phase_ = Phase::Idle;
    ping_.CancelPing();
    // The component may outlive this run by a moment (it goes with the window's children):
    // its lookup must not come back here.
    ping_.SetOnDnsLookupDone({});
    ping_.SetOnDisplay({});
    ping_.SetOnEchoRequest({});
    ping_.SetOnEchoReply({});
}

void PingRun::start(const QString& target)
{
    stopActivity();
    summaryDue_ = false; // the run before has written its own
    target_ = target;
    names_->cancel(nameLookup_); // a name still coming for the previous run's rows
    nameState_ = NameState::Unknown;
    rowsAwaitingName_.clear();
    phase_ = Phase::Resolving;
    ping_.SetPreferIPv6(w_.PreferIPv6);
    try {
        ping_.DnsLookup(target.toStdString());
    } catch (...) {
        phase_ = Phase::Idle;
        throw;
    }
}

void PingRun::lookupDone(std::uint16_t error)
{
    if (phase_ != Phase::Resolving)
        return; // cancelled, or its start has been ended by a newer one
    phase_ = Phase::Idle;

    if (error != 0) {
        w_.AddLogLine(QStringLiteral("PING; Unknown Host: ") + w_.host->text() + text(netaddr::ResolverErrorSuffix(error)));
        w_.ScrollLogToCaret();
        finish();
        return;
    }
    w_.AddLogLine(QStringLiteral("PING; ") + w_.host->text() + QStringLiteral(" resolved to: ") +
                  text(ping_.DnsResult()));
    w_.ScrollLogToCaret();
    ping_.SetAddress(ping_.DnsResult());
    received = 0;
    try {
        total = platform::StrToInt(w_.packets->text().toStdString());
    } catch (...) {
        finish();
        throw;
    }
    if (total <= 0) {
        finish();
        return;
    }
    sequence = 1;
    phase_ = Phase::Running;
    roundTripsUs_.clear();
    sent_ = 0;
    summaryDue_ = true;
    w_.chartBegin({text(ping_.DnsResult())});
    send();
}

void PingRun::send()
{
    bool sent = false;
    try {
        sent = ping_.PingAsync(); // raises OnEchoRequest (or OnDisplay) inside
    } catch (const TICMPException&) {
        stopActivity();
        w_.logNoEchoSocket(QStringLiteral("PING; "));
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
    // Refused without a reply event (its message is in the log): the packet still counts.
    if (sequence >= total) {
        finish();
        writeSummary();
        return;
    }
    ++sequence;
    sendLater();
}

// After a packet the service refused at once: from the event loop, so that a long run of such
// packets neither nests nor holds the window.
void PingRun::sendLater()
{
    QMetaObject::invokeMethod(
        &w_,
        [this, generation = generation_] {
            if (generation == generation_ && phase_ == Phase::Running && !awaitingReply_)
                platform::guarded([this] { send(); });
        },
        Qt::QueuedConnection);
}

void PingRun::echoRequest()
{
    if (phase_ != Phase::Running)
        return;
    ++sent_;
    w_.AddLogLine(QStringLiteral("PING; Sending ") + QString::number(ping_.Size()) + QStringLiteral("bytes to ") +
                  text(ping_.HostName()) + QStringLiteral(" [") + text(ping_.HostIP()) + QStringLiteral("]"));
    w_.ScrollLogToCaret();
}

void PingRun::display(const std::string& message)
{
    if (phase_ != Phase::Running)
        return;
    w_.AddLogLine(QStringLiteral("PING; ") + text(message));
    w_.ScrollLogToCaret();
}

void PingRun::echoReply(int replies)
{
    if (phase_ != Phase::Running || !awaitingReply_)
        return;
    awaitingReply_ = false;

    const ICMP_ECHO_REPLY reply = ping_.Reply();
    const QString ip = text(ping_.HostIP());
    // Only the target's own echo reply is an answer: a router's report (unreachable, TTL
    // expired) or a reply from elsewhere is a failure with its reason.
    const QString from = text(ping_.ReplyFrom().text());
    const bool answered = replies != 0 && reply.Status == 0 && from == ip;
    QString caption;
    int image;
    if (answered) {
        w_.AddLogLine(QStringLiteral("PING; Received ") + QString::number(reply.DataSize) +
                      QStringLiteral(" bytes from ") + ip + QStringLiteral(" in ") +
                      QString::number(reply.RoundTripTime) + QStringLiteral(" msecs"));
        caption = QStringLiteral("!");
        image = TImageList::imgAnswered;
        ++received;
        roundTripsUs_.push_back(ping_.Icmp().RoundTripMicroseconds());
        w_.chartSample(0, double(roundTripsUs_.back()) / 1000.0);
    } else {
        w_.chartSample(0, std::nullopt);
        const QString why = replies != 0 && reply.Status == 0
                                ? QStringLiteral("Echo reply from ") + from + QStringLiteral(", not from the host")
                                : text(ping_.ErrorString());
        w_.AddLogLine(QStringLiteral("PING; Unable to ping host ") + ip + QStringLiteral(": ") + why);
        caption = QStringLiteral(".");
        image = TImageList::imgNotAnswered;
    }
    const quint64 rowId = PingRowIds | ++nextRowId_;
    // Read for each row, so toggling it during a run changes the rows that follow.
    const QString name = w_.cb_resolve->isChecked() ? hostnameFor(rowId, ip) : ip;
    const qint64 percent = sequence > 0 ? qint64(received) * 100 / sequence : 0;
    auto* row = new QTreeWidgetItem(QStringList{caption, QString::number(sequence), ip, name,
                                                answered ? QString::number(reply.RoundTripTime)
                                                             : QStringLiteral("0"),
                                                QString::number(percent) + QLatin1Char('%')});
    row->setIcon(runs::colLamp, w_.image_hosts->icon(image));
    runs::tagRow(row, rowId);
    w_.stats->addTopLevelItem(row);
    runs::fitAddressColumn(w_.stats, ip);

    const bool last = sequence >= total;
    if (last) {
        phase_ = Phase::Idle;
        w_.stopFollowsActiveCommand();
    }
    w_.ScrollLogToCaret();
    if (pacer_.rowAdded(last)) // where the list is not painted, where it stands does not matter yet
        w_.stats->scrollToItem(row);
    if (last)
        writeSummary();
    if (!last) {
        // The next request goes out now, so the window paints while it is on its way; a stop
        // taken meanwhile forgets it.
        ++sequence;
        send();
    }
}

// The name of the run's address for a row: known, or the address until the reverse lookup
// has answered (then the row's cell follows, if the row is still there).
QString PingRun::hostnameFor(quint64 rowId, const QString& ip)
{
    if (nameState_ == NameState::Known)
        return name_;
    rowsAwaitingName_.push_back(rowId);
    if (nameState_ == NameState::Looking)
        return ip;
    const auto address = ping_.Icmp().HostAddress();
    if (!address) { // can't be: a row is only written for a resolved address
        rowsAwaitingName_.pop_back();
        return ip;
    }
    const auto handle = names_->reverse(*address, [this, ip](auto, const netaddr::ReverseResult& r) {
        nameState_ = NameState::Known;
        name_ = r.error == 0 ? text(r.name) : ip;
        for (const quint64 id : rowsAwaitingName_)
            if (QTreeWidgetItem* row = runs::findRow(w_.stats, id))
                row->setText(runs::colHostname, name_);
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

void PingRun::cancel()
{
    stopActivity();
    writeSummary(); // of what the run sent: after its "Cancelled!" line
}

void PingRun::end(const QString& reason)
{
    if (phase_ == Phase::Idle)
        return;
    w_.AddLogLine(QStringLiteral("PING; Ping of ") + target_ + QStringLiteral(" ended: ") + reason);
    w_.ScrollLogToCaret();
    stopActivity();
    writeSummary();
}

void PingRun::writeSummary()
{
    if (!summaryDue_)
        return;
    summaryDue_ = false;
    if (sent_ == 0)
        return; // nothing went out: nothing to sum up
    w_.AddLogLine(QStringLiteral("PING; ") + report::summaryText(report::summarize(sent_, roundTripsUs_)));
    w_.ScrollLogToCaret();
}

// The run has ended by itself: the list paints again and the stop button has nothing left
// to stop here.
void PingRun::finish()
{
    phase_ = Phase::Idle;
    pacer_.resume();
    w_.stopFollowsActiveCommand();
}

// Leaves the run idle with nothing of it pending but the names of rows it has listed.
void PingRun::stopActivity()
{
    const Phase was = phase_;
    ++generation_;
    phase_ = Phase::Idle;
    awaitingReply_ = false;
    pacer_.resume();
    ping_.CancelPing();
    if (was == Phase::Resolving)
        ping_.CancelDnsLookup(); // its event finds the run idle and is dropped
    if (was != Phase::Idle)
        w_.stopFollowsActiveCommand();
}
