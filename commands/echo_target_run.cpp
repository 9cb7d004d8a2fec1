#include "commands/echo_target_run.h"

#include "commands/options.h"

#include "echo/ping.h"
#include "netaddr/async_resolver.h"

#include <utility>

namespace commands {

EchoTargetRun::EchoTargetRun(RunSink& sink, const RunInputs& inputs, TPing& component, QString tag, QString endedAs)
    : sink_(sink), in_(inputs), component_(component), tag_(std::move(tag)), endedAs_(std::move(endedAs))
{
}

EchoTargetRun::~EchoTargetRun()
{
    phase_ = Phase::Idle;
    component_.CancelPing();
    // The component may outlive the run by a moment: its lookup must not come back here.
    component_.SetOnDnsLookupDone({});
    component_.SetOnDisplay({});
    component_.SetOnEchoRequest({});
    component_.SetOnEchoReply({});
}

void EchoTargetRun::resolve(const QString& target)
{
    stopActivity();
    lackedSocket_ = false;
    target_ = target;
    phase_ = Phase::Resolving;
    component_.SetPreferIPv6(in_.preferIPv6());
    try {
        component_.DnsLookup(target.toStdString()); // completes from the event loop, dotted text too
    } catch (...) {
        phase_ = Phase::Idle;
        sink_.stateChanged();
        throw;
    }
    sink_.stateChanged();
}

bool EchoTargetRun::lookedUp(std::uint16_t error)
{
    if (phase_ != Phase::Resolving)
        return false; // stopped, or its start has been ended by a newer one
    phase_ = Phase::Idle;
    // The field as it stands now, as the line has always shown it.
    const QString typed = in_.address();
    if (error != 0) {
        sink_.logLine(tag_ + QStringLiteral("Unknown Host: ") + typed +
                      QString::fromStdString(netaddr::ResolverErrorSuffix(error)));
        sink_.scrollLog();
        finish();
        return false;
    }
    sink_.logLine(tag_ + typed + QStringLiteral(" resolved to: ") + QString::fromStdString(component_.DnsResult()));
    sink_.scrollLog();
    component_.SetAddress(component_.DnsResult());
    return true;
}

void EchoTargetRun::noEchoSocket(const TICMPException& e)
{
    lackedSocket_ = true;
    stopActivity();
    for (const QString& line : noEchoSocketLines(tag_, e.error(), e.family()))
        sink_.logLine(line);
    sink_.scrollLog();
}

void EchoTargetRun::finish()
{
    phase_ = Phase::Idle;
    sink_.stateChanged();
}

void EchoTargetRun::end(const QString& reason)
{
    if (phase_ == Phase::Idle)
        return;
    sink_.logLine(tag_ + endedAs_ + QLatin1Char(' ') + target_ + QStringLiteral(" ended: ") + reason);
    sink_.scrollLog();
    stopActivity();
    afterEnd();
}

void EchoTargetRun::stopActivity()
{
    const Phase was = phase_;
    phase_ = Phase::Idle;
    component_.CancelPing();
    if (was == Phase::Resolving)
        component_.CancelDnsLookup(); // its event finds the run idle and is dropped
    stopped();
    if (was != Phase::Idle)
        sink_.stateChanged();
}

} // namespace commands
