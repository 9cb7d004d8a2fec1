#pragma once
// The name lookup command: the addresses of a text and each address's name, all asked of the
// asynchronous resolver. Each lookup writes its group of lines when its answers are in;
// several may be under way at once, and none can be stopped.
#include "commands/run.h"
#include "commands/run_io.h"

#include <QString>

#include <memory>
#include <vector>

namespace netaddr {
class AsyncResolver;
class IpAddress;
}

namespace commands {

class LookupRun : public Run {
public:
    LookupRun(RunSink& sink, const RunInputs& inputs);
    ~LookupRun() override; // forgets every lookup under way; writes nothing

    // "LOOKUP; Attempting to resolve: <text>", then the lookup of the address field's text.
    void start();
    bool underWay() const override { return pending_ > 0; }
    bool stoppable() const override { return false; }
    void stop() override {}
    bool succeeded() const override { return succeeded_; }

private:
    // The addresses' names, looked up side by side; the group is written once all are in.
    void reverse(const std::vector<netaddr::IpAddress>& addresses);
    // error: the resolver's reason, written after the text where there is one.
    void writeFailure(const QString& target, int error);
    void done(bool resolved);

    RunSink& sink_;
    const RunInputs& in_;
    std::unique_ptr<netaddr::AsyncResolver> resolver_;
    int pending_ = 0;
    bool succeeded_ = false;
};

} // namespace commands
