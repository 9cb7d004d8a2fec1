#pragma once
// The window's side of the commands: the inputs the runs read (the option fields), a sink per
// run over the log, the statistics list and the chart, and the runs themselves in one table
// that the stop command, the ends and the command state go by.
#include "commands/dns_run.h"
#include "commands/live_trace_run.h"
#include "commands/lookup_run.h"
#include "commands/port_scan_run.h"
#include "commands/ping_run.h"
#include "commands/query_runs.h"
#include "commands/run_io.h"
#include "commands/scanner_run.h"
#include "commands/trace_run.h"
#include "commands/whois_run.h"
#include "echo/ping.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <array>

class QTreeWidget;
class QTreeWidgetItem;
class Tform_pingmain;

// Rows can come far faster than anyone reads them (a near host, a short route): while a run
// adds them the list repaints at most about 60 times a second. A row a frame or more after the
// list's last paint is painted at once, the last row of a run too, and a list left unpainted is
// painted a frame later if no row follows (the window paints while the next request is out).
// Every paint of the list counts, whoever asked for it: the list cleared at a run's start and
// painted so has its first rows painted with the next frame, not a moment later.
class TListPacer : public QObject {
public:
    explicit TListPacer(QTreeWidget* list);
    // After a row has been added; true when the list paints now.
    bool rowAdded(bool last);
    // The run has ended or stopped: the list paints again.
    void resume();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    static constexpr int FrameMs = 16;
    QTreeWidget* list_;
    QTimer catchUp_;
    QElapsedTimer clock_;
    qint64 paintedAt_ = -FrameMs;
};

// The address column widens to the longest address listed (an address is shown in full, never
// elided; IPv6 is far wider than the column's IPv4 width) and never narrows. Measuring each of a
// /16's 65,534 addresses with the font held the window at the scan's start: an address is summed
// from its characters' advances (measured once per list), and only one that may not fit is
// measured whole.
class TAddressFit {
public:
    explicit TAddressFit(QTreeWidget* list) : list_(list) {}
    // A new list: the font or the style may have changed since the last.
    void reset();
    void fit(const QString& address);

private:
    // The sum of the characters' advances; negative when one is beyond the table.
    qreal estimate(const QString& text);
    // Room for the shaping's rounding, which the sum of single advances does not see.
    static constexpr int Slack = 2;
    QTreeWidget* list_;
    std::array<qreal, 128> advance_{}; // 0: not yet measured
    int margin_ = -1;
};

class TWindowInputs : public commands::RunInputs {
public:
    explicit TWindowInputs(const Tform_pingmain& window) : w_(window) {}
    QString address() const override;
    QString packetCount() const override;
    QString packetSize() const override;
    QString timeout() const override;
    QString timeToLive() const override;
    bool resolveNames() const override;
    bool preferIPv6() const override;
    QDateTime now() const override;
    QString ports() const override;
    QString probeKind() const override;
    QString probePort() const override;
    // DNS records and whois.
    QString lookupType() const override;
    QString whoisServer() const override;
    QString traceInterval() const override;
    int downAfterMisses() const override;

private:
    const Tform_pingmain& w_;
};

class TWindowRuns;

// One run's sink: its writes go to the window's widgets, its state changes to the table.
class TWindowSink : public commands::RunSink {
public:
    TWindowSink(Tform_pingmain& window, TWindowRuns& runs, int tool) : w_(window), runs_(runs), tool_(tool) {}
    void logLine(const QString& text) override;
    void scrollLog() override;
    void listBegin(commands::ListKind kind, const QString& target) override;
    void addRow(commands::RowId id, const QStringList& cells, commands::Lamp lamp, bool last) override;
    void setCell(commands::RowId id, int column, const QString& text) override;
    void setLamp(commands::RowId id, commands::Lamp lamp) override;
    void setRowToolTip(commands::RowId id, const QString& text) override;
    void removeRow(commands::RowId id) override;
    void chartBegin(const QStringList& series) override;
    void chartSample(int series, std::optional<double> rttMs) override;
    void stateChanged() override;
    void notify(const QString& summary, const QString& body) override;
    void passEnded(history::PassRecord&& pass) override;

private:
    Tform_pingmain& w_;
    TWindowRuns& runs_;
    const int tool_;
};

class TWindowRuns {
public:
    explicit TWindowRuns(Tform_pingmain& window);
    TWindowRuns(const TWindowRuns&) = delete;
    TWindowRuns& operator=(const TWindowRuns&) = delete;
    ~TWindowRuns();

    // The run of a command (ActiveTool's numbers), nullptr for none.
    commands::Run* run(int tool);
    // The command a stop cancels: the one ActiveTool names while it is under way, else the
    // most recently started one still under way; nullptr when nothing can be stopped.
    commands::Run* stopTarget(int activeTool);
    bool anyStoppableUnderWay() const;
    // A run's state as it changes: the one that has gone under way last is the most recent.
    void noteState(int tool, bool underWay);
    // Ping, trace and scanner share the list: a start of one ends whichever of them is
    // under way first, with a line saying why.
    void endRunsFor(int tool);

    // The rows the runs have added, by their ids, as long as the list holds them.
    QTreeWidgetItem* row(commands::RowId id) const { return rows_.value(id, nullptr); }
    void rowAdded(commands::RowId id, QTreeWidgetItem* item) { rows_.insert(id, item); }

    Tform_pingmain& window;
    TListPacer pacer;
    TAddressFit addressFit;

private:
    TWindowInputs inputs_;
    std::array<TWindowSink, 10> sinks_;
    // The live trace's own component (its target's lookup) and the probes it sends.
    TPing liveComponent_;
    commands::EchoLiveProber liveProber_{liveComponent_};

public:
    commands::PingRun ping;
    commands::TraceRun trace;
    commands::ScannerRun scanner;
    commands::LookupRun lookup;
    commands::FingerRun finger;
    commands::TimeRun time;
    commands::PortScanRun ports;
    commands::DnsRecordRun dns;
    commands::WhoisRun whois;
    commands::LiveTraceRun liveTrace;

private:
    struct Entry {
        int tool;
        commands::Run* run;
        // How an end names this command to itself and to the others.
        const char* newStart;
        const char* otherStart;
        quint64 startedAt = 0;
        bool wasUnderWay = false;
    };
    std::array<Entry, 10> table_;
    quint64 starts_ = 0;
    QHash<commands::RowId, QTreeWidgetItem*> rows_;
    bool scannerWasUnderWay_ = false;
    bool removingOneRow_ = false; // a run takes one row out: the other ids stand
    // The scanner's rows as they come, listed in one go with the last: a list fed row by row
    // was most of a /16's start.
    QList<QTreeWidgetItem*> pendingRows_;
    friend class TWindowSink;
};
