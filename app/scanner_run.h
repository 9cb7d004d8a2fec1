#pragma once
// The ping scanner's run: the rows' names resolved as the scan starts, then passes that send
// one echo request to every row's address at once through the scanner component's echo
// service, update each row as its answer comes in, and end when every request has been
// answered or has timed out. timer_scannerTimer starts a pass at each tick that finds no
// pass running and no name still being resolved.
#include "echo/icmp.h"

#include <QString>

#include <cstdint>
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
    // Marks a row of stats as one of the scan's.
    void tagRow(class QTreeWidgetItem* row);

private:
    void stopActivity();
    void completed(const echo::EchoOutcome& outcome);

    Tform_pingmain& w_;
    TPing& scanner_;
    std::unique_ptr<netaddr::AsyncResolver> names_;
    std::vector<std::uint64_t> lookups_;  // name lookups of this scan still out
    bool serviceOpened_ = false;
    int outstanding_ = 0;
    quint64 nextRowId_ = 0;
    ICMP_ECHO_REPLY reply_{};
};
