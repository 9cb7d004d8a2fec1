#pragma once
// The ping scanner's run: the rows' names resolved as the scan starts, then passes that send
// one echo request to every row's address at once through the scanner component's echo
// service, update each row as its answer comes in, and end when every request has been
// answered or has timed out. timer_scannerTimer starts a pass at each tick that finds no
// pass running and no name still being resolved.
#include "echo/icmp.h"
#include "netaddr/ip_address.h"

#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class TPing;
class Tform_pingmain;
namespace netaddr {
class AsyncResolver;
}

class ScannerRun {
public:
    ScannerRun(Tform_pingmain& window, TPing& scanner);
    ~ScannerRun(); // forgets every request and lookup under way; touches no widget

    // pm_pingscannerClick, once the rows are listed: resolves the rows that hold names.
    void start();
    // timer_scannerTimer.
    void tick();
    // The stop command: no further pass; requests and lookups under way are forgotten.
    void cancel();
    // A newer start takes the list: "SCANNER; Scanner ended: <reason>".
    void end(const QString& reason);

    bool passRunning() const { return outstanding_ > 0; }
    int resolving() const { return int(lookups_.size()); }
    // The reply record of the answer being handed to scannerEchoReply.
    const ICMP_ECHO_REPLY& reply() const { return reply_; }
    // The address that answer came from, of either family (the zero address of the request's
    // family without an answer).
    const netaddr::IpAddress& replyFrom() const { return replyFrom_; }
    // The address that request went to.
    const netaddr::IpAddress& destination() const { return destination_; }
    // Indexes in stats of the scan's rows with an address, as the pass began (none: empty).
    const std::vector<int>& rowsOf(const netaddr::IpAddress& address) const;
    // The round trip of that answer in microseconds (0 without an answer).
    std::int64_t roundTripMicroseconds() const { return roundTripUs_; }
    // The pass under way (from 1), or the last one.
    int pass() const { return pass_; }
    // Marks a row of stats as one of the scan's.
    void tagRow(class QTreeWidgetItem* row);
    // An answer (or its absence) for row, the index-th of the list, in pass: counted once per
    // pass in the row's Answered and Available columns and in the chart's line of the row.
    void countAnswer(class QTreeWidgetItem* row, int index, int pass, bool answered, double rttMs);

private:
    void stopActivity();
    void completed(const netaddr::IpAddress& destination, const echo::EchoOutcome& outcome);

    Tform_pingmain& w_;
    TPing& scanner_;
    std::unique_ptr<netaddr::AsyncResolver> names_;
    std::vector<std::uint64_t> lookups_;  // name lookups of this scan still out
    bool serviceOpened_ = false;
    int outstanding_ = 0;
    quint64 nextRowId_ = 0;
    ICMP_ECHO_REPLY reply_{};
    netaddr::IpAddress replyFrom_;
    std::int64_t roundTripUs_ = 0;
    netaddr::IpAddress destination_;
    std::map<netaddr::IpAddress, std::vector<int>> rowsByAddress_; // of the pass under way
    int pass_ = 0;
};
