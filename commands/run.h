#pragma once
// The interface every command's run offers to whoever composes them: whether it is under
// way, the stop command, and the end a newer command gives a run that has the list.
#include <QString>

namespace commands {

class Run {
public:
    virtual ~Run() = default;
    Run() = default;
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Started and not yet ended: a stop would have something to do.
    virtual bool underWay() const = 0;
    // Whether the stop command can end it while under way (a name lookup can't be called back).
    virtual bool stoppable() const { return true; }
    // The last run got what it was started for: the target answered, resolved, sent its answer.
    virtual bool succeeded() const = 0;
    // The stop command: the run's cancel line, then nothing more of it. Only while under way.
    virtual void stop() = 0;
    // A newer command takes the statistics list: a line with the reason, then the run stops.
    // Does nothing for a run that is not under way or holds no list.
    virtual void end(const QString& /*reason*/) {}
};

} // namespace commands
