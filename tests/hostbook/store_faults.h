#pragma once
// Faults of a store that a test brings about for real: another running copy holding the
// store's write lock, and a small file system that fills up.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

// Another copy in the middle of a write (registry_holder): holds the store's write lock
// until release() or, when started with a time, for that time.
class StoreHolder {
public:
    // Starts the holder and waits until it holds the lock; false when it couldn't.
    bool hold(const QString& store, int forMs = -1)
    {
        QStringList args{store};
        if (forMs >= 0)
            args << QString::number(forMs);
        process_.start(QStringLiteral(QUILLOMAT_REGISTRY_HOLDER), args);
        if (!process_.waitForStarted(10000))
            return false;
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(10000))
                return false;
        return process_.readLine().trimmed() == "held";
    }
    // Commits the holder's write and waits for it to end; true when it did so cleanly.
    bool release()
    {
        process_.write("\n");
        process_.closeWriteChannel();
        return process_.waitForFinished(20000) && process_.exitStatus() == QProcess::NormalExit
            && process_.exitCode() == 0;
    }
    bool running() const { return process_.state() == QProcess::Running; }
    ~StoreHolder()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.closeWriteChannel();
            process_.waitForFinished(20000);
        }
    }

private:
    QProcess process_;
};

// A tmpfs of a few pages mounted on folder in a mount namespace of this thread, unmounted
// when this goes. Needs root; error() says why it couldn't be had.
class TinyDisk {
public:
    TinyDisk(const QString& folder, int kib)
        : folder_(QFile::encodeName(folder))
    {
        if (::geteuid() != 0) {
            error_ = QStringLiteral("a small file system needs root");
            return;
        }
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0700";
        if (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", folder_.constData(), "tmpfs", 0, options.constData()) != 0) {
            error_ = QStringLiteral("can't mount a small tmpfs here");
            return;
        }
        mounted_ = true;
    }
    ~TinyDisk()
    {
        if (mounted_)
            ::umount2(folder_.constData(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Remounts the file system read-only.
    bool makeReadOnly()
    {
        return mounted_
            && ::mount(nullptr, folder_.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }
    // Fills the file system up with a file of its own; true when it is full.
    bool fill()
    {
        QFile filler(QFile::decodeName(folder_) + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray chunk(4096, '\0');
        for (int i = 0; i < 1 << 16; ++i)
            if (filler.write(chunk) != chunk.size() || !filler.flush())
                return true;
        return false;
    }
    const QString& error() const { return error_; }

private:
    QByteArray folder_;
    bool mounted_ = false;
    QString error_;
};
