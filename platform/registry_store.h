#pragma once
// The machine-wide registry as a SQLite file, and the two registry components the host book
// uses on top of it.
//
// Keys form a tree addressed by backslash paths below the root ("SOFTWARE\Vendor\..."); key
// and value names compare without regard to letter case and keep the case they were created
// with; values carry a type and bytes. Every write is one transaction (or part of a
// Transaction the caller holds), and the file is shared safely by several running copies: a
// write-ahead log, so that reading never waits for another copy's write, and a busy time-out
// that bounds how long one operation waits for other copies' locks. A file that can't be
// opened or written (missing folder rights, read-only, not a database, corrupt, a full disk)
// is a store whose keys can't be opened: operations fail, reads give nothing, problem() says
// why, and the file is never touched.
//
// File: $QUILLOMAT_REGISTRY when set, otherwise registry.sqlite in
// $XDG_DATA_HOME/ostravell-quillomat/ (~/.local/share/... by default), created on first use:
// the folders it creates are private to the user (0700), and so are the file and the files
// the database keeps beside it (0600).
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace platform {

// Registry value types, numbered as the registry numbers them.
enum class RegType : int { Sz = 1, Binary = 3 };

struct RegValue {
    RegType type = RegType::Sz;
    QByteArray data;
};

// Longest key name the registry holds.
inline constexpr int MaxKeyNameLength = 255;
// Longest text that a value read gives back; longer values read as empty text.
inline constexpr int MaxValueTextLength = 254;

// Length of a text as the store counts it: in characters (code points).
int registryTextLength(const QString& text);
// Whether name can be one key name: not empty, no "\", at most 255 characters.
bool isValidKeyName(const QString& name);

// The directory of the default store and key file: $XDG_DATA_HOME/ostravell-quillomat.
QString registryDataDir();
// $QUILLOMAT_REGISTRY, else registry.sqlite in registryDataDir().
QString registryPath();
// Whether path is the store of the default place (registry.sqlite in registryDataDir()).
bool isDefaultRegistryPath(const QString& path);

// The parts of the store at path that other users may read or enter, each as its name and
// mode ("registry.sqlite 0644"): its folder, the file and the database's own files beside
// it. Empty when every part that exists is private.
QStringList registryPartsOpenToOthers(const QString& path);

// One connection to a store file. Opened lazily and retried on each use while the file can't
// be opened, so a store that appears later is picked up. Main-thread (or one-thread) object.
class RegistryStore {
public:
    explicit RegistryStore(QString path = registryPath());
    ~RegistryStore();
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    const QString& path() const { return path_; }
    // Whether the file is open and can be written.
    bool writable();
    // Why the last operation that failed did: "can't be opened (file is not a database)",
    // "can't be written (database or disk is full)" and the like, to follow the file's name.
    const QString& problem() const { return problem_; }

    // How long one operation (or one Transaction) waits in all for other copies' locks
    // before it gives up; 5000 ms unless set.
    void setBusyTimeout(int milliseconds);
    int busyTimeout() const { return busyTimeout_; }
    // While *flag is true (its owner is closing), waits for other copies' locks end at once:
    // the operation fails as past the busy time-out, and its transaction is rolled back.
    void setGiveUpFlag(const std::atomic<bool>* flag) { giveUp_ = flag; }

    bool keyExists(const QString& path);
    // Creates the key and every missing key above it; true when the key exists afterwards.
    bool createKey(const QString& path);
    // Deletes the key with every key and value beneath it; false when it didn't exist or
    // the store can't be written.
    bool deleteKey(const QString& path);
    // Names of the direct subkeys in ascending case-insensitive order; nullopt when the key
    // doesn't exist or the store can't be read.
    std::optional<QStringList> subKeys(const QString& path);

    // Sets a value of an existing key (none is created); a value of the same name in any
    // letter case is replaced and keeps its first name.
    bool setValue(const QString& keyPath, const QString& name, RegType type,
                  const QByteArray& data);
    std::optional<RegValue> value(const QString& keyPath, const QString& name);
    bool deleteValue(const QString& keyPath, const QString& name);

    // Makes the writes of this connection made while it lives one transaction: they all
    // count or none does. The first failing write fails every later one; commit() says
    // whether the whole took. Not committed, everything is rolled back.
    class Transaction {
    public:
        explicit Transaction(RegistryStore& store);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;

        // Whether the transaction could be started (the store is open and writable and its
        // lock was had within the busy time-out).
        bool begun() const { return begun_; }
        bool commit();

    private:
        RegistryStore& store_;
        bool begun_ = false;
        bool done_ = false;
    };

    // Reads made while one of these lives see one snapshot of the store and skip the
    // per-read locking (many reads in a row are much cheaper). No write may be made on this
    // connection meanwhile: it would fail.
    class ReadBatch {
    public:
        explicit ReadBatch(RegistryStore& store);
        ~ReadBatch();
        ReadBatch(const ReadBatch&) = delete;
        ReadBatch& operator=(const ReadBatch&) = delete;

    private:
        RegistryStore& store_;
        bool open_ = false;
    };

private:
    class Statement;
    class Operation;
    static int onBusy(void* self, int attempts);
    bool open();
    bool openDatabase();
    std::optional<qint64> findKey(const QString& foldedPath);
    bool begin();
    bool commit();
    void rollback();
    bool failWrite(int rc);

    QString path_;
    sqlite3* db_ = nullptr;
    std::unordered_map<const char*, sqlite3_stmt*> statements_; // by the text's address
    int busyTimeout_ = 5000;
    const std::atomic<bool>* giveUp_ = nullptr;
    // The outermost operation running sets the moment by which all its waits for locks end.
    int operationDepth_ = 0;
    std::chrono::steady_clock::time_point deadline_{};
    // A caller's Transaction is open: single writes join it instead of committing alone.
    bool inTransaction_ = false;
    bool transactionFailed_ = false;
    QString problem_;
};

// The registry class of the host book: a root (here always the machine-wide one), one open
// key, its subkeys. Mirrors the operations the host book relies on.
class TRegistry {
public:
    explicit TRegistry(QString storePath = registryPath());

    // Opens the key by its path below the root. With canCreate the key and all keys above it
    // are created when missing; without it only an existing key opens. Raises nothing.
    bool OpenKey(const QString& key, bool canCreate);
    void CloseKey();
    bool HasCurrentKey() const { return open_; }
    const QString& CurrentPath() const { return current_; }

    // Names of the open key's direct subkeys (empty when none is open).
    QStringList GetKeyNames();
    // Creates (or opens) the subkey name of the open key; raises platform::Exception
    // "Failed to create key %s" when that can't be done.
    void CreateKey(const QString& name);
    // Deletes the subkey name with everything beneath it; raises nothing.
    bool DeleteKey(const QString& name);

    RegistryStore& store() { return store_; }

private:
    RegistryStore store_;
    QString current_;
    bool open_ = false;
};

// The reader and writer of single values by full key path. Failures are silent: a write
// that fails writes nothing, a read that fails gives empty text.
class TRegistry1632 {
public:
    explicit TRegistry1632(QString storePath = registryPath());

    // Kept as the form sets them; this port always works on the registry store.
    bool RunningWin31 = false;
    QString IniFileName = QStringLiteral("registry.ini");

    // Writes text as REG_SZ, without a terminating zero. The key must exist.
    bool WriteString(const QString& keyPath, const QString& name, const QString& text);
    bool WriteBinary(const QString& keyPath, const QString& name, const QByteArray& data);
    // The text of a REG_SZ value up to its first zero byte; empty for a missing key or value,
    // another type, or a text over 254 characters.
    QString ReadString(const QString& keyPath, const QString& name);
    // The raw value (any type), for values that may be stored in more than one form.
    std::optional<RegValue> ReadValue(const QString& keyPath, const QString& name);

    RegistryStore& store() { return store_; }

private:
    RegistryStore store_;
};

// Decodes stored text: the bytes up to the first zero byte as UTF-8; empty when the text is
// longer than 254 characters.
QString decodeRegistryText(const QByteArray& data);

} // namespace platform
