#pragma once
// The port scan command: the address field's target (a name or an address of either family)
// looked up, then a TCP connect attempt to each port of the "Ports" field (PortProbes), each
// with the time-out field's limit. Each open port is a log line as it is found; when all have
// their outcome the rows follow, open ports first and then in port order (written a slice at
// a time, so that 65535 rows don't hold the window), then the closing summary.
#include "commands/port_list.h"
#include "commands/port_probes.h"
#include "commands/run.h"
#include "commands/run_io.h"

#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace netaddr {
class AsyncResolver;
}

namespace commands {

QString portStateText(PortState state); // "open", "closed", "filtered"

class PortScanRun : public Run {
public:
    struct Result {
        std::uint16_t port = 0;
        PortState state = PortState::Filtered;
        double ms = 0; // answer time; 0 for filtered
        QString service;
    };

    PortScanRun(RunSink& sink, const RunInputs& inputs);
    ~PortScanRun() override; // closes every attempt; writes nothing

    // The fields the start reads (Ports, Timeout), checked before anything changes: throws
    // platform::Exception naming the field.
    void checkInputs() const;
    // Takes the list, writes the start line and looks the target up.
    void start();
    bool underWay() const override { return phase_ != Phase::Idle; }
    // At least one port was found open.
    bool succeeded() const override { return open_ > 0; }
    // While the attempts are out: all closed at once, "PORTS; Cancelled!", then the rows of
    // the ports that had their outcome and the summary. While rows are being written: the
    // rest are left out, and the summary follows at once.
    void stop() override;
    void end(const QString& reason) override;

    // The outcomes so far, in the order they came (the rows' order once the scan has ended).
    const std::vector<Result>& results() const { return results_; }
    // The address scanned ("" until resolved) and the number of attempts out at once.
    QString address() const { return address_; }
    int window() const { return probes_ ? probes_->window() : 0; }
    // The closing figures of the last scan: "N open, N closed, N filtered in T s".
    QString lastSummary() const { return summary_; }
    // The most attempts out at once for the next start (PortProbes::DefaultWindow).
    void setWindow(int attempts) { wantedWindow_ = attempts; }

private:
    enum class Phase { Idle, Resolving, Scanning, Listing };
    void scan(const netaddr::IpAddress& address);
    void outcome(const PortProbes::Outcome& o);
    void scanEnded();
    void listSlice();
    void writeSummary();
    void finish();
    void cancelActivity();

    RunSink& sink_;
    const RunInputs& in_;
    std::unique_ptr<netaddr::AsyncResolver> resolver_;
    std::uint64_t lookup_ = 0;
    std::unique_ptr<PortProbes> probes_;
    std::optional<TcpServiceNames> services_; // read at the first scan
    Phase phase_ = Phase::Idle;
    QString target_;
    QString address_;
    std::vector<std::uint16_t> ports_;
    int timeoutMs_ = 0;
    int wantedWindow_ = PortProbes::DefaultWindow;
    std::vector<Result> results_;
    std::size_t listed_ = 0;
    QTimer listTimer_;
    QElapsedTimer scanClock_;
    double scanSeconds_ = 0;
    int open_ = 0, closed_ = 0, filtered_ = 0;
    RowId nextRowId_ = 0;
    bool summaryDue_ = false;
    QString summary_;
};

} // namespace commands
