#pragma once
// The scanner's history: every pass's result for every host (when, which address, answered or
// not, round trip), in an SQLite database of its own beside the host book's store, kept for a
// number of days. HistoryDb is the blocking store; ScanHistory writes to it off the caller's
// thread, a batch of passes per transaction, and reads from it there too.
#include "history/pass_record.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

struct sqlite3;

namespace platform {
class TSerialWorker;
}

namespace history {

// One stored sample of a host, as read back.
struct Sample {
    std::int64_t timeMs = 0;
    bool answered = false;
    std::int64_t rttUs = 0;
};

// The file beside the store at storePath (the host book's): "scan-history.sqlite".
QString HistoryPathBeside(const QString& storePath);

// The database, opened (and made) at path; one thread at a time. Every failure throws
// std::runtime_error naming the file and SQLite's reason.
class HistoryDb {
public:
    explicit HistoryDb(const QString& path);
    ~HistoryDb();
    HistoryDb(const HistoryDb&) = delete;
    HistoryDb& operator=(const HistoryDb&) = delete;

    // The passes, in one transaction: all are stored or none.
    void append(std::span<const PassRecord> passes);
    // Removes the samples older than the time; returns how many.
    std::int64_t prune(std::int64_t olderThanMs);
    // A host's samples from fromMs to toMs (both included), oldest first.
    std::vector<Sample> read(const QString& address, std::int64_t fromMs, std::int64_t toMs);
    std::int64_t sampleCount();
    const QString& path() const { return path_; }

private:
    void exec(const char* sql);
    [[noreturn]] void fail(const char* what);
    std::int64_t hostId(const QString& address);

    QString path_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::int64_t> hostIds_;
};

// The writer and reader of the history beside the window (or any thread with an event loop).
class ScanHistory : public QObject {
    Q_OBJECT
public:
    // The database is opened on first use, on the worker.
    explicit ScanHistory(QString path, QObject* parent = nullptr);
    // Writes still queued are finished first (nothing recorded is lost at exit).
    ~ScanHistory() override;

    const QString& path() const { return path_; }
    // Samples older than this many days are pruned (at the first write, then hourly). At least 1.
    void setKeepDays(int days);
    int keepDays() const { return keepDays_.load(); }
    // A pass's results, queued; the worker writes every pass queued by then in one go.
    void record(PassRecord pass);
    // A host's samples of a time span, read on the worker; answer runs on this thread while
    // requester exists. A database that can't be read answers with none.
    void read(QObject* requester, const QString& address, const QDateTime& from, const QDateTime& to,
              std::function<void(std::vector<Sample>)> answer);
    // Writes and reads asked and not yet done.
    int pending() const;
    // The clock pruning goes by (tests move it).
    void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

signals:
    // Said once: the history could not be written (the reason); the scan goes on without it.
    void logLine(const QString& line);

private:
    void flush(); // on the worker
    HistoryDb* db(); // on the worker; nullptr when it could not be opened

    QString path_;
    std::atomic<int> keepDays_{7};
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTimeUtc(); };
    std::mutex queueMutex_;
    std::vector<PassRecord> queue_;
    bool flushAsked_ = false;
    // On the worker only.
    std::unique_ptr<HistoryDb> db_;
    bool failed_ = false;
    std::int64_t prunedAtMs_ = 0;
    std::unique_ptr<platform::TSerialWorker> worker_; // last: joined before the rest goes
};

} // namespace history
