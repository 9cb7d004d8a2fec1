#pragma once
// A live trace: rounds of probes to every hop of the route at once, each hop's figures kept as
// running sums (loss, last, average, best, worst, standard deviation, jitter), a row per hop
// updated as its answers come, until the rounds asked for are done or the run is stopped.
// The probes go out through a LiveProber, so that other kinds of probe than ICMP echo can
// serve the same run.
#include "commands/echo_target_run.h"
#include "echo/probes.h"
#include "netaddr/ip_address.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace netaddr {
class AsyncResolver;
}

namespace commands {

// What one probe came back with.
struct LiveProbeResult {
    bool answered = false;      // an echo reply, or a router's (or the target's) error about it
    netaddr::IpAddress from;    // who answered (unset when not answered)
    int status = 0;             // the IP status of the answer or of the failure
    std::int64_t roundTripUs = 0;
};

// Sends the probes of a live trace. Completions run later from the event loop, never inside
// send(); cancelAll() forgets every probe still out.
class LiveProber {
public:
    using Done = std::function<void(const LiveProbeResult&)>;
    virtual ~LiveProber() = default;
    // Makes ready what the family's probes need; throws TICMPException (or platform::Exception)
    // with the reason when that can't be had.
    virtual void open(netaddr::Family family) = 0;
    // One probe with ttl to destination, answered or given up within timeoutMs.
    virtual void send(const netaddr::IpAddress& destination, int ttl, int timeoutMs, Done done) = 0;
    virtual void cancelAll() = 0;
    // Rounds closer than a second apart are allowed (raw-socket rights, as for mtr).
    virtual bool mayProbeFast() const = 0;
};

// ICMP echo requests through the echo component's event-driven service.
class EchoLiveProber : public LiveProber {
public:
    explicit EchoLiveProber(TPing& component) : component_(component) {}
    ~EchoLiveProber() override;
    void open(netaddr::Family family) override;
    void send(const netaddr::IpAddress& destination, int ttl, int timeoutMs, Done done) override;
    void cancelAll() override;
    bool mayProbeFast() const override;

private:
    TPing& component_;
    struct Out {
        std::uint64_t request; // the service's number
        netaddr::Family family;
    };
    std::vector<Out> out_; // requests of ours still out
};

// TCP connection attempts or UDP datagrams through the probe engine: no ICMP rights needed,
// routers' answers come through each probe's error queue. UDP probes count their port up by
// one each, from the one given, as a trace's do, so that every answer tells its probe apart.
class KindLiveProber : public LiveProber {
public:
    KindLiveProber(echo::ProbeKind kind, std::uint16_t port, int size);
    ~KindLiveProber() override;
    void open(netaddr::Family) override {}
    void send(const netaddr::IpAddress& destination, int ttl, int timeoutMs, Done done) override;
    void cancelAll() override;
    bool mayProbeFast() const override;

private:
    echo::ProbeKind kind_;
    std::uint16_t port_;
    int size_;
    std::uint32_t sent_ = 0;
    std::unique_ptr<echo::ProbeService> probes_;
};

// Whether this process may open raw sockets (root, or cap_net_raw in effect).
bool hasRawSocketRights();

// The figures of one hop, as running sums: constant memory however long the run.
struct LiveHopFigures {
    std::int64_t sent = 0;
    std::int64_t received = 0;
    double lastMs = 0, bestMs = 0, worstMs = 0;
    double meanMs = 0; // Welford's running mean and sum of squared deviations
    double m2 = 0;
    double jitterSumMs = 0; // |difference| between consecutive answers' round trips
    std::int64_t jitterCount = 0;

    void add(std::optional<double> rttMs);
    double lossPercent() const { return sent ? 100.0 * double(sent - received) / double(sent) : 0.0; }
    // Sample standard deviation (0 with fewer than two answers).
    double stdDevMs() const;
    double jitterMs() const { return jitterCount ? jitterSumMs / double(jitterCount) : 0.0; }
};

class LiveTraceRun : public EchoTargetRun {
public:
    // Columns of a live trace's row.
    enum : int {
        colHop = 1, colAddr = 2, colName = 3, colLoss = 4, colSentCount = 5, colReceived = 6, colLast = 7,
        colAverage = 8, colBest = 9, colWorst = 10, colStdDev = 11, colJitter = 12, columnCount = 13
    };
    static QStringList columnTitles();
    // The most hops a round probes, and how far beyond the last hop that answered it looks
    // while the target has not answered.
    static constexpr int MaxHops = 30;
    static constexpr int HopsBeyond = 5;
    // Per-round samples kept for the export (the oldest go first).
    static constexpr std::size_t KeptRounds = 1000;

    LiveTraceRun(RunSink& sink, const RunInputs& inputs, TPing& component, LiveProber& prober);
    ~LiveTraceRun() override;

    // The fields the start reads, checked before anything changes (throws platform::Exception
    // naming the field and its limits).
    void checkInputs() const;
    // Rounds to run, 0 for as many as the stop allows.
    void setRounds(int rounds) { rounds_ = rounds; }
    // Rounds this many ms apart instead of the field's interval (-1: the field's): for
    // benchmarks that run many thousands of rounds against a scripted prober.
    void setPace(int ms) { pace_ = ms; }
    // Takes the list and looks the target up; the rounds begin once it has resolved.
    void start();
    void lookupDone(std::uint16_t error);
    // "TRACE; Cancelled!", then the figures of every hop.
    void stop() override;
    bool succeeded() const override { return reached_; }

    struct Hop {
        int ttl = 0;
        RowId row = 0;
        netaddr::IpAddress address; // the latest that answered
        bool hasAddress = false;
        QString name;               // of the latest address; its text until a name arrives
        std::map<netaddr::IpAddress, std::int64_t> others; // further addresses and their answers (bounded)
        std::int64_t othersDropped = 0; // answers from addresses beyond the bound
        std::int64_t answersFromLatest = 0; // since it became the latest
        LiveHopFigures figures;
        int silentRounds = 0; // consecutive rounds without an answer
        bool reportedSilent = false;
    };
    struct RoundSamples {
        int round = 0;
        std::vector<std::optional<double>> rttMs; // by hop, from hop 1; none: lost
    };
    const std::vector<Hop>& hops() const { return hops_; }
    const std::deque<RoundSamples>& samples() const { return samples_; }
    int round() const { return round_; }
    int intervalMs() const { return intervalMs_; }
    // The hop the target answered at (0 while it has not).
    int destinationHop() const { return destinationHop_; }
    // A hop's cells as its row shows them.
    QStringList cells(const Hop& hop) const;
    // A hop's figures as one log line.
    QString reportLine(const Hop& hop) const;
    // The hops as a table, a line each after a line of titles, the columns aligned: what the
    // command line's report prints and a text export of the hops writes.
    QString reportTable() const;

    // The interval field as milliseconds; throws platform::Exception naming it and its limits.
    static int intervalField(const QString& field, bool mayProbeFast);

private:
    void startRound();
    void probeDone(int round, int ttl, const LiveProbeResult& result);
    void endRound();
    void scheduleNext();
    void updateRow(Hop& hop);
    void nameOf(Hop& hop);
    void shortenTo(int hops);
    void stopped() override;
    void afterEnd() override { writeReport(); }
    void writeReport();
    QString otherAddressesText(const Hop& hop) const;

    LiveProber& icmp_;
    std::unique_ptr<KindLiveProber> kindProber_; // TCP and UDP: made at each start
    LiveProber* prober_;                         // the one this run's probes go through
    QString kindText_;                           // "TCP port 80"; empty for ICMP
    std::unique_ptr<netaddr::AsyncResolver> names_;
    std::map<netaddr::IpAddress, QString> nameCache_; // bounded: the addresses of a route
    std::vector<std::uint64_t> nameLookups_;
    QTimer next_;
    QElapsedTimer roundClock_;
    netaddr::IpAddress destination_;
    std::vector<Hop> hops_; // hop i at index i - 1
    std::deque<RoundSamples> samples_;
    std::vector<std::optional<LiveProbeResult>> current_; // this round's results by hop
    int rounds_ = 0;
    int pace_ = -1;
    int round_ = 0;
    int outstanding_ = 0;
    int intervalMs_ = 1000;
    int timeoutMs_ = 5000;
    int destinationHop_ = 0;
    RowId nextRowId_ = 0;
    bool reached_ = false;
    bool reportWritten_ = false;
};

} // namespace commands
