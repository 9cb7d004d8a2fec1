// Live trace: Tools > Trace Route > Live Trace and the trace button's drop-down run a
// commands::LiveTraceRun against the address field's target, its hops in the statistics list;
// Tools > Trace Route > Live Trace Interval sets the seconds between rounds, a setting kept
// beside the host book.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "hostbook/host_book.h"
#include "platform/guard.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

namespace {
const QString LiveTraceIntervalValue = QStringLiteral("livetrace_interval");
} // namespace

void Tform_pingmain::setupLiveTrace()
{
    mm_livetrace = new QAction(QStringLiteral("Live Trace"), this);
    mm_livetrace->setObjectName(QStringLiteral("mm_livetrace"));
    mm_livetrace->setStatusTip(QStringLiteral("trace the route again and again, with each hop's loss and round trips"));
    pm_livetrace = new QAction(QStringLiteral("&Live Trace"), this);
    pm_livetrace->setObjectName(QStringLiteral("pm_livetrace"));
    mm_livetraceinterval = new QAction(QStringLiteral("Live Trace &Interval..."), this);
    mm_livetraceinterval->setObjectName(QStringLiteral("mm_livetraceinterval"));
    mm_livetraceinterval->setStatusTip(QStringLiteral("the seconds from one round of a live trace to the next"));
    mm_trace->addAction(mm_livetrace);
    mm_trace->addAction(mm_livetraceinterval);
    pm_trace->addAction(pm_livetrace);
    for (QAction* a : {mm_livetrace, pm_livetrace})
        connect(a, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_livetraceClick(); }));
    connect(mm_livetraceinterval, &QAction::triggered, this,
            platform::guard([this](auto&&...) { mm_livetraceintervalClick(); }));
}

void Tform_pingmain::readLiveTraceInterval()
{
    if (!host_book)
        return;
    host_book->ReadSetting(this, LiveTraceIntervalValue, [this](const QString& value) {
        // A stored value this user may not use (below 1 s without rights) is still kept: the
        // start says what is wrong with it.
        try {
            commands::LiveTraceRun::intervalField(value, true);
            LiveTraceInterval = value.trimmed();
        } catch (const std::exception&) {
        }
    });
}

void Tform_pingmain::mm_livetraceClick()
{
    runs_->liveTrace.checkInputs(); // a bad field changes nothing
    hostQueue_.clear();
    ActiveTool = atLiveTrace;
    runs_->endRunsFor(atLiveTrace);
    runs_->liveTrace.start();
}

void Tform_pingmain::mm_livetraceintervalClick()
{
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("livetrace_interval_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Live Trace Interval"));
    dialog->setLabelText(QStringLiteral("Seconds from one round to the next (0.1 to 60; below 1 only with raw-socket rights)"));
    dialog->setTextValue(LiveTraceInterval);
    connect(dialog, &QInputDialog::textValueSelected, this, platform::guard([this](const QString& value) {
        try {
            commands::LiveTraceRun::intervalField(value, commands::hasRawSocketRights());
        } catch (const std::exception& e) {
            AddLogLine(QStringLiteral("TRACE; %1; the interval is unchanged").arg(QString::fromUtf8(e.what())));
            ScrollLogToCaret();
            return;
        }
        LiveTraceInterval = value.trimmed();
        AddLogLine(QStringLiteral("TRACE; Live trace interval: %1 s").arg(LiveTraceInterval));
        ScrollLogToCaret();
        if (host_book)
            host_book->WriteSetting(LiveTraceIntervalValue, LiveTraceInterval);
    }));
    dialog->open();
}
