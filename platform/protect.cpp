#include "protect.h"

#include "errors.h"
#include "registry_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sodium.h>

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

std::optional<QString> UnprotectText(const QByteArray& blob)
{
    if (!looksProtected(blob) || static_cast<unsigned char>(blob[sizeof(Magic)]) != Version)
        return std::nullopt;
    if (sodium_init() < 0)
        return std::nullopt;
    Key key;
    try {
        if (loadKey(protectKeyPath(), key) != LoadResult::Loaded)
            return std::nullopt;
    } catch (const Exception&) {
        return std::nullopt;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    const unsigned char* nonce = in + HeaderSize;
    const unsigned char* box = nonce + NonceSize;
    const size_t boxSize = size_t(blob.size()) - HeaderSize - NonceSize;
    QByteArray plain(qsizetype(boxSize - crypto_secretbox_MACBYTES), Qt::Uninitialized);
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), box, boxSize,
                                   nonce, key.bytes.data())
        != 0)
        return std::nullopt;
    QString text = QString::fromUtf8(plain);
    sodium_memzero(plain.data(), size_t(plain.size()));
    return text;
}

} // namespace platform
