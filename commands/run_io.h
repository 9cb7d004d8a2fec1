#pragma once
// What a command's run writes and what it reads. A run never sees a widget: the window
// implements both over its own controls, the command line over standard output, a test with
// a recorder. Each run gets a sink of its own, so "my state changed" names its sender.
#include "history/pass_record.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace commands {

// Columns of the statistics list: six for every command, then the scanner's own.
enum : int { colLamp = 0, colNumber = 1, colAddress = 2, colHostname = 3, colTime = 4, colPercent = 5 };
enum : int { colSent = 6, colAnswered = 7, colAvailability = 8, colLastRtt = 9, colDownSince = 10,
             colMac = 11, colVendor = 12, columnCountWithScanner = 13 };

// The image in a row's first cell.
enum class Lamp { None, Answered, NotAnswered };

// A row of the list as its run numbers it; unique among all runs (each numbers its own range).
using RowId = std::uint64_t;

// Which command has the list: what its rows look like, and what an export says of them.
enum class ListKind { Ping, Trace, Scanner, Ports, LiveTrace };

class RunSink {
public:
    virtual ~RunSink() = default;

    // One line at the end of the log, and bringing the newest line into view; a run calls
    // the second after its line or group of lines.
    virtual void logLine(const QString& text) = 0;
    virtual void scrollLog() = 0;

    // The run takes the statistics list: emptied and noted as the kind's run against target.
    virtual void listBegin(ListKind kind, const QString& target) = 0;
    // Appends a row; last: the run adds no further row for now, so it is shown at once.
    virtual void addRow(RowId id, const QStringList& cells, Lamp lamp, bool last) = 0;
    // Change a row already added; a row the list no longer holds is skipped.
    virtual void setCell(RowId id, int column, const QString& text) = 0;
    virtual void setLamp(RowId id, Lamp lamp) = 0;
    // A row's tooltip (a live trace's hop lists the other addresses it answered from there).
    virtual void setRowToolTip(RowId /*id*/, const QString& /*text*/) {}
    // Takes a row out of the list (a live trace's route that became shorter).
    virtual void removeRow(RowId /*id*/) {}

    // The round-trip chart of the run on the list: its series (none: no chart), then samples
    // (no value: the request was lost).
    virtual void chartBegin(const QStringList& series) = 0;
    virtual void chartSample(int series, std::optional<double> rttMs) = 0;

    // The run has started, ended or stopped (its underWay() may have changed).
    virtual void stateChanged() = 0;

    // Something worth telling the user outside the window (a host that went down or came
    // back), beside the log line that says it too. Nowhere to tell it: the line alone.
    virtual void notify(const QString& /*summary*/, const QString& /*body*/) {}

    // A pass of the scanner has ended: each pinged host's result, for its history.
    virtual void passEnded(history::PassRecord&& /*pass*/) {}
};

// The option fields and switches as they stand when a run reads them.
class RunInputs {
public:
    virtual ~RunInputs() = default;
    virtual QString address() const = 0;     // the address field: a host, an address or a query
    virtual QString packetCount() const = 0; // "Packets"
    virtual QString packetSize() const = 0;  // "Blocksize"
    virtual QString timeout() const = 0;     // "Timeout", in milliseconds
    virtual QString timeToLive() const = 0;  // "Time To Live"
    virtual bool resolveNames() const = 0;   // "Resolve Addresses"
    virtual bool preferIPv6() const = 0;     // names of both families go to IPv6 first
    virtual QDateTime now() const = 0;       // the clock of the scanner's time stamps

    // Ping and trace: the probe's kind ("ICMP", "TCP" or "UDP") and its port (empty: the
    // kind's default).
    virtual QString probeKind() const { return QStringLiteral("ICMP"); }
    virtual QString probePort() const { return {}; }
    // Port scan.
    // "Ports": the ports and ranges to scan ("22,80,443", "1-1024"); empty for the common ones.
    virtual QString ports() const { return {}; }
    // DNS records and whois.
    // The lookup's record type: "Address" (a name's addresses and their names, as ever) or a
    // record type ("MX").
    virtual QString lookupType() const { return QStringLiteral("Address"); }
    // A name server to ask ("ADDR[:PORT]") instead of the system's; empty: the system's.
    virtual QString dnsServer() const { return {}; }
    // A whois server ("HOST[:PORT]") that every query goes to; empty: chosen by the query,
    // starting at IANA's and following its referrals.
    virtual QString whoisServer() const { return {}; }
    // Live trace: seconds from one round's start to the next ("1", "0.5").
    virtual QString traceInterval() const { return QStringLiteral("1"); }
    // Scanner: the passes in a row a host that has answered may miss before it counts as down.
    virtual int downAfterMisses() const { return 2; }
};

} // namespace commands
