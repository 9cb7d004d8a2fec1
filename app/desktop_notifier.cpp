#include "app/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace {
const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
// A daemon that takes long to answer is given this long; past it the tray has the message.
constexpr int CallTimeoutMs = 5000;
} // namespace

TDesktopNotifier::TDesktopNotifier(QDBusConnection bus, Fallback fallback, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), fallback_(std::move(fallback))
{
}

void TDesktopNotifier::notify(const QString& summary, const QString& body)
{
    const auto fallBack = [this, summary, body] {
        if (fallback_)
            fallback_(summary, body);
        emit fellBack();
    };
    if (!bus_.isConnected()) {
        fallBack();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Service, QStringLiteral("Notify"));
    // The body is markup to some daemons: a host name with '<' or '&' must show as typed.
    QString escaped = body.toHtmlEscaped();
    call << QStringLiteral("Ostravell Quillomat") << uint(0) << QStringLiteral("network-workgroup") << summary
         << escaped << QStringList() << QVariantMap{{QStringLiteral("category"), QStringLiteral("network")}}
         << int(-1);
    ++pending_;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, CallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, fallBack] {
        watcher->deleteLater();
        --pending_;
        const QDBusPendingReply<uint> reply = *watcher;
        if (reply.isError()) {
            fallBack();
            return;
        }
        emit delivered(reply.value());
    });
}
