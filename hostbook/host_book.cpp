#include "host_book.h"

#include "platform/registry_store.h"

struct THostBook::Connections {
    platform::TRegistry keys;
    platform::TRegistry1632 values;
    Connections(const QString& path, const std::atomic<bool>& closing) : keys(path), values(path)
    {
        keys.store().setGiveUpFlag(&closing);
        values.store().setGiveUpFlag(&closing);
    }
};

THostBook::THostBook(QString storePath, QObject* parent)
    : QObject(parent), storePath_(std::move(storePath)), readPassword_(hostbook::ReadPasswordState),
      worker_(std::make_unique<platform::TSerialWorker>())
{
}

THostBook::~THostBook()
{
    closing_ = true;
    worker_.reset();
}

void THostBook::setPasswordReader(hostbook::TPasswordReader reader)
{
    readPassword_ = std::move(reader);
}

THostBook::Connections& THostBook::connections()
{
    if (!connections_)
        connections_ = std::make_unique<Connections>(storePath_, closing_);
    if (const int ms = busyTimeout_; ms >= 0) {
        connections_->keys.store().setBusyTimeout(ms);
        connections_->values.store().setBusyTimeout(ms);
    }
    return *connections_;
}

void THostBook::CheckPrivacy(QObject* requester, std::function<void(QStringList)> answer)
{
    worker_->post(requester, [path = storePath_, answer = std::move(answer)]() -> platform::TSerialWorker::Answer {
        QStringList open;
        if (platform::isDefaultRegistryPath(path))
            open = platform::registryPartsOpenToOthers(path);
        return [answer, open] { answer(open); };
    });
}

void THostBook::Load(QObject* requester, std::function<void(hostbook::THostBookRead)> answer)
{
    worker_->post(requester, [this, answer = std::move(answer)]() -> platform::TSerialWorker::Answer {
        Connections& c = connections();
        auto read = std::make_shared<hostbook::THostBookRead>(
            hostbook::ReadHostBook(c.keys, c.values, readPassword_));
        return [answer, read] { answer(std::move(*read)); };
    });
}

void THostBook::Store(QObject* requester, hostbook::THostEntry entry, std::function<void(Failure)> answer)
{
    worker_->post(requester, [this, entry = std::move(entry), answer = std::move(answer)]() mutable
                  -> platform::TSerialWorker::Answer {
        Failure failure;
        QStringList lines;
        try {
            hostbook::StoreHost(connections().values, entry, [&](const QString& line) { lines << line; });
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        entry.MailPass.fill(QLatin1Char(' '));
        return [this, answer, failure, lines] {
            for (const QString& line : lines)
                emit logLine(line);
            answer(failure);
        };
    });
}

void THostBook::StoreAll(QObject* requester, std::vector<hostbook::THostEntry> entries,
                         std::function<void(QStringList)> answer)
{
    worker_->post(requester, [this, entries = std::move(entries), answer = std::move(answer)]()
                  -> platform::TSerialWorker::Answer {
        QStringList failures, lines;
        for (const hostbook::THostEntry& entry : entries) {
            try {
                hostbook::StoreHost(connections().values, entry, [&](const QString& line) { lines << line; });
            } catch (const std::exception& e) {
                failures << entry.Name + QStringLiteral(": ") + QString::fromUtf8(e.what());
            }
        }
        return [this, answer, failures, lines] {
            for (const QString& line : lines)
                emit logLine(line);
            answer(failures);
        };
    });
}

void THostBook::Remove(QObject* requester, QStringList names, std::function<void(Failure)> answer)
{
    worker_->post(requester, [this, names = std::move(names), answer = std::move(answer)]()
                  -> platform::TSerialWorker::Answer {
        Failure failure;
        QStringList lines;
        try {
            hostbook::RemoveHosts(connections().keys, names, [&](const QString& line) { lines << line; });
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        return [this, answer, failure, lines] {
            for (const QString& line : lines)
                emit logLine(line);
            answer(failure);
        };
    });
}

void THostBook::ReadSetting(QObject* requester, const QString& name, std::function<void(QString)> answer)
{
    const QString key = name.toLower();
    const quint64 writesBefore = settingWrites_.value(key);
    worker_->post(requester, [this, name, key, writesBefore, answer = std::move(answer)]()
                  -> platform::TSerialWorker::Answer {
        const QString value = connections().values.ReadString(hostbook::ConfigKey, name);
        // Runs on this object's thread, and only while the asker exists; this object is its
        // worker's owner, so it exists too.
        return [this, key, writesBefore, answer, value] {
            if (settingWrites_.value(key) == writesBefore)
                answer(value);
        };
    });
}

void THostBook::WriteSetting(const QString& name, const QString& value)
{
    ++settingWrites_[name.toLower()];
    worker_->post(nullptr, [this, name, value]() -> platform::TSerialWorker::Answer {
        Connections& c = connections();
        platform::RegistryStore& store = c.values.store();
        bool written = false;
        {
            // One transaction: a failure has one reason, and no key is left without its value.
            platform::RegistryStore::Transaction tx(store);
            written = tx.begun() && store.createKey(hostbook::ConfigKey)
                && c.values.WriteString(hostbook::ConfigKey, name, value) && tx.commit();
        }
        if (written)
            return {};
        const QString line = QStringLiteral("SETTINGS; The setting \"%1\" was not stored: the host book's store %2 %3.")
                                 .arg(name, store.path(), store.problem());
        // Without an asker this runs whenever the worker, which this object owns, is there.
        return [this, line] { emit logLine(line); };
    });
}
