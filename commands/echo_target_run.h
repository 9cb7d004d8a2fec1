#pragma once
// What ping and trace route have in common: a target typed in the address field, resolved
// through the echo component's own lookup, then requests one after another until the run
// ends, is stopped or is ended by a newer command on the list.
#include "commands/run.h"
#include "commands/run_io.h"

#include <QString>

#include <cstdint>

class TPing;
class TICMPException;

namespace commands {

class EchoTargetRun : public Run {
public:
    bool underWay() const override { return phase_ != Phase::Idle; }
    // The last run ended for want of an echo socket (no ICMP rights).
    bool lackedSocket() const { return lackedSocket_; }
    // "<tag><Ping of|Trace to> <target> ended: <reason>"; what the run owes after it.
    void end(const QString& reason) override;

protected:
    enum class Phase { Idle, Resolving, Running, Naming };
    // tag: "PING; "; endedAs: how the ended line names the run ("Ping of").
    EchoTargetRun(RunSink& sink, const RunInputs& inputs, TPing& component, QString tag, QString endedAs);
    ~EchoTargetRun() override; // cancels what is pending; writes nothing

    // The run's first step: the target's lookup, completed later by lookedUp().
    void resolve(const QString& target);
    // The lookup's answer: the unknown-host line and the end, or the resolved line and the
    // component set to the address (true: the run goes on).
    bool lookedUp(std::uint16_t error);
    // A request's send refused for want of an echo socket: the run ends with what to do.
    void noEchoSocket(const TICMPException& e);
    // The run ends by itself.
    void finish();
    // Leaves the run idle with nothing of it pending; a run's own extras in stopped().
    void stopActivity();
    virtual void stopped() {}
    // After the ended line: what the run still owes (ping's summary).
    virtual void afterEnd() {}

    RunSink& sink_;
    const RunInputs& in_;
    TPing& component_;
    Phase phase_ = Phase::Idle;
    bool lackedSocket_ = false;
    QString target_;
    const QString tag_;

private:
    const QString endedAs_;
};

} // namespace commands
