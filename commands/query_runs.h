#pragma once
// The finger and time queries: one connection each to the host in the address field, the
// answer in the log. Fed with their clients' events; a new start while one is under way
// goes to the client, which says whether it can take it.
#include "commands/run.h"
#include "commands/run_io.h"

#include <cstdint>
#include <string>

namespace clients {
class TFingerCli;
class TWSTimeClient;
}

namespace commands {

class FingerRun : public Run {
public:
    FingerRun(RunSink& sink, const RunInputs& inputs, clients::TFingerCli& client);

    // The query is the address field's text ("user@host", "@host", "host").
    void start();
    void sessionConnected(std::uint16_t error);
    void dataAvailable(std::uint16_t error);
    void queryDone(std::uint16_t error);
    // "FINGER; Cancelled!", then the connection is dropped.
    void stop() override;
    bool underWay() const override { return underWay_; }
    bool succeeded() const override { return succeeded_; }

private:
    RunSink& sink_;
    const RunInputs& in_;
    clients::TFingerCli& client_;
    bool underWay_ = false;
    bool succeeded_ = false;
};

class TimeRun : public Run {
public:
    TimeRun(RunSink& sink, const RunInputs& inputs, clients::TWSTimeClient& client);

    // The daytime answer of the address field's host.
    void start();
    void dnsLookupDone(std::uint16_t error);
    void dayTime(const std::string& dateTime);
    void sessionClosed(std::uint16_t error);
    // "TIME; Cancelled!": a lookup under way is dropped quietly, a connection closed.
    void stop() override;
    bool underWay() const override { return underWay_; }
    bool succeeded() const override { return succeeded_; }

private:
    RunSink& sink_;
    const RunInputs& in_;
    clients::TWSTimeClient& client_;
    bool underWay_ = false;
    bool succeeded_ = false;
};

} // namespace commands
