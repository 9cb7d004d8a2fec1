#pragma once
// Desktop notifications through the session bus's notification service, asked without
// waiting: the call goes out and its answer comes back as an event. A call that fails (no
// session bus, no service, an error reply) hands the message to the fallback instead, which
// may show it in the tray or drop it; the log line that said it stands either way.
#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>

class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    using Fallback = std::function<void(const QString& summary, const QString& body)>;
    TDesktopNotifier(QDBusConnection bus, Fallback fallback, QObject* parent = nullptr);

    void notify(const QString& summary, const QString& body);
    // Calls sent and not yet answered.
    int pending() const { return pending_; }

signals:
    // The service took the notification (its id), or it went to the fallback.
    void delivered(uint id);
    void fellBack();

private:
    QDBusConnection bus_;
    Fallback fallback_;
    int pending_ = 0;
};
