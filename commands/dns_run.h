#pragma once
// The lookup command with a record type: one query for the records of that type at the
// address field's name, asked of the system's name servers (or the server the inputs name)
// without waiting, each answer record a line in the order received, then the answer's status
// and the server that gave it. Can be stopped.
#include "commands/run.h"
#include "commands/run_io.h"

#include <memory>

namespace netaddr {
class DnsQuery;
struct DnsOutcome;
}

namespace commands {

class DnsRecordRun : public Run {
public:
    DnsRecordRun(RunSink& sink, const RunInputs& inputs);
    ~DnsRecordRun() override; // drops a query under way; writes nothing

    // The type is the inputs' lookupType(); a start while one is under way drops that one.
    void start();
    bool underWay() const override { return underWay_; }
    bool succeeded() const override { return succeeded_; }
    // "LOOKUP; Cancelled!", and the query is dropped.
    void stop() override;

private:
    void answered(const netaddr::DnsOutcome& outcome);
    void done(bool succeeded);

    RunSink& sink_;
    const RunInputs& in_;
    std::unique_ptr<netaddr::DnsQuery> query_;
    QString asked_;     // the name asked for, as shown
    QString typeText_;
    bool underWay_ = false;
    bool succeeded_ = false;
};

} // namespace commands
