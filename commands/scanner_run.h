#pragma once
// The ping scanner's run: a row per host, the names resolved as the scan starts, then passes
// that send one echo request to every row's address at once through the scanner component's
// echo service, update each row as its answer comes in, and end when every request has been
// answered or has timed out. tick() starts a pass when none is running and no name is still
// being resolved; each answer comes back through the component's OnEchoReply event, whose
// handler hands it to echoReply(). A host that has answered and then misses a number of passes
// in a row (RunInputs::downAfterMisses) is said to be down, in a line, a notification and its
// row's "Down since"; its next answer says it is back. Each pass's end also reads the kernel's
// neighbour table: a host on a directly attached link shows its MAC address and its vendor.
#include "commands/run.h"
#include "commands/run_io.h"
#include "echo/icmp.h"
#include "netaddr/ip_address.h"
#include "netaddr/link_neighbours.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class TPing;
namespace echo {
class EchoService;
}
namespace netaddr {
class AsyncResolver;
}

namespace commands {

// A host of the scan as the pane lists it: its caption and its address text (or name).
struct ScanHost {
    QString name;
    QString address;
};

class ScannerRun : public Run {
public:
    ScannerRun(RunSink& sink, const RunInputs& inputs, TPing& scanner);
    ~ScannerRun() override; // forgets every request and lookup under way; writes nothing

    // Takes the list with a row per host and resolves the rows that hold names.
    void start(const std::vector<ScanHost>& hosts);
    void tick();
    // The answer (or its absence) of one request of the pass, as reply() and the rest show it.
    void echoReply(int replies);
    // "SCANNER; Cancelled!": no further pass; requests and lookups under way are forgotten.
    void stop() override;
    // "SCANNER; Scanner ended: <reason>".
    void end(const QString& reason) override;
    bool underWay() const override { return active_; }
    // Every host of the scan has answered at least once.
    bool succeeded() const override;
    // The scan ended for want of an echo socket (no ICMP rights).
    bool lackedSocket() const { return lackedSocket_; }

    bool passRunning() const { return outstanding_ > 0 || !toSend_.empty(); }
    int resolving() const { return int(lookups_.size()); }
    // The reply record of the answer being handed over.
    const ICMP_ECHO_REPLY& reply() const { return reply_; }
    // The address that answer came from, of either family (the zero address of the request's
    // family without an answer), and the address the request went to.
    const netaddr::IpAddress& replyFrom() const { return replyFrom_; }
    const netaddr::IpAddress& destination() const { return destination_; }
    // The round trip of that answer in microseconds (0 without an answer).
    std::int64_t roundTripMicroseconds() const { return roundTripUs_; }
    // The pass under way (from 1), or the last one.
    int pass() const { return pass_; }

    // A row's figures: requests sent to its host and answered, and its address text.
    struct Row {
        RowId id = 0;
        QString address;
        int sent = 0;
        int answered = 0;
        // The last pass whose request has completed, and the last answered (so a row sharing
        // its address with another is counted once a pass).
        int completedPass = 0;
        int answeredPass = 0;
        std::int64_t lastRttUs = 0; // of its answer in the last answered pass
        // Down and up: the host's caption, whether it has ever answered, the passes it has
        // missed since, and while down, the start of the first pass it missed.
        QString name;
        bool everAnswered = false;
        int misses = 0;
        bool down = false;
        QDateTime firstMiss;
        // Who it is on a directly attached link, as last shown.
        std::optional<netaddr::IpAddress> ip;
        QString mac, vendor;
    };
    const std::vector<Row>& rows() const { return rows_; }

    // The titles of the scanner's own columns, from colSent on.
    static QStringList columnTitles();
    // The rows that have a line in the round-trip chart: the first ones.
    static constexpr std::size_t MaxChartSeries = 256;
    // "1 h 5 min", "42 s": how long a host was down, as its line says it.
    static QString durationText(qint64 seconds);
    // Where each pass's end reads the link neighbours (the kernel's table unless set) and the
    // vendor registry's file (Debian's oui.txt unless set).
    void setNeighbourReader(std::function<std::map<netaddr::IpAddress, netaddr::MacAddress>()> reader);
    void setVendorRegistry(const std::string& path);

private:
    void stopActivity();
    // Every request of the pass has completed: the hosts that went down or came back.
    void passEnded();
    void completed(const netaddr::IpAddress& destination, const echo::EchoOutcome& outcome);
    void setAddress(Row& row, const QString& text);
    // Lists the next slice of rows (the first with the chart's series and the start line) and
    // sets each one's address, or starts its name's lookup.
    void listSlice(const QStringList& chart);
    void resolveRow(Row& row);
    // A row whose name gave no address: its reason in the row and in an unknown-host line.
    void unresolved(Row& row, int error);
    // Counted once per pass in the row's Answered and Available columns and in the chart.
    void countAnswer(std::size_t index, bool answered, double rttMs);

    RunSink& sink_;
    const RunInputs& in_;
    TPing& scanner_;
    std::unique_ptr<netaddr::AsyncResolver> names_;
    std::vector<std::uint64_t> lookups_; // name lookups of this scan still out
    bool active_ = false;
    bool lackedSocket_ = false;
    bool serviceOpened_ = false;
    int outstanding_ = 0;
    RowId nextRowId_ = 0;
    std::vector<Row> rows_;
    ICMP_ECHO_REPLY reply_{};
    netaddr::IpAddress replyFrom_;
    std::int64_t roundTripUs_ = 0;
    netaddr::IpAddress destination_;
    std::vector<std::pair<netaddr::IpAddress, std::size_t>> rowsByAddress_; // of the pass under way, sorted
    int pass_ = 0;
    QDateTime passStarted_;
    qint64 passStartedMs_ = 0;
    QElapsedTimer passClock_;
    qint64 stampSecond_ = -1; // the second stampTime_ and stampDate_ show
    QString stampTime_, stampDate_;
    std::function<std::map<netaddr::IpAddress, netaddr::MacAddress>()> neighbours_;
    std::unique_ptr<netaddr::OuiRegistry> vendors_;
    // The pass's requests still to send, a slice at a time; the context ends the slices
    // still queued when the run goes.
    void sendSlice();
    echo::EchoService* sendService_ = nullptr;
    std::vector<std::byte> sendData_;
    std::vector<netaddr::IpAddress> toSend_;
    std::size_t sendNext_ = 0;
    std::unique_ptr<QObject> sendContext_;
    // The rows listed so far, and whether the rest are still to come (not after a stop); the
    // context ends the slices still queued at the next start.
    std::size_t listed_ = 0;
    bool listing_ = false;
    std::unique_ptr<QObject> listContext_;
};

} // namespace commands
