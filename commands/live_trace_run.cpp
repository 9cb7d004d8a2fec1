#include "commands/live_trace_run.h"

#include "commands/options.h"
#include "echo/echo_service.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"
#include "platform/errors.h"
#include "platform/guard.h"

#include <QFile>
#include <QLocale>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace commands {

namespace {
// The live trace's rows are numbered apart from the other runs'.
constexpr RowId LiveRowIds = RowId(5) << 60;
// Further addresses a hop remembers (a load-balanced hop has a few; the rest are counted only).
constexpr std::size_t MaxOtherAddresses = 16;
// Names remembered for the run: a route's addresses, with room for some changes.
constexpr std::size_t MaxCachedNames = 256;
// Rounds without an answer after which a hop that answered before is said to be silent.
constexpr int SilentRoundsNoted = 5;
// The interval's limits, in milliseconds.
constexpr int MinIntervalMs = 100;
constexpr int MaxIntervalMs = 60'000;
constexpr int UnprivilegedMinIntervalMs = 1000;

// Milliseconds with three decimals and a dot, whatever the locale.
QString ms(double value)
{
    return QString::number(value, 'f', 3);
}

QString addressText(const netaddr::IpAddress& a)
{
    return QString::fromStdString(a.text());
}

constexpr int CapNetRaw = 13; // the capability's bit in CapEff
} // namespace

// ---------------------------------------------------------------------------------------------

bool hasRawSocketRights()
{
    if (geteuid() == 0)
        return true;
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    for (int i = 0; i < 100 && !status.atEnd(); ++i) { // the file has some 60 lines
        const QByteArray line = status.readLine(256);
        if (line.startsWith("CapEff:")) {
            bool ok = false;
            const qulonglong caps = line.mid(7).trimmed().toULongLong(&ok, 16);
            return ok && (caps >> CapNetRaw & 1) != 0;
        }
    }
    return false;
}

EchoLiveProber::~EchoLiveProber()
{
    cancelAll();
}

void EchoLiveProber::open(netaddr::Family family)
{
    component_.Icmp().Service(family); // throws TICMPException when no socket can be had
}

void EchoLiveProber::send(const netaddr::IpAddress& destination, int ttl, int timeoutMs, Done done)
{
    echo::EchoService& service = component_.Icmp().Service(destination.family());
    const std::vector<std::byte> data = component_.Icmp().RequestData();
    // The request's number is known only once start() returns; the completion comes later.
    auto request = std::make_shared<std::uint64_t>(0);
    *request = service.start(destination, data, ttl, timeoutMs,
                             [this, request, done = std::move(done)](echo::EchoService::Request,
                                                                     const echo::EchoOutcome& o) {
                                 std::erase_if(out_, [&](const Out& o) { return o.request == *request; });
                                 LiveProbeResult r;
                                 r.answered = o.replies > 0 && o.answer.has_value();
                                 r.status = o.status;
                                 if (r.answered) {
                                     r.from = o.answer->from;
                                     r.roundTripUs = std::max<std::int64_t>(o.roundTripMicroseconds, 0);
                                 }
                                 done(r);
                             });
    out_.push_back({*request, destination.family()});
}

void EchoLiveProber::cancelAll()
{
    // Each request on the service of its family, which is open since it was sent.
    for (const Out& o : std::exchange(out_, {}))
        component_.Icmp().Service(o.family).cancel(o.request);
}

bool EchoLiveProber::mayProbeFast() const
{
    return hasRawSocketRights();
}

KindLiveProber::KindLiveProber(echo::ProbeKind kind, std::uint16_t port, int size)
    : kind_(kind), port_(port), size_(size)
{
}

KindLiveProber::~KindLiveProber()
{
    cancelAll();
}

void KindLiveProber::send(const netaddr::IpAddress& destination, int ttl, int timeoutMs, Done done)
{
    echo::ProbeParams params;
    params.kind = kind_;
    params.destination = destination;
    params.port = probePortFor(kind_, port_, sent_);
    params.ttl = ttl;
    params.timeoutMs = timeoutMs;
    params.size = size_;
    ++sent_;
    if (!probes_)
        probes_ = std::make_unique<echo::ProbeService>();
    probes_->start(params, [done = std::move(done)](echo::ProbeService::Request, const echo::ProbeOutcome& o) {
        LiveProbeResult r;
        r.answered = o.answer != echo::ProbeOutcome::Answer::None && o.from.has_value();
        r.status = o.status;
        if (r.answered) {
            r.from = *o.from;
            r.roundTripUs = std::max<std::int64_t>(o.roundTripMicroseconds, 0);
        }
        done(r);
    });
}

void KindLiveProber::cancelAll()
{
    if (probes_)
        probes_->cancelAll();
}

bool KindLiveProber::mayProbeFast() const
{
    return hasRawSocketRights();
}

// ---------------------------------------------------------------------------------------------

void LiveHopFigures::add(std::optional<double> rttMs)
{
    ++sent;
    if (!rttMs)
        return;
    const double v = std::max(*rttMs, 0.0);
    if (received > 0) {
        jitterSumMs += std::fabs(v - lastMs);
        ++jitterCount;
        bestMs = std::min(bestMs, v);
        worstMs = std::max(worstMs, v);
    } else {
        bestMs = worstMs = v;
    }
    ++received;
    lastMs = v;
    const double delta = v - meanMs;
    meanMs += delta / double(received);
    m2 += delta * (v - meanMs);
}

double LiveHopFigures::stdDevMs() const
{
    return received > 1 ? std::sqrt(std::max(m2, 0.0) / double(received - 1)) : 0.0;
}

// ---------------------------------------------------------------------------------------------

QStringList LiveTraceRun::columnTitles()
{
    return {QStringLiteral("?"),       QStringLiteral("#"),        QStringLiteral("IP Address"),
            QStringLiteral("Hostname"), QStringLiteral("Loss %"),  QStringLiteral("Sent"),
            QStringLiteral("Received"), QStringLiteral("Last"),    QStringLiteral("Average"),
            QStringLiteral("Best"),    QStringLiteral("Worst"),    QStringLiteral("Std dev"),
            QStringLiteral("Jitter")};
}

LiveTraceRun::LiveTraceRun(RunSink& sink, const RunInputs& inputs, TPing& component, LiveProber& prober)
    : EchoTargetRun(sink, inputs, component, QStringLiteral("TRACE; "), QStringLiteral("Live trace to")),
      icmp_(prober), prober_(&prober), names_(std::make_unique<netaddr::AsyncResolver>())
{
    next_.setSingleShot(true);
    next_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&next_, &QTimer::timeout, [this] { platform::guarded([this] { startRound(); }); });
}

LiveTraceRun::~LiveTraceRun()
{
    next_.stop();
    prober_->cancelAll();
    for (const std::uint64_t h : nameLookups_)
        names_->cancel(h);
}

int LiveTraceRun::intervalField(const QString& field, bool mayProbeFast)
{
    const QString text = field.trimmed();
    bool ok = false;
    // Either decimal mark is taken: the field is typed in the user's locale or the C one.
    const double seconds = QLocale::c().toDouble(QString(text).replace(QLatin1Char(','), QLatin1Char('.')), &ok);
    const std::string shown = field.toStdString();
    if (!ok || !std::isfinite(seconds) || seconds * 1000 < MinIntervalMs - 0.5 || seconds * 1000 > MaxIntervalMs + 0.5)
        throw platform::Exception("'" + shown + "' is not a valid Interval: it must be a number of seconds from 0.1 to 60");
    const int value = int(std::lround(seconds * 1000));
    if (value < UnprivilegedMinIntervalMs && !mayProbeFast)
        throw platform::Exception("'" + shown + "' is not a valid Interval without raw-socket rights: below 1 second "
                                  "it needs root or the cap_net_raw capability");
    return value;
}

void LiveTraceRun::checkInputs() const
{
    packetSize(in_.packetSize());
    timeoutMs(in_.timeout());
    probePort(in_.probePort(), probeKind(in_.probeKind()));
    intervalField(in_.traceInterval(), prober_->mayProbeFast());
}

void LiveTraceRun::start()
{
    const int size = packetSize(in_.packetSize());
    const int timeout = timeoutMs(in_.timeout());
    const echo::ProbeKind kind = probeKind(in_.probeKind());
    const std::uint16_t port = probePort(in_.probePort(), kind);
    prober_->cancelAll();
    kindProber_.reset();
    prober_ = &icmp_;
    if (kind != echo::ProbeKind::Icmp) {
        kindProber_ = std::make_unique<KindLiveProber>(kind, port, size);
        prober_ = kindProber_.get();
    }
    kindText_ = probeName(kind, port);
    intervalMs_ = intervalField(in_.traceInterval(), prober_->mayProbeFast());
    if (pace_ >= 0)
        intervalMs_ = pace_;
    timeoutMs_ = timeout;
    next_.stop();
    prober_->cancelAll();
    hops_.clear();
    samples_.clear();
    current_.clear();
    round_ = 0;
    outstanding_ = 0;
    destinationHop_ = 0;
    reached_ = false;
    reportWritten_ = false;
    const QString target = in_.address();
    sink_.listBegin(ListKind::LiveTrace, target);
    QStringList series;
    for (int i = 1; i <= MaxHops; ++i)
        series << QStringLiteral("Hop %1").arg(i);
    sink_.chartBegin(series);
    component_.SetSize(size);
    component_.SetTimeout(timeout);
    resolve(target);
}

void LiveTraceRun::lookupDone(std::uint16_t error)
{
    if (!lookedUp(error))
        return;
    const std::optional<netaddr::IpAddress> address = netaddr::ParseAddress(component_.DnsResult());
    // The all-ones IPv4 address is no host to trace to (the echo service refuses it).
    if (!address || (!address->isV6() && address->v4() == 0xFFFFFFFFu)) {
        sink_.logLine(QStringLiteral("TRACE; Trace ended: ") + QString::fromStdString(component_.DnsResult()) +
                      QStringLiteral(" is no address to trace to"));
        sink_.scrollLog();
        finish();
        return;
    }
    destination_ = *address;
    // Under way until the socket is known: without one the run ends, and says so to its sink.
    phase_ = Phase::Running;
    try {
        prober_->open(destination_.family());
    } catch (const TICMPException& e) {
        noEchoSocket(e);
        return;
    }
    sink_.logLine(QStringLiteral("TRACE; Live trace to %1: a round every %2 s, up to %3 hops")
                      .arg(addressText(destination_), QString::number(intervalMs_ / 1000.0, 'g', 6))
                      .arg(MaxHops) +
                  (kindText_.isEmpty() ? QString() : QStringLiteral(" [") + kindText_ + QLatin1Char(']')));
    sink_.scrollLog();
    sink_.stateChanged();
    startRound();
}

void LiveTraceRun::startRound()
{
    if (phase_ != Phase::Running || outstanding_ > 0)
        return;
    ++round_;
    roundClock_.start();
    int lastAnswered = 0;
    for (const Hop& h : hops_)
        if (h.figures.received > 0)
            lastAnswered = h.ttl;
    const int top = destinationHop_ > 0 ? destinationHop_ : std::min(lastAnswered + HopsBeyond, MaxHops);
    while (int(hops_.size()) < top) {
        Hop h;
        h.ttl = int(hops_.size()) + 1;
        h.row = LiveRowIds | ++nextRowId_;
        hops_.push_back(h);
        sink_.addRow(hops_.back().row, cells(hops_.back()), Lamp::None, int(hops_.size()) == top);
    }
    current_.assign(std::size_t(top), std::nullopt);
    outstanding_ = top;
    // Every probe of the round goes out now; each answer is matched to its own request.
    for (int ttl = 1; ttl <= top; ++ttl) {
        const int round = round_;
        prober_->send(destination_, ttl, timeoutMs_,
                     [this, round, ttl](const LiveProbeResult& r) { probeDone(round, ttl, r); });
    }
}

void LiveTraceRun::probeDone(int round, int ttl, const LiveProbeResult& result)
{
    if (phase_ != Phase::Running || round != round_ || ttl < 1 || ttl > int(current_.size()))
        return;
    current_[std::size_t(ttl - 1)] = result;
    --outstanding_;
    if (ttl <= int(hops_.size())) {
        Hop& hop = hops_[std::size_t(ttl - 1)];
        if (result.answered) {
            const double rtt = double(result.roundTripUs) / 1000.0;
            hop.figures.add(rtt);
            if (!hop.hasAddress || hop.address != result.from) {
                if (hop.hasAddress) {
                    // The hop answers from elsewhere now: the route changed, or it balances.
                    if (hop.others.size() < MaxOtherAddresses || hop.others.contains(hop.address))
                        hop.others[hop.address] += hop.answersFromLatest; // the old one joins the others
                    else
                        hop.othersDropped += hop.answersFromLatest;
                    // An address seen before goes on with its count.
                    auto back = hop.others.extract(result.from);
                    hop.answersFromLatest = back ? back.mapped() : 0;
                    sink_.logLine(QStringLiteral("TRACE; Hop #%1 now answers from %2 (was %3)")
                                      .arg(ttl)
                                      .arg(addressText(result.from), addressText(hop.address)));
                    sink_.scrollLog();
                }
                hop.address = result.from;
                hop.hasAddress = true;
                nameOf(hop);
                sink_.setRowToolTip(hop.row, otherAddressesText(hop));
            }
            if (hop.reportedSilent) {
                sink_.logLine(QStringLiteral("TRACE; Hop #%1 answers again").arg(ttl));
                sink_.scrollLog();
            }
            ++hop.answersFromLatest;
            hop.silentRounds = 0;
            hop.reportedSilent = false;
            sink_.setLamp(hop.row, Lamp::Answered);
            sink_.chartSample(ttl - 1, rtt);
        } else {
            hop.figures.add(std::nullopt);
            ++hop.silentRounds;
            if (hop.figures.received > 0 && hop.silentRounds == SilentRoundsNoted && !hop.reportedSilent) {
                hop.reportedSilent = true;
                sink_.logLine(QStringLiteral("TRACE; Hop #%1 has not answered for %2 rounds").arg(ttl).arg(SilentRoundsNoted));
                sink_.scrollLog();
            }
            sink_.setLamp(hop.row, Lamp::NotAnswered);
            sink_.chartSample(ttl - 1, std::nullopt);
        }
        updateRow(hop);
    }
    if (outstanding_ == 0)
        endRound();
}

void LiveTraceRun::endRound()
{
    RoundSamples s;
    s.round = round_;
    s.rttMs.reserve(current_.size());
    int reachedAt = 0;
    for (std::size_t i = 0; i < current_.size(); ++i) {
        const auto& r = current_[i];
        s.rttMs.push_back(r && r->answered ? std::optional<double>(double(r->roundTripUs) / 1000.0) : std::nullopt);
        if (!reachedAt && r && r->answered && r->from == destination_)
            reachedAt = int(i) + 1;
    }
    samples_.push_back(std::move(s));
    while (samples_.size() > KeptRounds)
        samples_.pop_front();

    if (reachedAt > 0) {
        reached_ = true;
        if (destinationHop_ != reachedAt) {
            sink_.logLine(destinationHop_ == 0
                              ? QStringLiteral("TRACE; %1 answered at hop #%2").arg(addressText(destination_)).arg(reachedAt)
                              : QStringLiteral("TRACE; %1 now answers at hop #%2 (was #%3)")
                                    .arg(addressText(destination_))
                                    .arg(reachedAt)
                                    .arg(destinationHop_));
            sink_.scrollLog();
        }
        destinationHop_ = reachedAt;
        shortenTo(reachedAt);
    } else if (destinationHop_ > 0) {
        const auto& atTarget = current_[std::size_t(destinationHop_ - 1)];
        if (atTarget && atTarget->answered && atTarget->from != destination_) {
            // A router answers where the target did: the route became longer; look further.
            sink_.logLine(QStringLiteral("TRACE; %1 no longer answers at hop #%2").arg(addressText(destination_)).arg(destinationHop_));
            sink_.scrollLog();
            destinationHop_ = 0;
        }
    }
    current_.clear();
    if (rounds_ > 0 && round_ >= rounds_) {
        end(round_ == 1 ? QStringLiteral("1 round done") : QStringLiteral("%1 rounds done").arg(round_));
        return;
    }
    scheduleNext();
}

void LiveTraceRun::scheduleNext()
{
    // The next round at the interval from this one's start, never before this one has ended.
    const qint64 wait = std::max<qint64>(0, qint64(intervalMs_) - roundClock_.elapsed());
    next_.start(int(wait));
}

void LiveTraceRun::shortenTo(int count)
{
    while (int(hops_.size()) > count) {
        sink_.removeRow(hops_.back().row);
        hops_.pop_back();
    }
}

QString LiveTraceRun::otherAddressesText(const Hop& hop) const
{
    if (hop.others.empty())
        return {};
    QStringList parts;
    for (const auto& [address, count] : hop.others)
        parts << QStringLiteral("%1 (%2)").arg(addressText(address)).arg(count);
    QString text = QStringLiteral("%1 other address%2: ").arg(hop.others.size()).arg(hop.others.size() == 1 ? "" : "es") +
                   parts.join(QStringLiteral(", "));
    if (hop.othersDropped > 0)
        text += QStringLiteral("; %1 answers from further addresses").arg(hop.othersDropped);
    return text;
}

QStringList LiveTraceRun::cells(const Hop& hop) const
{
    const LiveHopFigures& f = hop.figures;
    const QString address = hop.hasAddress ? addressText(hop.address) : QStringLiteral("???");
    const QString first = kindText_.isEmpty() ? QString::number(hop.ttl) : QString::number(hop.ttl) + QLatin1Char(' ') + kindText_;
    QStringList c{first, QString::number(hop.ttl), address, hop.hasAddress ? hop.name : address,
                  QString::number(f.lossPercent(), 'f', 1), QString::number(f.sent), QString::number(f.received)};
    if (f.received > 0)
        c << ms(f.lastMs) << ms(f.meanMs) << ms(f.bestMs) << ms(f.worstMs) << ms(f.stdDevMs()) << ms(f.jitterMs());
    else
        c << QString() << QString() << QString() << QString() << QString() << QString();
    return c;
}

void LiveTraceRun::updateRow(Hop& hop)
{
    const QStringList c = cells(hop);
    for (int col = colAddr; col < columnCount; ++col)
        sink_.setCell(hop.row, col, c[col]);
}

void LiveTraceRun::nameOf(Hop& hop)
{
    const QString text = addressText(hop.address);
    hop.name = text;
    if (!in_.resolveNames())
        return;
    if (const auto it = nameCache_.find(hop.address); it != nameCache_.end()) {
        hop.name = it->second;
        return;
    }
    if (nameCache_.size() >= MaxCachedNames)
        return; // a route that changes without end: its newest addresses stay unnamed
    nameCache_[hop.address] = text; // asked once, whatever the answer
    const netaddr::IpAddress address = hop.address;
    auto handle = std::make_shared<std::uint64_t>(0);
    *handle = names_->reverse(address, [this, address, text, handle](auto, const netaddr::ReverseResult& r) {
        std::erase(nameLookups_, *handle);
        const QString name = nameOrAddress(r, text);
        nameCache_[address] = name;
        for (Hop& h : hops_)
            if (h.hasAddress && h.address == address && h.name != name) {
                h.name = name;
                sink_.setCell(h.row, colName, name);
            }
    });
    if (*handle != 0)
        nameLookups_.push_back(*handle);
}

QString LiveTraceRun::reportLine(const Hop& hop) const
{
    const LiveHopFigures& f = hop.figures;
    const QString address = hop.hasAddress ? addressText(hop.address) : QStringLiteral("???");
    QString line = QStringLiteral("TRACE; Hop #%1: %2/%3: Loss %4 %, Sent %5, Received %6")
                       .arg(hop.ttl)
                       .arg(address, hop.hasAddress ? hop.name : address, QString::number(f.lossPercent(), 'f', 1))
                       .arg(f.sent)
                       .arg(f.received);
    if (f.received > 0)
        line += QStringLiteral(", Last %1, Average %2, Best %3, Worst %4, Std dev %5, Jitter %6 ms")
                    .arg(ms(f.lastMs), ms(f.meanMs), ms(f.bestMs), ms(f.worstMs), ms(f.stdDevMs()), ms(f.jitterMs()));
    if (!hop.others.empty())
        line += QStringLiteral(" (") + otherAddressesText(hop) + QLatin1Char(')');
    return line;
}

QString LiveTraceRun::reportTable() const
{
    QList<QStringList> lines;
    QStringList titles = columnTitles();
    titles.removeFirst(); // the lamp
    lines << titles;
    for (const auto& hop : hops_) {
        QStringList row = cells(hop);
        row.removeFirst();
        lines << row;
    }
    std::vector<qsizetype> widths(std::size_t(titles.size()), 0);
    for (const QStringList& l : lines)
        for (qsizetype c = 0; c < l.size() && c < qsizetype(widths.size()); ++c)
            widths[std::size_t(c)] = std::max(widths[std::size_t(c)], l[c].size());
    QString text;
    for (const QStringList& l : lines) {
        QString line;
        for (qsizetype c = 0; c < l.size() && c < qsizetype(widths.size()); ++c) {
            const int w = int(widths[std::size_t(c)]);
            // Names and addresses to the left, figures to the right.
            line += (c == 1 || c == 2 ? l[c].leftJustified(w) : l[c].rightJustified(w)) + QStringLiteral("  ");
        }
        text += line.trimmed() + QLatin1Char('\n');
    }
    return text;
}

void LiveTraceRun::writeReport()
{
    if (std::exchange(reportWritten_, true))
        return;
    for (const Hop& hop : hops_)
        sink_.logLine(reportLine(hop));
    sink_.scrollLog();
}

void LiveTraceRun::stop()
{
    sink_.logLine(QStringLiteral("TRACE; Cancelled!"));
    stopActivity();
    writeReport();
}

void LiveTraceRun::stopped()
{
    next_.stop();
    prober_->cancelAll();
    outstanding_ = 0;
    current_.clear();
    for (const std::uint64_t h : std::exchange(nameLookups_, {}))
        names_->cancel(h);
}

} // namespace commands
