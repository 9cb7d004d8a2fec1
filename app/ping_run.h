#pragma once
// One ping command's run: the target, the packet counters and where the run stands. Fed by
// the window's handlers (pingDnsLookupDone, pingEchoRequest, pingEchoReply, pingDisplay) with
// the ping component's events; every step returns to the event loop, so a stop or another
// command is taken at once, also while a request waits for its answer.
#include <QString>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include <memory>

#include "app/run_support.h"

class TPing;
class Tform_pingmain;
namespace netaddr {
class AsyncResolver;
}

class PingRun {
public:
    PingRun(Tform_pingmain& window, TPing& ping);
    ~PingRun(); // cancels what is pending; touches no widget

    bool underWay() const { return phase_ != Phase::Idle; }

    // The lookup of the address field's text (b_pingClick's step 4).
    void start(const QString& target);
    void lookupDone(std::uint16_t error);
    void echoRequest();
    void echoReply(int replies);
    void display(const std::string& message);
    // The stop command: no further request, the one out is forgotten.
    void cancel();
    // A newer start takes the list: "PING; Ping of <target> ended: <reason>".
    void end(const QString& reason);

    int total = 0;
    int sequence = 0;
    int received = 0;

private:
    enum class Phase { Idle, Resolving, Running };
    void send();
    void sendLater();
    void finish();
    void stopActivity();
    // The closing figures of the requests completed so far (once per run).
    void writeSummary();
    QString hostnameFor(quint64 rowId, const QString& ip);

    Tform_pingmain& w_;
    TPing& ping_;
    std::unique_ptr<netaddr::AsyncResolver> names_;
    runs::ListPacer pacer_;
    Phase phase_ = Phase::Idle;
    bool awaitingReply_ = false;
    quint64 generation_ = 0; // changes at every start and end: posted steps of an old run drop out
    quint64 nextRowId_ = 0;
    QString target_;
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
    std::vector<quint64> rowsAwaitingName_;
};
