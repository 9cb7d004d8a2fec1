#pragma once
// One trace route's run: echo requests with a time-to-live of 1, 2, 3 and so on, one log line
// and one row per hop, until the target itself answers. Fed with the trace component's events
// (lookupDone, echoReply); each next probe goes out from the event loop once the previous hop
// is written, and a hop whose line needs its name waits for that reverse lookup as an event.
#include "commands/echo_target_run.h"
#include "echo/probes.h"

#include <cstdint>
#include <memory>

namespace netaddr {
class AsyncResolver;
}

namespace commands {

class TraceRun : public EchoTargetRun {
public:
    TraceRun(RunSink& sink, const RunInputs& inputs, TPing& trace);
    ~TraceRun() override;

    // "Blocksize" and "Timeout", checked before anything changes (throws platform::Exception
    // naming the field).
    void checkInputs() const;
    // Sets the component's size, time-out and first TTL, takes the list and looks the target up.
    void start();
    void lookupDone(std::uint16_t error);
    void echoReply(int replies);
    // "TRACE; Cancelled!": the probe out (or the name awaited) is forgotten; nothing follows.
    void stop() override;

    // The last trace reached its target.
    bool succeeded() const override { return reached_; }

    // Unanswered probes beyond the first hop, plus one.
    int tries() const { return tries_; }

private:
    void probe();
    // TCP and UDP: the hop's probe, and its answer.
    void sendProbe();
    void probeAnswer(int ttl, std::uint16_t port, const echo::ProbeOutcome& outcome);
    // An answer of either kind: replies 0 for none, failure its status then (11010 no answer),
    // why the text of a failure.
    void answer(int ttl, int replies, int failure, const QString& why, const netaddr::IpAddress& from,
                std::uint32_t roundTrip, std::uint32_t status);
    // status: the IP status of the answer (0 for the target's echo reply).
    void writeHop(int ttl, int replies, const QString& ip, std::uint32_t roundTrip, const QString& name,
                  std::uint32_t status);
    void endAt(int ttl, const QString& why);
    void stopped() override;

    std::unique_ptr<netaddr::AsyncResolver> names_;
    std::uint64_t nameLookup_ = 0;
    RowId nextRowId_ = 0;
    int tries_ = 0;
    bool reached_ = false;
    echo::ProbeKind kind_ = echo::ProbeKind::Icmp;
    std::uint16_t port_ = 0;      // the field's port: UDP probes count up from it
    std::uint16_t probePort_ = 0; // of the probe the hop being written was answered for
    int probesSent_ = 0;
    std::unique_ptr<echo::ProbeService> probes_; // TCP and UDP: made on the first probe
};

} // namespace commands
