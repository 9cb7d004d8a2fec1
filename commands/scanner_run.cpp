#include "commands/scanner_run.h"

#include "commands/options.h"
#include "echo/echo_service.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"

#include <QTimeZone>
#include <QTimer>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace commands {

namespace {
// The scanner's rows are numbered apart from ping's and the trace's.
constexpr RowId ScannerRowIds = RowId(3) << 60;

// What a row shows for an empty address field: the all-ones address, which the echo service
// never pings.
const QString NoAddress = QStringLiteral("255.255.255.255");
// What a row shows for a name that doesn't resolve: the resolver's reason, or this where it
// gives none; no text that could be read as an address.
const QString Unresolved = QStringLiteral("unresolved");

// The address a row's text names, if it is one the echo service pings.
std::optional<netaddr::IpAddress> pingable(const QString& text)
{
    const auto address = netaddr::ParseAddress(text.toStdString());
    if (!address || (address->isV4() && address->v4() == INADDR_NONE))
        return std::nullopt;
    return address;
}
} // namespace

ScannerRun::ScannerRun(RunSink& sink, const RunInputs& inputs, TPing& scanner)
    : sink_(sink), in_(inputs), scanner_(scanner), names_(std::make_unique<netaddr::AsyncResolver>()),
      neighbours_(&netaddr::ReadNeighbours), vendors_(std::make_unique<netaddr::OuiRegistry>()),
      sendContext_(std::make_unique<QObject>())
{
}

void ScannerRun::setNeighbourReader(std::function<std::map<netaddr::IpAddress, netaddr::MacAddress>()> reader)
{
    neighbours_ = std::move(reader);
}

void ScannerRun::setVendorRegistry(const std::string& path)
{
    vendors_ = std::make_unique<netaddr::OuiRegistry>(path);
}

ScannerRun::~ScannerRun()
{
    if (serviceOpened_)
        scanner_.Icmp().Service().cancelAll();
    scanner_.SetOnEchoReply({});
    scanner_.SetOnEchoRequest({});
}

void ScannerRun::setAddress(Row& row, const QString& text)
{
    row.address = text;
    row.ip = pingable(text);
    sink_.setCell(row.id, colAddress, text);
}

void ScannerRun::start(const std::vector<ScanHost>& hosts)
{
    stopActivity();
    lackedSocket_ = false;
    pass_ = 0;
    rows_.clear();
    listContext_ = std::make_unique<QObject>(); // an earlier scan's slices still queued end here
    listed_ = 0;
    listing_ = true;
    QStringList names;
    for (const ScanHost& host : hosts)
        names << host.name;
    sink_.listBegin(ListKind::Scanner, names.join(QStringLiteral(", ")));
    rows_.reserve(hosts.size());
    for (const ScanHost& host : hosts) {
        Row row;
        row.id = ScannerRowIds | ++nextRowId_;
        row.address = host.address;
        row.name = host.name;
        rows_.push_back(std::move(row));
    }
    // One line per row, in the rows' order, for the first rows only: beyond a few hundred lines
    // a chart says nothing, and thousands of them held the window at every repaint (each host's
    // own history has a chart of its own).
    if (names.size() > qsizetype(MaxChartSeries))
        names.resize(MaxChartSeries);
    listSlice(names);
}

void ScannerRun::listSlice(const QStringList& chart)
{
    // Listing 10,000 rows in one go held the window for a tenth of a second, a /16's for half a
    // second: a slice is listed now, the rest after the window's pending events. The first pass
    // waits for the last row.
    constexpr std::size_t SliceRows = 1024;
    const std::size_t from = listed_, to = std::min(rows_.size(), listed_ + SliceRows);
    for (std::size_t i = from; i < to; ++i) {
        const Row& row = rows_[i];
        sink_.addRow(row.id,
                     {QString(), QString(), row.address, row.name, QStringLiteral("START"), QStringLiteral("START"),
                      QStringLiteral("0"), QStringLiteral("0"), QString(), QString(), QString(), QString(), QString()},
                     Lamp::NotAnswered, i + 1 == to);
    }
    listed_ = to;
    if (from == 0) {
        sink_.chartBegin(chart);
        sink_.logLine(QStringLiteral("SCANNER; Starting Quillomat! Scanner."));
        sink_.scrollLog();
        active_ = true;
        sink_.stateChanged();
    }
    for (std::size_t i = from; i < to; ++i)
        resolveRow(rows_[i]);
    if (listed_ < rows_.size() && listing_)
        QTimer::singleShot(0, listContext_.get(), [this] {
            if (listing_)
                listSlice({});
        });
}

void ScannerRun::resolveRow(Row& row)
{
    const std::string name = row.address.toStdString();
    const auto literal = netaddr::ParseLiteral(name);
    if (literal.address || name.empty() || name.find('\0') != std::string::npos) {
        // An address literal of either family in its canonical form; an empty text is no
        // address at all.
        setAddress(row, literal.address ? QString::fromStdString(literal.address->text()) : NoAddress);
        return;
    }
    // The lookups run beside the window. A name that doesn't resolve (and a text meant as
    // IPv6 that is none) shows the reason in its row and in a log line, and is never
    // pinged. A name of both families: as the preference says when the scan starts.
    auto handle = std::make_shared<std::uint64_t>(0);
    const bool preferIPv6 = in_.preferIPv6();
    const RowId id = row.id;
    *handle = names_->start(name, [this, id, handle, preferIPv6](auto, const netaddr::LookupResult& r) {
        lookups_.erase(std::remove(lookups_.begin(), lookups_.end(), *handle), lookups_.end());
        const auto address = r.error == 0 ? netaddr::PreferredAddress(r, preferIPv6) : std::nullopt;
        const auto it = std::find_if(rows_.begin(), rows_.end(), [id](const Row& r) { return r.id == id; });
        if (it == rows_.end())
            return;
        if (address)
            setAddress(*it, QString::fromStdString(address->text()));
        else
            unresolved(*it, r.error != 0 ? r.error : int(netaddr::WSANO_DATA));
    });
    if (*handle == 0)
        unresolved(row, 0);
    else
        lookups_.push_back(*handle);
}

void ScannerRun::unresolved(Row& row, int error)
{
    const QString name = row.address;
    const QString why = QString::fromStdString(netaddr::ResolverErrorText(error));
    setAddress(row, why.isEmpty() ? Unresolved : why);
    sink_.logLine(QStringLiteral("SCANNER; Unknown Host: ") + name +
                  QString::fromStdString(netaddr::ResolverErrorSuffix(error)));
    sink_.scrollLog();
}

void ScannerRun::tick()
{
    if (!active_ || !lookups_.empty() || passRunning() || listed_ < rows_.size())
        return; // stopped, names still coming, rows still being listed, or the previous pass not yet ended
    // Every row of the scan as the pass begins, in list order. The pass's tables are cleared,
    // not made anew: they keep their room (a big scan's are hundreds of kilobytes) from pass to pass.
    toSend_.clear();
    rowsByAddress_.clear();
    bool families[2] = {false, false};
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        // The all-ones address (also a name that didn't resolve) is refused by the echo
        // service without a request and without an answer: such a row keeps its state.
        if (const auto& address = rows_[i].ip) {
            toSend_.push_back(*address);
            rowsByAddress_.emplace_back(*address, i);
            families[address->isV6() ? 1 : 0] = true;
        }
    }
    if (toSend_.empty())
        return;
    // Sorted once a pass, rows of one address in list order: an answer's rows are found by a
    // search (a map of a /16's rows made 65,534 nodes at every pass).
    std::stable_sort(rowsByAddress_.begin(), rowsByAddress_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    echo::EchoService* service = nullptr;
    try {
        // Each family's socket is opened when a pass first needs it.
        for (const auto family : {netaddr::Family::V4, netaddr::Family::V6})
            if (families[family == netaddr::Family::V6 ? 1 : 0])
                service = &scanner_.Icmp().Service(family);
    } catch (const TICMPException& e) {
        lackedSocket_ = true;
        stopActivity();
        for (const QString& line : noEchoSocketLines(QStringLiteral("SCANNER; "), e.error(), e.family()))
            sink_.logLine(line);
        sink_.scrollLog();
        return;
    }
    serviceOpened_ = true;
    ++pass_;
    // The clock is read once a pass; an answer's time is the pass's start and the time since.
    passStarted_ = in_.now();
    // Kept as a number: a local time's conversion asks the C library for the zone, which looks
    // at /etc/localtime again each time (a file system call per answer).
    passStartedMs_ = passStarted_.toMSecsSinceEpoch();
    passClock_.start();
    stampSecond_ = -1;
    // Sent is shown with each request's end, not here: the requests go out first (a list of
    // thousands of rows updated before them held the window at every pass).
    for (Row& row : rows_)
        if (row.ip)
            ++row.sent;
    sendService_ = service;
    sendData_ = scanner_.Icmp().RequestData();
    sendNext_ = 0;
    sendSlice();
}

void ScannerRun::sendSlice()
{
    // Thousands of requests at once held the window for a tenth of a second and more: a slice
    // goes out now, the rest after the window's pending events (answers among them).
    constexpr std::size_t SliceRequests = 256;
    const int ttl = scanner_.TTL() & 0xFF;
    const int timeoutMs = scanner_.Timeout();
    const std::size_t end = std::min(toSend_.size(), sendNext_ + SliceRequests);
    while (sendNext_ < end) {
        if (!active_)
            return; // a handler of the request event stopped the scan
        const netaddr::IpAddress address = toSend_[sendNext_++];
        if (const TNotifyEvent& request = scanner_.OnEchoRequest())
            request(&scanner_.Icmp());
        ++outstanding_;
        sendService_->start(address, sendData_, ttl, timeoutMs,
                            [this, address](echo::EchoService::Request, const echo::EchoOutcome& o) {
                                completed(address, o);
                            });
    }
    if (sendNext_ < toSend_.size()) {
        QTimer::singleShot(0, sendContext_.get(), [this] { sendSlice(); });
        return;
    }
    toSend_.clear();
    sendNext_ = 0;
}

void ScannerRun::completed(const netaddr::IpAddress& destination, const echo::EchoOutcome& outcome)
{
    --outstanding_;
    destination_ = destination;
    reply_ = TICMP::ReplyRecord(outcome);
    if (outcome.answer)
        replyFrom_ = outcome.answer->from;
    else if (destination.isV6())
        replyFrom_ = netaddr::IpAddress::fromV6(std::array<std::uint8_t, 16>{});
    else
        replyFrom_ = netaddr::IpAddress();
    roundTripUs_ = outcome.replies ? outcome.roundTripMicroseconds : 0;
    if (const TICMPReply& reply = scanner_.OnEchoReply())
        reply(&scanner_.Icmp(), outcome.replies);
    // The service never completes a request inside start(), so the last completion is the
    // pass's end (a stop forgets the requests and ends nothing).
    if (outstanding_ == 0 && active_ && toSend_.empty())
        passEnded();
}

namespace {
// A moment as the down lines and the column show it: the time of day, with the date in front
// when it is not today's.
QString momentText(const QDateTime& at, const QDateTime& now)
{
    const QString time = at.time().toString(QStringLiteral("HH:mm:ss"));
    return at.date() == now.date() ? time : at.date().toString(QStringLiteral("MM.dd.yyyy ")) + time;
}
} // namespace

QStringList ScannerRun::columnTitles()
{
    static constexpr const char* titles[] = {"Sent", "Answered", "Available", "Last (ms)", "Down since", "MAC", "Vendor"};
    static_assert(std::size(titles) == columnCountWithScanner - colSent, "a title for every scanner column");
    QStringList out;
    for (const char* t : titles)
        out << QLatin1String(t);
    return out;
}

QString ScannerRun::durationText(qint64 seconds)
{
    seconds = std::max<qint64>(seconds, 0);
    const qint64 d = seconds / 86400, h = seconds / 3600 % 24, m = seconds / 60 % 60, sec = seconds % 60;
    const auto part = [](qint64 n, const char* unit) { return QString::number(n) + QLatin1Char(' ') + QLatin1String(unit); };
    if (d > 0)
        return h > 0 ? part(d, "d") + QLatin1Char(' ') + part(h, "h") : part(d, "d");
    if (h > 0)
        return m > 0 ? part(h, "h") + QLatin1Char(' ') + part(m, "min") : part(h, "h");
    if (m > 0)
        return sec > 0 ? part(m, "min") + QLatin1Char(' ') + part(sec, "s") : part(m, "min");
    return part(sec, "s");
}

void ScannerRun::passEnded()
{
    // At least one missed pass: a setting of 0 or less would call every host down at once.
    const int limit = std::max(1, in_.downAfterMisses());
    const QDateTime now = in_.now();
    struct Change {
        QString line;
        bool down;
    };
    std::vector<Change> changes;
    history::PassRecord record;
    record.timeMs = passStartedMs_;
    record.samples.reserve(rows_.size());
    // The link's neighbours as the kernel knows them now (the pass's own requests filled the
    // table): read, never asked on the network.
    const std::map<netaddr::IpAddress, netaddr::MacAddress> neighbours =
        neighbours_ ? neighbours_() : std::map<netaddr::IpAddress, netaddr::MacAddress>{};
    for (Row& row : rows_) {
        if (row.completedPass != pass_)
            continue; // not pinged in this pass (a name that did not resolve)
        if (!neighbours.empty() && row.ip) {
            if (const auto it = neighbours.find(*row.ip); it != neighbours.end()) {
                const QString mac = QString::fromStdString(netaddr::MacText(it->second));
                // The vendor comes once the registry has been read (off this thread).
                const QString vendor = QString::fromStdString(vendors_->vendor(it->second));
                if (mac != row.mac)
                    sink_.setCell(row.id, colMac, row.mac = mac);
                if (vendor != row.vendor)
                    sink_.setCell(row.id, colVendor, row.vendor = vendor);
            }
        }
        const bool answered = row.answeredPass == pass_;
        record.samples.push_back({row.address, answered, answered ? row.lastRttUs : 0});
        const QString who = row.name.isEmpty() ? row.address : row.name;
        if (answered) {
            row.everAnswered = true;
            row.misses = 0;
            if (row.down) {
                row.down = false;
                sink_.setCell(row.id, colDownSince, QString());
                changes.push_back({QStringLiteral("SCANNER; %1 answers again after %2")
                                       .arg(who, durationText(row.firstMiss.secsTo(now))),
                                   false});
            }
            continue;
        }
        if (!row.everAnswered)
            continue; // never up, so never down
        if (row.misses++ == 0)
            row.firstMiss = passStarted_;
        if (!row.down && row.misses >= limit) {
            row.down = true;
            const QString since = momentText(row.firstMiss, now);
            sink_.setCell(row.id, colDownSince, since);
            changes.push_back({QStringLiteral("SCANNER; %1 stopped answering at %2").arg(who, since), true});
        }
    }
    sink_.passEnded(std::move(record));
    if (changes.empty())
        return;
    for (const Change& c : changes)
        sink_.logLine(c.line);
    sink_.scrollLog();
    // No storm of notifications: beyond ten changes in a pass, one sums them up.
    constexpr std::size_t MaxNotifications = 10;
    if (changes.size() <= MaxNotifications) {
        for (const Change& c : changes)
            sink_.notify(c.down ? QStringLiteral("Host stopped answering") : QStringLiteral("Host answers again"),
                         c.line.mid(int(sizeof "SCANNER; ") - 1));
        return;
    }
    const auto downs = std::count_if(changes.begin(), changes.end(), [](const Change& c) { return c.down; });
    const auto ups = qint64(changes.size()) - downs;
    QStringList body;
    if (downs)
        body << QStringLiteral("%1 stopped answering").arg(downs);
    if (ups)
        body << QStringLiteral("%1 answer again").arg(ups);
    sink_.notify(QStringLiteral("%1 hosts changed state").arg(changes.size()), body.join(QStringLiteral(", ")));
}

void ScannerRun::echoReply(int replies)
{
    const auto [first, last] =
        std::equal_range(rowsByAddress_.begin(), rowsByAddress_.end(), std::pair(destination_, std::size_t(0)),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
    if (first == last)
        return;
    // Every pass of a row's own host shows in it, answered or not: the lamp lit and the time of
    // the answer, or the lamp dark and no last round trip. Only the host's own echo reply is an
    // answer (a router's report about it is not).
    const QString pinged = QString::fromStdString(destination_.text());
    const bool answered = replies != 0 && reply_.Status == 0 && replyFrom_ == destination_;
    const double rttMs = double(roundTripUs_) / 1000.0;
    if (answered) {
        // One reading, so that the time and date agree; their texts made once a second.
        const qint64 ms = passStartedMs_ + passClock_.elapsed();
        if (ms / 1000 != stampSecond_) {
            stampSecond_ = ms / 1000;
            const QDateTime now = QDateTime::fromMSecsSinceEpoch(ms, passStarted_.timeZone());
            stampTime_ = now.time().toString(QStringLiteral("HH:mm:ss"));
            stampDate_ = now.date().toString(QStringLiteral("MM.dd.yyyy"));
        }
    }
    const QString& time = stampTime_;
    const QString& date = stampDate_;
    for (auto at = first; at != last; ++at) {
        const std::size_t i = at->second;
        const Row& row = rows_[i];
        if (row.address != pinged)
            continue;
        if (answered) {
            sink_.setCell(row.id, colTime, time);
            sink_.setCell(row.id, colPercent, date);
            sink_.setLamp(row.id, Lamp::Answered);
        } else {
            sink_.setLamp(row.id, Lamp::NotAnswered);
            sink_.setCell(row.id, colLastRtt, QString());
        }
        countAnswer(i, answered, rttMs);
    }
}

void ScannerRun::countAnswer(std::size_t index, bool answered, double rttMs)
{
    if (pass_ <= 0)
        return;
    Row& row = rows_[index];
    const bool firstOfPass = row.completedPass != pass_;
    const bool firstAnswerOfPass = answered && row.answeredPass != pass_;
    if (!firstOfPass && !firstAnswerOfPass)
        return;
    row.completedPass = pass_;
    if (firstAnswerOfPass) {
        row.answeredPass = pass_;
        row.lastRttUs = roundTripUs_;
        ++row.answered;
        sink_.setCell(row.id, colLastRtt, QString::number(rttMs, 'f', 3));
    }
    const int sent = std::max(row.sent, row.answered);
    sink_.setCell(row.id, colSent, QString::number(row.sent));
    sink_.setCell(row.id, colAnswered, QString::number(row.answered));
    sink_.setCell(row.id, colAvailability,
                  QString::number(sent ? qint64(row.answered) * 100 / sent : 0) + QLatin1Char('%'));
    if (index < MaxChartSeries)
        sink_.chartSample(int(index), answered ? std::optional<double>(rttMs) : std::nullopt);
}

bool ScannerRun::succeeded() const
{
    return !rows_.empty() && std::all_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.answered > 0; });
}

void ScannerRun::stop()
{
    sink_.logLine(QStringLiteral("SCANNER; Cancelled!"));
    stopActivity();
    sink_.scrollLog();
}

void ScannerRun::end(const QString& reason)
{
    if (!active_)
        return;
    sink_.logLine(QStringLiteral("SCANNER; Scanner ended: ") + reason);
    stopActivity();
    sink_.scrollLog();
}

void ScannerRun::stopActivity()
{
    const bool was = active_;
    active_ = false;
    for (const std::uint64_t h : lookups_)
        names_->cancel(h);
    lookups_.clear();
    if (serviceOpened_)
        scanner_.Icmp().Service().cancelAll();
    outstanding_ = 0;
    toSend_.clear();
    sendNext_ = 0;
    // Rows still to be listed stay out: the list may belong to the next command by then.
    listing_ = false;
    if (was)
        sink_.stateChanged();
}

} // namespace commands
