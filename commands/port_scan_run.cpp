#include "commands/port_scan_run.h"

#include "commands/options.h"
#include "netaddr/async_resolver.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QCoreApplication>

#include <algorithm>

namespace commands {

namespace {
const QString Tag = QStringLiteral("PORTS; ");
// The port scan's rows are numbered apart from the other runs'.
constexpr RowId PortRowIds = RowId(4) << 60;
// Longest stretch one slice of rows holds the thread.
constexpr qint64 SliceMs = 10;

QString msText(double ms)
{
    return QString::number(ms, 'f', 2);
}
} // namespace

QString portStateText(PortState state)
{
    switch (state) {
    case PortState::Open: return QStringLiteral("open");
    case PortState::Closed: return QStringLiteral("closed");
    case PortState::Filtered: break;
    }
    return QStringLiteral("filtered");
}

PortScanRun::PortScanRun(RunSink& sink, const RunInputs& inputs)
    : sink_(sink), in_(inputs), resolver_(std::make_unique<netaddr::AsyncResolver>())
{
    listTimer_.setSingleShot(true);
    listTimer_.setInterval(0);
    QObject::connect(&listTimer_, &QTimer::timeout, [this] { platform::guarded([this] { listSlice(); }); });
}

PortScanRun::~PortScanRun() = default;

void PortScanRun::checkInputs() const
{
    parsePortList(in_.ports());
    timeoutMs(in_.timeout());
}

void PortScanRun::start()
{
    // Both fields and the target checked before anything changes.
    std::vector<std::uint16_t> ports = parsePortList(in_.ports());
    const int timeout = timeoutMs(in_.timeout());
    const QString target = in_.address().trimmed();
    if (target.isEmpty())
        throw platform::Exception("Give the host whose ports to scan in Address/Query");
    cancelActivity();
    ports_ = std::move(ports);
    timeoutMs_ = timeout;
    target_ = target;
    address_.clear();
    results_.clear();
    results_.reserve(ports_.size());
    open_ = closed_ = filtered_ = 0;
    listed_ = 0;
    summaryDue_ = false;
    sink_.listBegin(ListKind::Ports, target_);
    sink_.chartBegin({});
    sink_.logLine(Tag + QStringLiteral("Port scan of %1: %2 TCP port%3, time-out %4 ms")
                            .arg(target_)
                            .arg(ports_.size())
                            .arg(ports_.size() == 1 ? QString() : QStringLiteral("s"))
                            .arg(timeoutMs_));
    sink_.scrollLog();
    phase_ = Phase::Resolving;
    sink_.stateChanged();
    lookup_ = resolver_->start(target_.toStdString(), [this](auto, const netaddr::LookupResult& r) {
        lookup_ = 0;
        if (phase_ != Phase::Resolving)
            return;
        const auto address = r.error == 0 ? netaddr::PreferredAddress(r, in_.preferIPv6()) : std::nullopt;
        if (!address) {
            sink_.logLine(Tag + QStringLiteral("Unable to resolve ") + target_ +
                          QString::fromStdString(netaddr::ResolverErrorSuffix(r.error)));
            sink_.scrollLog();
            finish();
            return;
        }
        scan(*address);
    });
    if (lookup_ == 0) {
        sink_.logLine(Tag + QStringLiteral("Unable to resolve ") + target_);
        sink_.scrollLog();
        finish();
    }
}

void PortScanRun::scan(const netaddr::IpAddress& address)
{
    address_ = QString::fromStdString(address.text());
    if (!services_)
        services_.emplace();
    phase_ = Phase::Scanning;
    summaryDue_ = true;
    PortProbes::Events events;
    events.outcome = [this](const PortProbes::Outcome& o) { outcome(o); };
    events.failed = [this](int error) {
        sink_.logLine(Tag + QStringLiteral("Unable to open a TCP socket for ") + address_ + QStringLiteral(": ") +
                      qt_error_string(error));
        sink_.scrollLog();
        scanEnded();
    };
    events.done = [this] { scanEnded(); };
    probes_ = std::make_unique<PortProbes>(address, ports_, timeoutMs_, std::move(events), wantedWindow_);
    sink_.logLine(Tag + QStringLiteral("Scanning ") + address_ +
                  (address_ == target_ ? QString() : QStringLiteral(" (") + target_ + QStringLiteral(")")) +
                  QStringLiteral(", up to %1 attempts at once").arg(probes_->window()));
    sink_.scrollLog();
    scanClock_.start();
    probes_->start();
}

void PortScanRun::outcome(const PortProbes::Outcome& o)
{
    Result r;
    r.port = ports_[o.index];
    r.state = o.state;
    r.ms = o.state == PortState::Filtered ? 0.0 : double(o.elapsedUs) / 1000.0;
    r.service = services_->name(r.port);
    switch (o.state) {
    case PortState::Open: ++open_; break;
    case PortState::Closed: ++closed_; break;
    case PortState::Filtered: ++filtered_; break;
    }
    if (o.state == PortState::Open) {
        sink_.logLine(Tag + QStringLiteral("%1/tcp open%2 in %3 ms")
                                .arg(r.port)
                                .arg(r.service.isEmpty() ? QString() : QStringLiteral(" (") + r.service + QLatin1Char(')'))
                                .arg(msText(r.ms)));
        sink_.scrollLog();
    }
    results_.push_back(std::move(r));
}

// Every port has its outcome (or the scan was stopped or failed): the rows in their order.
void PortScanRun::scanEnded()
{
    // The probes stay until the next start: this may be inside one of their events.
    scanSeconds_ = double(scanClock_.nsecsElapsed()) / 1e9;
    std::stable_sort(results_.begin(), results_.end(), [](const Result& a, const Result& b) {
        const bool aOpen = a.state == PortState::Open, bOpen = b.state == PortState::Open;
        return aOpen != bOpen ? aOpen : a.port < b.port;
    });
    phase_ = Phase::Listing;
    listed_ = 0;
    listSlice();
}

void PortScanRun::listSlice()
{
    if (phase_ != Phase::Listing)
        return;
    QElapsedTimer clock;
    clock.start();
    while (listed_ < results_.size()) {
        const Result& r = results_[listed_];
        ++listed_;
        const bool last = listed_ == results_.size();
        // Port, state, service, answer time, address: the window names the columns so.
        sink_.addRow(PortRowIds | ++nextRowId_,
                     {r.state == PortState::Open ? QStringLiteral("!") : QStringLiteral("."), QString::number(r.port),
                      portStateText(r.state), r.service, r.state == PortState::Filtered ? QString() : msText(r.ms),
                      address_},
                     r.state == PortState::Open ? Lamp::Answered : Lamp::NotAnswered, last);
        if (!last && (listed_ & 63) == 0 && clock.elapsed() >= SliceMs) {
            listTimer_.start(); // the rest after the thread's pending events
            return;
        }
    }
    writeSummary();
    finish();
}

void PortScanRun::writeSummary()
{
    if (!std::exchange(summaryDue_, false))
        return;
    const std::size_t unscanned = ports_.size() - std::size_t(open_ + closed_ + filtered_);
    summary_ = QStringLiteral("%1 open, %2 closed, %3 filtered in %4 s")
                   .arg(open_)
                   .arg(closed_)
                   .arg(filtered_)
                   .arg(QString::number(scanSeconds_, 'f', 2)) +
               (unscanned > 0 ? QStringLiteral(" (%1 not scanned)").arg(unscanned) : QString());
    sink_.logLine(Tag + summary_);
    sink_.scrollLog();
}

void PortScanRun::finish()
{
    listTimer_.stop();
    if (phase_ == Phase::Idle)
        return;
    phase_ = Phase::Idle;
    sink_.stateChanged();
}

void PortScanRun::cancelActivity()
{
    if (lookup_ != 0)
        resolver_->cancel(std::exchange(lookup_, 0));
    probes_.reset();
    listTimer_.stop();
}

void PortScanRun::stop()
{
    if (phase_ == Phase::Idle)
        return;
    sink_.logLine(Tag + QStringLiteral("Cancelled!"));
    sink_.scrollLog();
    switch (phase_) {
    case Phase::Resolving:
        cancelActivity();
        finish();
        break;
    case Phase::Scanning:
        probes_->cancel();
        scanEnded();
        break;
    case Phase::Listing:
        listTimer_.stop();
        writeSummary();
        finish();
        break;
    case Phase::Idle:
        break;
    }
}

void PortScanRun::end(const QString& reason)
{
    if (phase_ == Phase::Idle)
        return;
    sink_.logLine(Tag + QStringLiteral("Port scan of ") + target_ + QStringLiteral(" ended: ") + reason);
    if (phase_ == Phase::Scanning)
        scanSeconds_ = double(scanClock_.nsecsElapsed()) / 1e9;
    cancelActivity();
    // Its rows are not written: the list belongs to the newer command.
    writeSummary();
    finish();
}

} // namespace commands
