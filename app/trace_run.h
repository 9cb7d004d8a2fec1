#pragma once
// One trace route's run: the target, the TTL of the probe out, the count of unanswered probes
// and where the trace stands. Fed by traceDnsLookupDone and traceEchoReply with the trace
// component's events; each next probe goes out from the event loop once the previous hop is
// written, and a hop whose line needs its name waits for that reverse lookup as an event.
#include <QString>

#include <cstdint>
#include <memory>

#include "app/run_support.h"

class TPing;
class Tform_pingmain;
struct ICMP_ECHO_REPLY;
namespace netaddr {
class AsyncResolver;
}

class TraceRun {
public:
    TraceRun(Tform_pingmain& window, TPing& trace);
    ~TraceRun(); // cancels what is pending; touches no widget

    bool underWay() const { return phase_ != Phase::Idle; }

    // The lookup of the address field's text (b_traceClick's step 4); Size, Timeout and the
    // first TTL are set on the component before.
    void start(const QString& target);
    void lookupDone(std::uint16_t error);
    void echoReply(int replies);
    // The stop command: the probe out (or the name awaited) is forgotten; nothing follows.
    void cancel();
    // A newer start takes the list: "TRACE; Trace to <target> ended: <reason>".
    void end(const QString& reason);

    int tries = 0;

private:
    enum class Phase { Idle, Resolving, Probing, Naming };
    void probe();
    // status: the IP status of the answer (0 for the target's echo reply).
    void writeHop(int ttl, int replies, const QString& ip, std::uint32_t roundTrip, const QString& name,
                  std::uint32_t status);
    void endAt(int ttl, const QString& why);
    void finish();
    void stopActivity();

    Tform_pingmain& w_;
    TPing& trace_;
    std::unique_ptr<netaddr::AsyncResolver> names_;
    runs::ListPacer pacer_;
    Phase phase_ = Phase::Idle;
    std::uint64_t nameLookup_ = 0;
    QString target_;
};
