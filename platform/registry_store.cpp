#include "registry_store.h"

#include "errors.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringConverter>

#include <sqlite3.h>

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

RegistryStore::RegistryStore(QString path)
    : path_(std::move(path))
{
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
    if (db_)
        sqlite3_busy_timeout(db_, busyTimeout_);
}

bool RegistryStore::open()
{
    if (db_)
        return true;
    if (path_.isEmpty())
        return false;
    const QFileInfo info(path_);
    QDir().mkpath(info.absolutePath());

    sqlite3* db = nullptr;
    const QByteArray file = QFile::encodeName(path_);
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr)
        != SQLITE_OK) {
        sqlite3_close_v2(db);
        return false;
    }
    sqlite3_busy_timeout(db, busyTimeout_);
    sqlite3_extended_result_codes(db, 1);
    // A file this process can't write counts as a key that can't be opened, for reads too:
    // a store in write-ahead-log mode can't even be read reliably without write access.
    bool ok = sqlite3_db_readonly(db, "main") == 0;
    // WAL lets readers go on while another copy writes; NORMAL sync is safe with WAL.
    ok = ok
        && sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr,
                        nullptr, nullptr)
            == SQLITE_OK
        && sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (ok) {
        ok = sqlite3_exec(db, Schema, nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = sqlite3_exec(db, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK
            && ok;
    }
    if (!ok) {
        sqlite3_close_v2(db);
        return false;
    }
    db_ = db;
    return true;
}

bool RegistryStore::writable()
{
    return open();
}

bool RegistryStore::begin()
{
    return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool RegistryStore::commit()
{
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    rollback();
    return false;
}

void RegistryStore::rollback()
{
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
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
    const auto names = splitPath(path);
    return names && open() && findKey(foldedPath(*names)).has_value();
}

bool RegistryStore::createKey(const QString& path)
{
    const auto names = splitPath(path);
    if (!names || !open() || !begin())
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
        if (st.step() != SQLITE_DONE) {
            rollback();
            return false;
        }
        parent = sqlite3_last_insert_rowid(db_);
    }
    return commit();
}

bool RegistryStore::deleteKey(const QString& path)
{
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
    if (values.step() != SQLITE_DONE || keys.step() != SQLITE_DONE) {
        rollback();
        return false;
    }
    return commit();
}

std::optional<QStringList> RegistryStore::subKeys(const QString& path)
{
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
    if (st.step() != SQLITE_DONE) {
        rollback();
        return false;
    }
    return commit();
}

std::optional<RegValue> RegistryStore::value(const QString& keyPath, const QString& name)
{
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
