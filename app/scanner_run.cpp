#include "app/scanner_run.h"

#include "app/form_pingmain.h"
#include "app/run_support.h"
#include "echo/echo_service.h"
#include "echo/ping.h"
#include "netaddr/async_resolver.h"
#include "netaddr/ip_address.h"

#include <QToolButton>
#include <QTreeWidget>

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace {
// The scanner's rows are numbered apart from ping's and the trace's.
constexpr quint64 ScannerRowIds = quint64(3) << 60;

// Per row: requests sent, requests answered, and the last pass whose request has completed or
// been answered (so a row sharing its address with another is counted once a pass).
constexpr int SentRole = Qt::UserRole + 3;
constexpr int AnsweredRole = Qt::UserRole + 4;
constexpr int CompletedPassRole = Qt::UserRole + 5;
constexpr int AnsweredPassRole = Qt::UserRole + 6;

// What a row shows for a host that has no address (an empty field, a name that doesn't
// resolve): the all-ones address, which the echo service never pings.
const QString NoAddress = QStringLiteral("255.255.255.255");

// The address a row's text names, if it is one the echo service pings.
std::optional<netaddr::IpAddress> pingable(const QString& text)
{
    const auto address = netaddr::ParseAddress(text.toStdString());
    if (!address || (address->isV4() && address->v4() == INADDR_NONE))
        return std::nullopt;
    return address;
}

bool isScannerRow(const QTreeWidgetItem* row)
{
    return (row->data(runs::colLamp, runs::RowIdRole).toULongLong() & ScannerRowIds) == ScannerRowIds;
}
} // namespace

ScannerRun::ScannerRun(Tform_pingmain& window, TPing& scanner)
    : w_(window), scanner_(scanner), names_(std::make_unique<netaddr::AsyncResolver>())
{
}

ScannerRun::~ScannerRun()
{
    if (serviceOpened_)
        scanner_.Icmp().Service().cancelAll();
    scanner_.SetOnEchoReply({});
    scanner_.SetOnEchoRequest({});
}

void ScannerRun::tagRow(QTreeWidgetItem* row)
{
    runs::tagRow(row, ScannerRowIds | ++nextRowId_);
}

void ScannerRun::start()
{
    stopActivity();
    w_.ScannerActive = true;
    for (int i = 0; i < w_.stats->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = w_.stats->topLevelItem(i);
        const std::string name = row->text(runs::colAddress).toStdString();
        const auto literal = netaddr::ParseLiteral(name);
        if (literal.address || name.empty() || name.find('\0') != std::string::npos) {
            // An address literal of either family in its canonical form; an empty text is no
            // address at all.
            row->setText(runs::colAddress, literal.address ? QString::fromStdString(literal.address->text()) : NoAddress);
            runs::fitAddressColumn(w_.stats, row->text(runs::colAddress));
            continue;
        }
        const quint64 id = row->data(runs::colLamp, runs::RowIdRole).toULongLong();
        // The lookups run beside the window; a name that doesn't resolve (and a text meant as
        // IPv6 that is none) shows 255.255.255.255. A name of both families: as the window's
        // preference says.
        auto handle = std::make_shared<std::uint64_t>(0);
        const bool preferIPv6 = w_.PreferIPv6;
        *handle = names_->start(name, [this, id, handle, preferIPv6](auto, const netaddr::LookupResult& r) {
            lookups_.erase(std::remove(lookups_.begin(), lookups_.end(), *handle), lookups_.end());
            const auto address = r.error == 0 ? netaddr::PreferredAddress(r, preferIPv6) : std::nullopt;
            const QString text = address ? QString::fromStdString(address->text()) : NoAddress;
            if (QTreeWidgetItem* found = runs::findRow(w_.stats, id)) {
                found->setText(runs::colAddress, text);
                runs::fitAddressColumn(w_.stats, text);
            }
        });
        if (*handle == 0)
            row->setText(runs::colAddress, NoAddress);
        else
            lookups_.push_back(*handle);
    }
}

void ScannerRun::tick()
{
    if (!w_.ScannerActive || !lookups_.empty() || outstanding_ > 0)
        return; // stopped, names still coming, or the previous pass not yet ended
    // Every row of the scan as the pass begins, in list order.
    std::vector<netaddr::IpAddress> addresses;
    std::vector<QTreeWidgetItem*> rows;
    rowsByAddress_.clear();
    bool families[2] = {false, false};
    for (int i = 0; i < w_.stats->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = w_.stats->topLevelItem(i);
        if (!isScannerRow(row))
            continue;
        // The all-ones address (also a name that didn't resolve) is refused by the echo
        // service without a request and without an answer: such a row keeps its state.
        if (const auto address = pingable(row->text(runs::colAddress))) {
            addresses.push_back(*address);
            rows.push_back(row);
            rowsByAddress_[*address].push_back(i);
            families[address->isV6() ? 1 : 0] = true;
        }
    }
    if (addresses.empty())
        return;

    echo::EchoService* service = nullptr;
    try {
        // Each family's socket is opened when a pass first needs it.
        for (const auto family : {netaddr::Family::V4, netaddr::Family::V6})
            if (families[family == netaddr::Family::V6 ? 1 : 0])
                service = &scanner_.Icmp().Service(family);
    } catch (const TICMPException&) {
        stopActivity();
        w_.logNoEchoSocket(QStringLiteral("SCANNER; "));
        w_.b_stoptcp->setEnabled(false);
        w_.EnableTools();
        return;
    }
    serviceOpened_ = true;
    ++pass_;
    for (QTreeWidgetItem* row : rows) {
        const int sent = row->data(runs::colLamp, SentRole).toInt() + 1;
        row->setData(runs::colLamp, SentRole, sent);
        row->setText(runs::colSent, QString::number(sent));
    }
    const std::vector<std::byte> data = scanner_.Icmp().RequestData();
    const int ttl = scanner_.TTL() & 0xFF;
    const int timeoutMs = scanner_.Timeout();
    for (const netaddr::IpAddress& address : addresses) {
        if (!w_.ScannerActive)
            break; // a handler of the request event stopped the scan
        if (const TNotifyEvent& request = scanner_.OnEchoRequest())
            request(&scanner_.Icmp());
        ++outstanding_;
        service->start(address, data, ttl, timeoutMs,
                       [this, address](echo::EchoService::Request, const echo::EchoOutcome& o) {
                           completed(address, o);
                       });
    }
}

const std::vector<int>& ScannerRun::rowsOf(const netaddr::IpAddress& address) const
{
    static const std::vector<int> none;
    const auto it = rowsByAddress_.find(address);
    return it == rowsByAddress_.end() ? none : it->second;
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
}

void ScannerRun::countAnswer(QTreeWidgetItem* row, int index, int pass, bool answered, double rttMs)
{
    if (pass <= 0)
        return;
    const bool firstOfPass = row->data(runs::colLamp, CompletedPassRole).toInt() != pass;
    const bool firstAnswerOfPass = answered && row->data(runs::colLamp, AnsweredPassRole).toInt() != pass;
    if (!firstOfPass && !firstAnswerOfPass)
        return;
    row->setData(runs::colLamp, CompletedPassRole, pass);
    int count = row->data(runs::colLamp, AnsweredRole).toInt();
    if (firstAnswerOfPass) {
        row->setData(runs::colLamp, AnsweredPassRole, pass);
        row->setData(runs::colLamp, AnsweredRole, ++count);
        row->setText(runs::colLastRtt, QString::number(rttMs, 'f', 3));
    }
    const int sent = std::max(row->data(runs::colLamp, SentRole).toInt(), count);
    row->setText(runs::colAnswered, QString::number(count));
    row->setText(runs::colAvailability, QString::number(sent ? qint64(count) * 100 / sent : 0) + QLatin1Char('%'));
    w_.chartSample(index, answered ? std::optional<double>(rttMs) : std::nullopt);
}

void ScannerRun::cancel()
{
    stopActivity();
}

void ScannerRun::end(const QString& reason)
{
    if (!w_.ScannerActive)
        return;
    w_.AddLogLine(QStringLiteral("SCANNER; Scanner ended: ") + reason);
    stopActivity();
    w_.EnableTools(); // the scan had disabled them
}

void ScannerRun::stopActivity()
{
    w_.ScannerActive = false;
    for (const std::uint64_t h : lookups_)
        names_->cancel(h);
    lookups_.clear();
    if (serviceOpened_)
        scanner_.Icmp().Service().cancelAll();
    outstanding_ = 0;
}
