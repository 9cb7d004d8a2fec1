#include "registry_store.h"

#include "errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringConverter>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <utility>

namespace platform {

namespace {

const char* const Schema = R"sql(
CREATE TABLE IF NOT EXISTS reg_keys(
    id INTEGER PRIMARY KEY,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    path_fold TEXT NOT NULL UNIQUE
);
CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(parent, name_fold);
CREATE TABLE IF NOT EXISTS reg_values(
    key_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL,
    PRIMARY KEY(key_id, name_fold)
) WITHOUT ROWID;
)sql";

constexpr qint64 RootId = 0;

QString fold(const QString& s)
{
    return s.toCaseFolded();
}

// Splits a key path into its names; nullopt for an empty name, a name over 255 characters or
// anything else the registry can't hold. A leading backslash is allowed (the path starts at
// the root either way); the empty path is the root itself.
std::optional<QStringList> splitPath(const QString& path)
{
    QString p = path;
    if (p.startsWith(QLatin1Char('\\')))
        p.remove(0, 1);
    if (p.isEmpty())
        return QStringList{};
    QStringList names = p.split(QLatin1Char('\\'));
    for (const QString& name : names)
        if (name.isEmpty() || registryTextLength(name) > MaxKeyNameLength)
            return std::nullopt;
    return names;
}

// Creates the missing folders of dir, each private to the user.
void makePrivateFolders(const QString& dir)
{
    QStringList missing;
    QString d = QDir::cleanPath(dir);
    while (!QFileInfo::exists(d)) {
        missing.prepend(d);
        const QString up = QFileInfo(d).path();
        if (up == d)
            break;
        d = up;
    }
    for (const QString& m : std::as_const(missing))
        if (::mkdir(QFile::encodeName(m).constData(), 0700) != 0 && errno != EEXIST)
            return; // the open that follows says what is wrong
}

// An empty file is an empty database to SQLite, which gives the files it keeps beside a
// database the database file's mode: made here first, all of them stay private.
void createPrivateFile(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

bool isBusy(int rc)
{
    return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED;
}

QString reason(int rc)
{
    return QString::fromUtf8(sqlite3_errstr(rc));
}

QString foldedPath(const QStringList& names)
{
    QStringList folded;
    folded.reserve(names.size());
    for (const QString& n : names)
        folded << fold(n);
    return folded.join(QLatin1Char('\\'));
}

} // namespace

int registryTextLength(const QString& text)
{
    int count = 0;
    for (auto it = text.cbegin(); it != text.cend(); ++it) {
        if (it->isHighSurrogate() && it + 1 != text.cend() && (it + 1)->isLowSurrogate())
            ++it;
        ++count;
    }
    return count;
}

bool isValidKeyName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('\\'))
        && registryTextLength(name) <= MaxKeyNameLength;
}

QString registryDataDir()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/ostravell-quillomat");
}

QString registryPath()
{
    const QString env = qEnvironmentVariable("QUILLOMAT_REGISTRY");
    if (!env.isEmpty())
        return env;
    return registryDataDir() + QStringLiteral("/registry.sqlite");
}

bool isDefaultRegistryPath(const QString& path)
{
    return path == registryDataDir() + QStringLiteral("/registry.sqlite");
}

QStringList registryPartsOpenToOthers(const QString& path)
{
    QStringList open;
    const auto check = [&open](const QString& part, const QString& label) {
        struct stat st{};
        if (::stat(QFile::encodeName(part).constData(), &st) == 0 && (st.st_mode & 077) != 0)
            open << QStringLiteral("%1 %2").arg(label).arg(uint(st.st_mode & 07777), 4, 8,
                                                           QLatin1Char('0'));
    };
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    check(folder, QStringLiteral("folder ") + QFileInfo(folder).fileName());
    for (const char* suffix : {"", "-wal", "-shm"})
        check(path + QLatin1String(suffix), info.fileName() + QLatin1String(suffix));
    return open;
}

QString decodeRegistryText(const QByteArray& data)
{
    const qsizetype zero = data.indexOf('\0');
    const QString text = QString::fromUtf8(zero < 0 ? data : data.left(zero));
    if (registryTextLength(text) > MaxValueTextLength)
        return {};
    return text;
}

// A prepared statement that finalizes itself.
class RegistryStore::Statement {
public:
    // Borrows the connection's prepared statement for sql (prepared on first use) and
    // resets it when done, so that each statement is parsed once per connection.
    Statement(RegistryStore& store, const char* sql)
    {
        auto it = store.statements_.find(sql);
        if (it != store.statements_.end()) {
            stmt_ = it->second;
            return;
        }
        if (sqlite3_prepare_v3(store.db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr)
            != SQLITE_OK) {
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            return;
        }
        store.statements_.emplace(sql, stmt_);
    }
    ~Statement()
    {
        if (stmt_) {
            sqlite3_reset(stmt_);
            sqlite3_clear_bindings(stmt_);
        }
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return stmt_ != nullptr; }

    Statement& bind(int i, const QString& s)
    {
        const QByteArray utf8 = s.toUtf8();
        ok_ = ok_ && stmt_
            && sqlite3_bind_text(stmt_, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT)
                == SQLITE_OK;
        return *this;
    }
    Statement& bind(int i, qint64 v)
    {
        ok_ = ok_ && stmt_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
        return *this;
    }
    Statement& bindBlob(int i, const QByteArray& b)
    {
        // An empty value is still a value: bind a zero-length blob, never NULL.
        ok_ = ok_ && stmt_
            && sqlite3_bind_blob(stmt_, i, b.constData() ? b.constData() : "", int(b.size()),
                                 SQLITE_TRANSIENT)
                == SQLITE_OK;
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return (ok_ && stmt_) ? sqlite3_step(stmt_) : SQLITE_ERROR; }
    qint64 int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    QString text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return QString::fromUtf8(p, sqlite3_column_bytes(stmt_, col));
    }
    QByteArray blob(int col) const
    {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt_, col));
        return QByteArray(p, sqlite3_column_bytes(stmt_, col));
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = true;
};

// Every public operation runs as one of these: the outermost sets the deadline by which all
// the waits for other copies' locks inside it end.
class RegistryStore::Operation {
public:
    explicit Operation(RegistryStore& store)
        : store_(store)
    {
        if (store_.operationDepth_++ == 0)
            store_.deadline_ = std::chrono::steady_clock::now()
                + std::chrono::milliseconds(std::max(0, store_.busyTimeout_));
    }
    ~Operation() { --store_.operationDepth_; }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    RegistryStore& store_;
};

RegistryStore::RegistryStore(QString path)
    : path_(std::move(path))
{
}

int RegistryStore::onBusy(void* self, int attempts)
{
    auto* store = static_cast<RegistryStore*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (store->operationDepth_ == 0 || now >= store->deadline_ || (store->giveUp_ && *store->giveUp_))
        return 0;
    // Short waits first: another copy's write is usually over within milliseconds.
    static constexpr int StepsMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    const int step = attempts >= 0 && attempts < int(std::size(StepsMs)) ? StepsMs[attempts] : 100;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(store->deadline_ - now).count();
    sqlite3_sleep(int(std::clamp<long long>(left, 1, step)));
    return 1;
}

RegistryStore::~RegistryStore()
{
    for (auto& [sql, stmt] : statements_)
        sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
}

void RegistryStore::setBusyTimeout(int milliseconds)
{
    busyTimeout_ = milliseconds;
}

bool RegistryStore::open()
{
    if (db_)
        return true;
    if (path_.isEmpty()) {
        problem_ = QStringLiteral("can't be opened (no file is named)");
        return false;
    }
    const Operation op(*this);
    const QFileInfo info(path_);
    if (info.isDir()) {
        problem_ = QStringLiteral("can't be opened (it is a folder)");
        return false;
    }
    makePrivateFolders(info.absolutePath());
    if (!info.exists())
        createPrivateFile(path_);
    return openDatabase();
}

bool RegistryStore::openDatabase()
{
    sqlite3* raw = nullptr;
    const QByteArray file = QFile::encodeName(path_);
    int rc = sqlite3_open_v2(file.constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             nullptr);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close_v2);
    const auto cantOpen = [this](const QString& why) {
        problem_ = QStringLiteral("can't be opened (%1)").arg(why);
        return false;
    };
    if (rc != SQLITE_OK)
        return cantOpen(reason(rc));
    sqlite3_extended_result_codes(db.get(), 1);
    sqlite3_busy_handler(db.get(), &RegistryStore::onBusy, this);
    // A file this process can't write counts as a key that can't be opened, for reads too:
    // a store in write-ahead-log mode can't even be read reliably without write access.
    if (sqlite3_db_readonly(db.get(), "main") != 0)
        return cantOpen(QStringLiteral("it is read-only"));

    // WAL lets readers go on while another copy writes. Switching a new store to it takes
    // the file's write lock, and SQLite answers "busy" at once, without waiting, while another
    // copy holds that lock (two copies opening a new store together): so the switch is
    // tried again until the busy time-out has passed.
    for (int attempt = 0;; ++attempt) {
        sqlite3_stmt* st = nullptr;
        rc = sqlite3_prepare_v2(db.get(), "PRAGMA journal_mode=WAL", -1, &st, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_step(st);
            rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
        }
        sqlite3_finalize(st);
        if (rc == SQLITE_OK)
            break;
        if (!isBusy(rc) || !onBusy(this, attempt))
            return cantOpen(reason(rc));
    }
    // NORMAL sync is safe with WAL.
    sqlite3_exec(db.get(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // What is deleted or replaced (a host's protected password) is overwritten, not left in
    // the file's free space.
    sqlite3_exec(db.get(), "PRAGMA secure_delete=ON", nullptr, nullptr, nullptr);

    // Reading the schema takes no lock another copy's write holds; only a store without one
    // is written here.
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db.get(),
                            "SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                            "AND name IN ('reg_keys', 'reg_values')",
                            -1, &st, nullptr);
    int tables = 0;
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        tables = sqlite3_column_int(st, 0);
        rc = SQLITE_OK;
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_OK)
        return cantOpen(reason(rc));
    if (tables != 2) {
        rc = sqlite3_exec(db.get(), "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK) {
            rc = sqlite3_exec(db.get(), Schema, nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK)
                rc = sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK && !sqlite3_get_autocommit(db.get()))
                sqlite3_exec(db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
        }
        if (rc != SQLITE_OK)
            return cantOpen(reason(rc));
    }
    db_ = db.release();
    problem_.clear();
    return true;
}

bool RegistryStore::writable()
{
    return open();
}

bool RegistryStore::failWrite(int rc)
{
    problem_ = QStringLiteral("can't be written (%1)").arg(reason(rc));
    return false;
}

bool RegistryStore::begin()
{
    if (inTransaction_) {
        // SQLite may have rolled the whole transaction back on its own (a full disk): then
        // nothing more may be written as if it were still part of it.
        if (!transactionFailed_ && sqlite3_get_autocommit(db_)) {
            transactionFailed_ = true;
            problem_ = QStringLiteral("can't be written (the transaction was rolled back)");
        }
        return !transactionFailed_;
    }
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    return rc == SQLITE_OK || failWrite(rc);
}

bool RegistryStore::commit()
{
    if (inTransaction_)
        return !transactionFailed_; // the caller's Transaction commits
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return true;
    failWrite(rc);
    rollback();
    return false;
}

void RegistryStore::rollback()
{
    if (inTransaction_) {
        transactionFailed_ = true; // the caller's Transaction rolls back
        return;
    }
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

RegistryStore::Transaction::Transaction(RegistryStore& store)
    : store_(store)
{
    if (store_.operationDepth_++ == 0)
        store_.deadline_ = std::chrono::steady_clock::now()
            + std::chrono::milliseconds(std::max(0, store_.busyTimeout_));
    begun_ = !store_.inTransaction_ && store_.open() && store_.begin();
    if (begun_) {
        store_.inTransaction_ = true;
        store_.transactionFailed_ = false;
    }
}

RegistryStore::Transaction::~Transaction()
{
    if (begun_ && !done_) {
        store_.inTransaction_ = false;
        store_.rollback();
    }
    --store_.operationDepth_;
}

bool RegistryStore::Transaction::commit()
{
    if (!begun_ || done_)
        return false;
    done_ = true;
    const bool failed = !store_.begin(); // notices a transaction SQLite dropped on its own
    store_.inTransaction_ = false;
    if (failed) {
        store_.rollback();
        return false;
    }
    return store_.commit();
}

std::optional<qint64> RegistryStore::findKey(const QString& foldedPath)
{
    if (foldedPath.isEmpty())
        return RootId;
    Statement st(*this, "SELECT id FROM reg_keys WHERE path_fold = ?1");
    st.bind(1, foldedPath);
    if (st.step() == SQLITE_ROW)
        return st.int64(0);
    return std::nullopt;
}

bool RegistryStore::keyExists(const QString& path)
{
    const Operation op(*this);
    const auto names = splitPath(path);
    return names && open() && findKey(foldedPath(*names)).has_value();
}

bool RegistryStore::createKey(const QString& path)
{
    const Operation op(*this);
    const auto names = splitPath(path);
    if (!names || !open())
        return false;
    // A key that exists is found without the write lock, which another copy may hold.
    if (!inTransaction_ && findKey(foldedPath(*names)))
        return true;
    if (!begin())
        return false;
    qint64 parent = RootId;
    QStringList walked;
    for (const QString& name : *names) {
        walked << name;
        const QString folded = foldedPath(walked);
        if (auto id = findKey(folded)) {
            parent = *id;
            continue;
        }
        Statement st(*this, "INSERT INTO reg_keys(parent, name, name_fold, path_fold) "
                          "VALUES(?1, ?2, ?3, ?4)");
        st.bind(1, parent).bind(2, name).bind(3, fold(name)).bind(4, folded);
        if (const int rc = st.step(); rc != SQLITE_DONE) {
            failWrite(rc);
            rollback();
            return false;
        }
        parent = sqlite3_last_insert_rowid(db_);
    }
    return commit();
}

bool RegistryStore::deleteKey(const QString& path)
{
    const Operation op(*this);
    const auto names = splitPath(path);
    if (!names || names->isEmpty() || !open() || !begin())
        return false;
    const QString folded = foldedPath(*names);
    if (!findKey(folded)) {
        rollback();
        return false;
    }
    // Everything beneath lies in the range of paths that start with "<path>\"; "]" is the
    // character after the backslash.
    const QString below = folded + QLatin1Char('\\');
    const QString after = folded + QLatin1Char(']');
    Statement values(*this, "DELETE FROM reg_values WHERE key_id IN (SELECT id FROM reg_keys "
                          "WHERE path_fold = ?1 OR (path_fold >= ?2 AND path_fold < ?3))");
    values.bind(1, folded).bind(2, below).bind(3, after);
    Statement keys(*this, "DELETE FROM reg_keys "
                        "WHERE path_fold = ?1 OR (path_fold >= ?2 AND path_fold < ?3)");
    keys.bind(1, folded).bind(2, below).bind(3, after);
    int rc = values.step();
    if (rc == SQLITE_DONE)
        rc = keys.step();
    if (rc != SQLITE_DONE) {
        failWrite(rc);
        rollback();
        return false;
    }
    return commit();
}

std::optional<QStringList> RegistryStore::subKeys(const QString& path)
{
    const Operation op(*this);
    const auto names = splitPath(path);
    if (!names || !open())
        return std::nullopt;
    const auto id = findKey(foldedPath(*names));
    if (!id)
        return std::nullopt;
    Statement st(*this, "SELECT name FROM reg_keys WHERE parent = ?1 ORDER BY name_fold, name");
    st.bind(1, *id);
    QStringList result;
    int rc;
    while ((rc = st.step()) == SQLITE_ROW)
        result << st.text(0);
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return result;
}

bool RegistryStore::setValue(const QString& keyPath, const QString& name, RegType type,
                             const QByteArray& data)
{
    const Operation op(*this);
    const auto names = splitPath(keyPath);
    if (!names || !open() || !begin())
        return false;
    const auto id = findKey(foldedPath(*names));
    if (!id) {
        rollback();
        return false;
    }
    Statement st(*this, "INSERT INTO reg_values(key_id, name, name_fold, type, data) "
                      "VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(key_id, name_fold) "
                      "DO UPDATE SET type = excluded.type, data = excluded.data");
    st.bind(1, *id).bind(2, name).bind(3, fold(name)).bind(4, qint64(type)).bindBlob(5, data);
    if (const int rc = st.step(); rc != SQLITE_DONE) {
        failWrite(rc);
        rollback();
        return false;
    }
    return commit();
}

std::optional<RegValue> RegistryStore::value(const QString& keyPath, const QString& name)
{
    const Operation op(*this);
    const auto names = splitPath(keyPath);
    if (!names || !open())
        return std::nullopt;
    Statement st(*this, "SELECT v.type, v.data FROM reg_values v JOIN reg_keys k "
                      "ON k.id = v.key_id WHERE k.path_fold = ?1 AND v.name_fold = ?2");
    st.bind(1, foldedPath(*names)).bind(2, fold(name));
    if (st.step() != SQLITE_ROW)
        return std::nullopt;
    RegValue v;
    v.type = static_cast<RegType>(st.int64(0));
    v.data = st.blob(1);
    return v;
}

bool RegistryStore::deleteValue(const QString& keyPath, const QString& name)
{
    const Operation op(*this);
    const auto names = splitPath(keyPath);
    if (!names || !open() || !begin())
        return false;
    const auto id = findKey(foldedPath(*names));
    Statement st(*this, "DELETE FROM reg_values WHERE key_id = ?1 AND name_fold = ?2");
    st.bind(1, id.value_or(-1)).bind(2, fold(name));
    if (!id || st.step() != SQLITE_DONE || sqlite3_changes(db_) == 0) {
        rollback();
        return false;
    }
    return commit();
}

RegistryStore::ReadBatch::ReadBatch(RegistryStore& store)
    : store_(store)
{
    open_ = store_.open()
        && sqlite3_exec(store_.db_, "BEGIN DEFERRED", nullptr, nullptr, nullptr) == SQLITE_OK;
}

RegistryStore::ReadBatch::~ReadBatch()
{
    if (open_ && !sqlite3_get_autocommit(store_.db_))
        sqlite3_exec(store_.db_, "COMMIT", nullptr, nullptr, nullptr);
}

// ---- TRegistry ------------------------------------------------------------------------

TRegistry::TRegistry(QString storePath)
    : store_(std::move(storePath))
{
}

bool TRegistry::OpenKey(const QString& key, bool canCreate)
{
    CloseKey();
    // Keys are opened with full access, so a store that can't be written opens nothing.
    if (!store_.writable())
        return false;
    const bool ok = canCreate ? store_.createKey(key) : store_.keyExists(key);
    if (ok) {
        current_ = key;
        open_ = true;
    }
    return ok;
}

void TRegistry::CloseKey()
{
    current_.clear();
    open_ = false;
}

QStringList TRegistry::GetKeyNames()
{
    if (!open_)
        return {};
    return store_.subKeys(current_).value_or(QStringList{});
}

void TRegistry::CreateKey(const QString& name)
{
    const QString path = current_.isEmpty() ? name : current_ + QLatin1Char('\\') + name;
    if (!open_ || name.isEmpty() || !store_.createKey(path))
        throw Exception("Failed to create key " + name.toStdString());
}

bool TRegistry::DeleteKey(const QString& name)
{
    if (!open_ || name.isEmpty())
        return false;
    return store_.deleteKey(current_.isEmpty() ? name : current_ + QLatin1Char('\\') + name);
}

// ---- TRegistry1632 --------------------------------------------------------------------

TRegistry1632::TRegistry1632(QString storePath)
    : store_(std::move(storePath))
{
}

bool TRegistry1632::WriteString(const QString& keyPath, const QString& name,
                                const QString& text)
{
    return store_.setValue(keyPath, name, RegType::Sz, text.toUtf8());
}

bool TRegistry1632::WriteBinary(const QString& keyPath, const QString& name,
                                const QByteArray& data)
{
    return store_.setValue(keyPath, name, RegType::Binary, data);
}

QString TRegistry1632::ReadString(const QString& keyPath, const QString& name)
{
    const auto v = store_.value(keyPath, name);
    if (!v || v->type != RegType::Sz)
        return {};
    return decodeRegistryText(v->data);
}

std::optional<RegValue> TRegistry1632::ReadValue(const QString& keyPath, const QString& name)
{
    return store_.value(keyPath, name);
}

} // namespace platform
