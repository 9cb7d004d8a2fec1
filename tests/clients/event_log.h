#pragma once
// Records the events a client raises, in order, as "name error" texts.
#include <QObject>
#include <QStringList>

#include <cstdint>

struct EventLog {
    QStringList events;
    QObject* lastSender = nullptr;

    auto on(const char* name)
    {
        return [this, name](QObject* sender, std::uint16_t error) {
            lastSender = sender;
            events << QStringLiteral("%1 %2").arg(QLatin1String(name)).arg(error);
        };
    }
    int count(const QString& prefix) const
    {
        int n = 0;
        for (const auto& e : events)
            n += e.startsWith(prefix) ? 1 : 0;
        return n;
    }
};
