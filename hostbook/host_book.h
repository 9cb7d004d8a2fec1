#pragma once
// The host book's store and the keyring, asked off the window's thread. Every operation runs
// on one worker of its own (platform::TSerialWorker), in the order asked, through that
// worker's own store connections; its answer comes back to the asker's thread as a queued
// event, with values only, and is dropped when the asker is gone. Another copy holding the
// store's lock is waited for there, up to the store's busy time-out, and a keyring that
// doesn't answer up to its own bound: the window's thread never waits on either.
#include "hostbook/host_entry.h"
#include "hostbook/host_store.h"
#include "platform/serial_worker.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class THostBook : public QObject {
    Q_OBJECT
public:
    explicit THostBook(QString storePath, QObject* parent = nullptr);
    // Operations not yet started are abandoned, except settings to write; one running is
    // finished, but gives up at once a wait for another copy's lock (the store's
    // transactions leave nothing half-written either way), so closing never waits for it.
    ~THostBook() override;

    const QString& storePath() const { return storePath_; }
    // How long one store operation waits for other copies' locks; the store's default (5 s)
    // unless set. Applies from the next operation on.
    void setBusyTimeout(int milliseconds) { busyTimeout_ = milliseconds; }
    // Replaces the reading of one password in Load (tests count the reads). Set it before the
    // first Load.
    void setPasswordReader(hostbook::TPasswordReader reader);

    // Operations asked and not yet answered or dropped.
    int pending() const { return worker_->pending(); }
    // The worker itself, for other blocking calls whose answers must keep their place among
    // the book's (the start-up's address lookup).
    platform::TSerialWorker& worker() { return *worker_; }

    using Failure = std::optional<QString>; // the message to show, or nothing
    // The parts of the store open to other users (registryPartsOpenToOthers) when it is the
    // one of the default place; empty otherwise. Asked before the store is first opened.
    void CheckPrivacy(QObject* requester, std::function<void(QStringList)> answer);
    // ReadHostBook.
    void Load(QObject* requester, std::function<void(hostbook::THostBookRead)> answer);
    // StoreHost; the password is wiped once stored.
    void Store(QObject* requester, hostbook::THostEntry entry, std::function<void(Failure)> answer);
    // StoreHost of each standard host in one operation, in order; the answer gets a line per
    // host that could not be stored (its name and why), empty when all were.
    void StoreAll(QObject* requester, std::vector<hostbook::THostEntry> entries,
                  std::function<void(QStringList)> answer);
    // RemoveHosts.
    void Remove(QObject* requester, QStringList names, std::function<void(Failure)> answer);
    // A text value of the settings key (ConfigKey); empty when missing or unreadable. The
    // answer is dropped when WriteSetting of the same name was asked after it: the value it
    // read is no longer the one in force.
    void ReadSetting(QObject* requester, const QString& name, std::function<void(QString)> answer);
    // Writes a text value into the settings key, creating the key. A store that can't be
    // written keeps nothing, and logLine says so once, naming the setting and the store's
    // reason (even when nobody waits for the write any more, while this object lives).
    void WriteSetting(const QString& name, const QString& value);

signals:
    // A line for the log of something an operation did beside its answer, for whoever keeps
    // the log: a password that went to the key file because the Secret Service refused it, a
    // keyring item a deleted host left behind, a setting that wasn't written. On this
    // object's thread, in the order of the operations.
    void logLine(const QString& line);

private:
    // The worker's connections, made on first use and used by the worker alone.
    struct Connections;
    Connections& connections();

    QString storePath_;
    std::atomic<int> busyTimeout_{-1}; // -1: the store's default
    hostbook::TPasswordReader readPassword_;
    QHash<QString, quint64> settingWrites_; // per lower-case name, this thread only
    std::atomic<bool> closing_{false};
    std::unique_ptr<Connections> connections_;
    // Last, so that it goes first: its thread is joined before the connections go.
    std::unique_ptr<platform::TSerialWorker> worker_;
};
