#include "history/scan_history.h"

#include "platform/serial_worker.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

#include <stdexcept>

namespace history {

namespace {
// A statement, finalized however its scope is left.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK)
            st_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(st_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return st_ != nullptr; }
    sqlite3_stmt* get() const { return st_; }

private:
    sqlite3_stmt* st_ = nullptr;
};

constexpr std::int64_t HourMs = 3600 * 1000;
constexpr std::int64_t DayMs = 24 * HourMs;
} // namespace

QString HistoryPathBeside(const QString& storePath)
{
    return QFileInfo(storePath).dir().filePath(QStringLiteral("scan-history.sqlite"));
}

HistoryDb::HistoryDb(const QString& path) : path_(path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray file = QFile::encodeName(path);
    if (sqlite3_open_v2(file.constData(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw std::runtime_error(path.toStdString() + ": " + why);
    }
    try {
        sqlite3_busy_timeout(db_, 2000);
        // Samples keyed by time first, so that a pass is appended at the end of the tree (its
        // pages fill up) and pruning takes the oldest pages whole; a host's samples of a span
        // are read by a scan of that span. No rowid: the key is the row.
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        // Written at the end of the tree and read a host's span at a time: a small page cache
        // does, where the default 2 MiB only sat in a long scan's memory.
        exec("PRAGMA cache_size=-512");
        exec("CREATE TABLE IF NOT EXISTS hosts(id INTEGER PRIMARY KEY, address TEXT NOT NULL UNIQUE)");
        exec("CREATE TABLE IF NOT EXISTS samples(t INTEGER NOT NULL, host INTEGER NOT NULL, rtt INTEGER,"
             " PRIMARY KEY(t, host)) WITHOUT ROWID");
    } catch (...) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
        throw;
    }
}

HistoryDb::~HistoryDb()
{
    sqlite3_close_v2(db_);
}

void HistoryDb::fail(const char* what)
{
    throw std::runtime_error(path_.toStdString() + ": " + what + ": " + sqlite3_errmsg(db_));
}

void HistoryDb::exec(const char* sql)
{
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string why = error ? error : sqlite3_errmsg(db_);
        sqlite3_free(error);
        throw std::runtime_error(path_.toStdString() + ": " + why);
    }
}

std::int64_t HistoryDb::hostId(const QString& address)
{
    const std::string key = address.toStdString();
    if (const auto it = hostIds_.find(key); it != hostIds_.end())
        return it->second;
    Statement insert(db_, "INSERT OR IGNORE INTO hosts(address) VALUES(?1)");
    Statement select(db_, "SELECT id FROM hosts WHERE address = ?1");
    if (!insert || !select)
        fail("can't prepare");
    sqlite3_bind_text(insert.get(), 1, key.data(), int(key.size()), SQLITE_STATIC);
    if (sqlite3_step(insert.get()) != SQLITE_DONE)
        fail("can't add a host");
    sqlite3_bind_text(select.get(), 1, key.data(), int(key.size()), SQLITE_STATIC);
    if (sqlite3_step(select.get()) != SQLITE_ROW)
        fail("can't find a host");
    const std::int64_t id = sqlite3_column_int64(select.get(), 0);
    hostIds_.emplace(key, id);
    return id;
}

void HistoryDb::append(std::span<const PassRecord> passes)
{
    exec("BEGIN IMMEDIATE");
    try {
        Statement insert(db_, "INSERT OR REPLACE INTO samples(t, host, rtt) VALUES(?1, ?2, ?3)");
        if (!insert)
            fail("can't prepare");
        for (const PassRecord& pass : passes) {
            for (const PassSample& s : pass.samples) {
                sqlite3_reset(insert.get());
                sqlite3_bind_int64(insert.get(), 1, pass.timeMs);
                sqlite3_bind_int64(insert.get(), 2, hostId(s.address));
                // No answer: no round trip.
                if (s.answered)
                    sqlite3_bind_int64(insert.get(), 3, std::max<std::int64_t>(0, s.rttUs));
                else
                    sqlite3_bind_null(insert.get(), 3);
                if (sqlite3_step(insert.get()) != SQLITE_DONE)
                    fail("can't write a sample");
            }
        }
        exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        hostIds_.clear(); // ids added in the transaction are gone
        throw;
    }
}

std::int64_t HistoryDb::prune(std::int64_t olderThanMs)
{
    Statement del(db_, "DELETE FROM samples WHERE t < ?1");
    if (!del)
        fail("can't prepare");
    sqlite3_bind_int64(del.get(), 1, olderThanMs);
    if (sqlite3_step(del.get()) != SQLITE_DONE)
        fail("can't prune");
    return sqlite3_changes64(db_);
}

std::vector<Sample> HistoryDb::read(const QString& address, std::int64_t fromMs, std::int64_t toMs)
{
    std::vector<Sample> out;
    Statement select(db_, "SELECT s.t, s.rtt FROM samples s JOIN hosts h ON h.id = s.host"
                          " WHERE h.address = ?1 AND s.t BETWEEN ?2 AND ?3 ORDER BY s.t");
    if (!select)
        fail("can't prepare");
    const std::string key = address.toStdString();
    sqlite3_bind_text(select.get(), 1, key.data(), int(key.size()), SQLITE_STATIC);
    sqlite3_bind_int64(select.get(), 2, fromMs);
    sqlite3_bind_int64(select.get(), 3, toMs);
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        Sample s;
        s.timeMs = sqlite3_column_int64(select.get(), 0);
        s.answered = sqlite3_column_type(select.get(), 1) != SQLITE_NULL;
        s.rttUs = s.answered ? sqlite3_column_int64(select.get(), 1) : 0;
        out.push_back(s);
    }
    if (rc != SQLITE_DONE)
        fail("can't read");
    return out;
}

std::int64_t HistoryDb::sampleCount()
{
    Statement count(db_, "SELECT count(*) FROM samples");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW)
        fail("can't count");
    return sqlite3_column_int64(count.get(), 0);
}

ScanHistory::ScanHistory(QString path, QObject* parent)
    : QObject(parent), path_(std::move(path)), worker_(std::make_unique<platform::TSerialWorker>(this))
{
}

ScanHistory::~ScanHistory()
{
    worker_.reset(); // writes without a requester are finished first
}

void ScanHistory::setKeepDays(int days)
{
    keepDays_ = std::max(1, days);
}

int ScanHistory::pending() const
{
    return worker_->pending();
}

HistoryDb* ScanHistory::db()
{
    if (!db_ && !failed_)
        db_ = std::make_unique<HistoryDb>(path_); // throws: the caller says why
    return db_.get();
}

void ScanHistory::record(PassRecord pass)
{
    {
        const std::lock_guard lock(queueMutex_);
        queue_.push_back(std::move(pass));
        if (flushAsked_)
            return; // the flush asked already takes this one too
        flushAsked_ = true;
    }
    // No requester: finished even while this object goes.
    worker_->post(nullptr, [this]() -> platform::TSerialWorker::Answer {
        QString failure;
        try {
            flush();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure.isEmpty())
            return {};
        return [this, failure] {
            emit logLine(QStringLiteral("SCANNER; The history can't be written (%1); the scan goes on without it")
                             .arg(failure));
        };
    });
}

void ScanHistory::flush()
{
    std::vector<PassRecord> batch;
    {
        const std::lock_guard lock(queueMutex_);
        batch.swap(queue_);
        flushAsked_ = false;
    }
    if (failed_ || batch.empty())
        return;
    try {
        HistoryDb* store = db();
        store->append(batch);
        const std::int64_t now = clock_().toMSecsSinceEpoch();
        if (now - prunedAtMs_ >= HourMs) {
            prunedAtMs_ = now;
            store->prune(now - std::int64_t(keepDays_.load()) * DayMs);
        }
    } catch (...) {
        failed_ = true; // said once; later passes are dropped
        db_.reset();
        throw;
    }
}

void ScanHistory::read(QObject* requester, const QString& address, const QDateTime& from, const QDateTime& to,
                       std::function<void(std::vector<Sample>)> answer)
{
    const std::int64_t fromMs = from.toMSecsSinceEpoch(), toMs = to.toMSecsSinceEpoch();
    worker_->post(requester, [this, address, fromMs, toMs, answer = std::move(answer)]() -> platform::TSerialWorker::Answer {
        auto samples = std::make_shared<std::vector<Sample>>();
        QString failure;
        try {
            // Whatever is still queued goes in first, so that a read sees every pass before it.
            flush();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        try {
            if (HistoryDb* store = db())
                *samples = store->read(address, fromMs, toMs);
        } catch (const std::exception&) {
            // A history that can't be read shows nothing.
        }
        return [this, answer, samples, failure] {
            if (!failure.isEmpty())
                emit logLine(QStringLiteral("SCANNER; The history can't be written (%1); the scan goes on without it")
                                 .arg(failure));
            answer(std::move(*samples));
        };
    });
}

} // namespace history
