#include "protect.h"

#include "errors.h"
#include "registry_store.h"
#include "secret_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr char Magic[4] = {'Q', 'M', 'P', 'B'};
constexpr char ReferenceMagic[4] = {'Q', 'M', 'P', 'S'};
constexpr unsigned char ReferenceVersion = 1;
constexpr qsizetype ReferenceIdSize = 36; // a UUID as text, without braces
constexpr unsigned char Version = 1;
constexpr size_t HeaderSize = sizeof(Magic) + 1;
constexpr size_t KeySize = crypto_secretbox_KEYBYTES;
constexpr size_t NonceSize = crypto_secretbox_NONCEBYTES;

// A file descriptor that closes itself.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The key in memory, wiped when it goes.
class Key {
public:
    Key() = default;
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    std::array<unsigned char, KeySize> bytes{};
};

void initSodium()
{
    if (sodium_init() < 0)
        throw Exception("Unable to protect the password: the crypto library can't start");
}

std::string describe(const QString& path, const char* what)
{
    return "Unable to protect the password: the key file " + QFile::encodeName(path).toStdString()
        + " " + what;
}

// Reads the key file; nullopt with a reason when it doesn't exist, an exception for a file
// that exists but can't be used.
enum class LoadResult { Loaded, Missing };

LoadResult loadKey(const QString& path, Key& key)
{
    const QByteArray file = QFile::encodeName(path);
    Fd fd(::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return LoadResult::Missing;
        throw Exception(describe(path, "can't be read"));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Exception(describe(path, "is not a regular file"));
    if (st.st_uid != ::geteuid())
        throw Exception(describe(path, "belongs to another user"));
    if (st.st_mode & (S_IRWXG | S_IRWXO))
        throw Exception(describe(path, "is open to other users; it must have mode 0600"));
    if (st.st_size != static_cast<off_t>(KeySize))
        throw Exception(describe(path, "does not hold a key"));
    size_t got = 0;
    while (got < KeySize) {
        const ssize_t n = ::read(fd.get(), key.bytes.data() + got, KeySize - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw Exception(describe(path, "can't be read"));
        got += size_t(n);
    }
    return LoadResult::Loaded;
}

void createKey(const QString& path, Key& key)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QByteArray file = QFile::encodeName(path);
    // O_EXCL: two copies creating at once must not overwrite each other's key.
    Fd fd(::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        if (errno == EEXIST && loadKey(path, key) == LoadResult::Loaded)
            return;
        throw Exception(describe(path, "can't be created"));
    }
    randombytes_buf(key.bytes.data(), key.bytes.size());
    size_t put = 0;
    while (put < KeySize) {
        const ssize_t n = ::write(fd.get(), key.bytes.data() + put, KeySize - put);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ::unlink(file.constData());
            throw Exception(describe(path, "can't be written"));
        }
        put += size_t(n);
    }
    if (::fsync(fd.get()) != 0) {
        ::unlink(file.constData());
        throw Exception(describe(path, "can't be written"));
    }
}

} // namespace

QString protectKeyPath()
{
    const QString env = qEnvironmentVariable("QUILLOMAT_KEYFILE");
    if (!env.isEmpty())
        return env;
    return registryDataDir() + QStringLiteral("/protect.key");
}

bool looksProtected(const QByteArray& blob)
{
    return size_t(blob.size()) >= HeaderSize + NonceSize + crypto_secretbox_MACBYTES
        && std::memcmp(blob.constData(), Magic, sizeof(Magic)) == 0;
}

QByteArray ProtectText(const QString& text)
{
    initSodium();
    const QString path = protectKeyPath();
    Key key;
    if (loadKey(path, key) == LoadResult::Missing)
        createKey(path, key);

    QByteArray plain = text.toUtf8();
    QByteArray blob(qsizetype(HeaderSize + NonceSize + crypto_secretbox_MACBYTES)
                        + plain.size(),
                    Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    std::memcpy(out, Magic, sizeof(Magic));
    out[sizeof(Magic)] = Version;
    unsigned char* nonce = out + HeaderSize;
    randombytes_buf(nonce, NonceSize);
    crypto_secretbox_easy(nonce + NonceSize,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          size_t(plain.size()), nonce, key.bytes.data());
    sodium_memzero(plain.data(), size_t(plain.size()));
    return blob;
}

namespace {

// Opens a blob of the current version with key into plain; false when the key doesn't open
// it (another key, or an altered value).
bool openWith(const Key& key, const QByteArray& blob, QByteArray& plain)
{
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    const unsigned char* nonce = in + HeaderSize;
    const unsigned char* box = nonce + NonceSize;
    const size_t boxSize = size_t(blob.size()) - HeaderSize - NonceSize;
    plain = QByteArray(qsizetype(boxSize - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    return crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize,
                                      nonce, key.bytes.data())
        == 0;
}

bool isCurrentBlob(const QByteArray& blob)
{
    return looksProtected(blob) && static_cast<unsigned char>(blob[sizeof(Magic)]) == Version;
}

// Whether the key file in place is the one values were protected with. A value that doesn't
// open may as well be damaged as made under another key (the two look alike), so a key that
// opens any one of them counts as theirs, and only a key that opens none is refused; values
// of another version tell nothing and are passed over. Decided from the stored values alone,
// so stores of every age are checked alike and nothing is added to them. Raises what
// ProtectText would for a key file that can't be used.
bool keyOpensAnyOf(const QString& path, const QList<QByteArray>& values)
{
    initSodium();
    Key key;
    if (loadKey(path, key) != LoadResult::Loaded)
        return false;
    bool anyToTry = false;
    for (const QByteArray& value : values) {
        if (!isCurrentBlob(value))
            continue;
        anyToTry = true;
        QByteArray plain;
        const bool opens = openWith(key, value, plain);
        sodium_memzero(plain.data(), size_t(plain.size()));
        if (opens)
            return true;
    }
    return !anyToTry;
}

// Opens a key-file blob; the text, or why not.
UnprotectedPassword openBlob(const QByteArray& blob)
{
    const QString path = protectKeyPath();
    const QString file = QDir::toNativeSeparators(path);
    if (!looksProtected(blob))
        return {std::nullopt, QStringLiteral("the stored value is damaged")};
    if (static_cast<unsigned char>(blob[sizeof(Magic)]) != Version)
        return {std::nullopt, QStringLiteral("it was protected by a newer version of the program")};
    if (sodium_init() < 0)
        return {std::nullopt, QStringLiteral("the crypto library can't start")};
    Key key;
    try {
        if (loadKey(path, key) != LoadResult::Loaded)
            return {std::nullopt, QStringLiteral("the key file %1 is missing").arg(file)};
    } catch (const Exception& e) {
        // The message names the key file and what is wrong with it.
        QString why = QString::fromUtf8(e.what());
        why.remove(QStringLiteral("Unable to protect the password: "));
        return {std::nullopt, why};
    }
    QByteArray plain;
    if (!openWith(key, blob, plain))
        return {std::nullopt,
                QStringLiteral("the key file %1 does not open it (another key, or an altered value)")
                    .arg(file)};
    QString text = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return {std::move(text), QString()};
}

QString referenceId(const QByteArray& value)
{
    return QString::fromLatin1(value.mid(sizeof(ReferenceMagic) + 1));
}

} // namespace

std::optional<QString> UnprotectText(const QByteArray& blob)
{
    return openBlob(blob).text;
}

bool isSecretReference(const QByteArray& value)
{
    return value.size() == qsizetype(sizeof(ReferenceMagic)) + 1 + ReferenceIdSize
        && std::memcmp(value.constData(), ReferenceMagic, sizeof(ReferenceMagic)) == 0
        && static_cast<unsigned char>(value[sizeof(ReferenceMagic)]) == ReferenceVersion;
}

ProtectedPassword ProtectPassword(const QString& owner, const QString& text, const QByteArray& previous,
                                  const QList<QByteArray>& keyFileValues)
{
    std::optional<QString> refused;
    if (!secretServiceProblem()) {
        const QString id = isSecretReference(previous)
            ? referenceId(previous)
            : QUuid::createUuid().toString(QUuid::WithoutBraces);
        refused = storeSecret(id, owner, text);
        if (!refused)
            return {QByteArray(ReferenceMagic, sizeof(ReferenceMagic)) + char(ReferenceVersion)
                        + id.toLatin1(),
                    std::nullopt};
        // The service failed on this item: the key file takes it, as where there is none.
    }
    const QString path = protectKeyPath();
    const bool inStore = std::any_of(keyFileValues.begin(), keyFileValues.end(),
                                     [](const QByteArray& v) { return looksProtected(v); });
    if (inStore && !QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
        throw Exception(
            QStringLiteral("Unable to protect the password: the key file %1 is missing, and passwords "
                           "protected with it are in the host book. Restore that file before storing a "
                           "new password; a new key would leave them unreadable for good.")
                .arg(QDir::toNativeSeparators(path))
                .toStdString());
    // A key file put back from elsewhere (a backup, another machine) that isn't the store's:
    // a password stored under it would leave the store with two keys, and whichever is kept,
    // some passwords would not open.
    if (inStore && !keyOpensAnyOf(path, keyFileValues))
        throw Exception(
            QStringLiteral("Unable to protect the password: the key file %1 is not the one the passwords "
                           "in the host book were protected with. Put that one back before storing a new "
                           "password; with two keys, some would stay unreadable whichever is kept.")
                .arg(QDir::toNativeSeparators(path))
                .toStdString());
    return {ProtectText(text), refused};
}

std::optional<QString> ForgetPassword(const QByteArray& value)
{
    if (!isSecretReference(value))
        return std::nullopt;
    return clearSecret(referenceId(value));
}

UnprotectedPassword UnprotectPassword(const QByteArray& value)
{
    if (isSecretReference(value)) {
        SecretLookup found = lookupSecret(referenceId(value));
        return {std::move(found.text), found.why};
    }
    if (value.startsWith(QByteArray(ReferenceMagic, sizeof(ReferenceMagic))))
        return {std::nullopt, QStringLiteral("the stored reference is damaged or of a newer version")};
    return openBlob(value);
}

} // namespace platform
