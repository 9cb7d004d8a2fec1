#pragma once
// One ping command's run: echo requests to the target one after another, one log pair and
// one statistics row per packet, and the closing figures. Fed with the ping component's
// events (lookupDone, echoRequest, echoReply, display); every step returns to the event loop,
// so a stop or another command is taken at once, also while a request waits for its answer.
#include "commands/echo_target_run.h"
#include "echo/probes.h"

#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace netaddr {
class AsyncResolver;
}

namespace commands {

class PingRun : public EchoTargetRun {
public:
    PingRun(RunSink& sink, const RunInputs& inputs, TPing& ping);
    ~PingRun() override;

    // The option fields the start reads, checked before anything changes (throws
    // platform::Exception naming the field).
    void checkInputs() const;
    // Takes the list and looks the target up; the count is read once it has resolved.
    void start();
    // Milliseconds from one request's start to the next (0: the next goes as the answer
    // comes); the window's ping leaves it at 0.
    void setInterval(int ms) { intervalMs_ = ms; }

    void lookupDone(std::uint16_t error);
    void echoRequest();
    void echoReply(int replies);
    void display(const std::string& message);
    // "PING; Cancelled!", then the figures of what was sent.
    void stop() override;

    bool succeeded() const override { return received_ > 0; }

    int total() const { return total_; }
    int sequence() const { return sequence_; }
    int received() const { return received_; }

private:
    void send();
    // A request that ended inside its send without a reply event: it still counts.
    void refused();
    void sendNext();
    // TCP and UDP: one probe instead of an echo request, and its answer.
    void sendProbe();
    void probeReply(const echo::ProbeOutcome& outcome);
    // The row of a completed packet, then the next packet or the end.
    void packetDone(const QString& caption, Lamp lamp, const QString& ip, const QString& rttMs);
    void stopped() override;
    void afterEnd() override { writeSummary(); }
    // The closing figures of the requests completed so far (once per run).
    void writeSummary();
    QString hostnameFor(RowId row, const QString& ip);

    std::unique_ptr<netaddr::AsyncResolver> names_;
    QTimer next_; // the next request, after a refused one or at the interval
    echo::ProbeKind kind_ = echo::ProbeKind::Icmp;
    std::uint16_t port_ = 0;
    std::unique_ptr<echo::ProbeService> probes_; // TCP and UDP: made on the first probe
    int intervalMs_ = 0;
    qint64 sentAtMs_ = 0;
    bool awaitingReply_ = false;
    RowId nextRowId_ = 0;
    int total_ = 0;
    int sequence_ = 0;
    int received_ = 0;
    // Round trips of the answered requests in microseconds, and how many requests went out
    // (one still out when the run is stopped counts as sent and lost); the summary is due
    // once the run has sent its first request.
    std::vector<std::int64_t> roundTripsUs_;
    int sent_ = 0;
    bool summaryDue_ = false;
    // The reverse lookup of the run's address: started for the first row that asks for a
    // name, then given to every such row.
    enum class NameState { Unknown, Looking, Known };
    NameState nameState_ = NameState::Unknown;
    QString name_;
    std::uint64_t nameLookup_ = 0;
    std::vector<RowId> rowsAwaitingName_;
};

} // namespace commands
