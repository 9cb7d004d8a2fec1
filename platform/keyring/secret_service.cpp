// glib's headers use "signals" as a name, which Qt's headers make a keyword: glib's first.
#include <libsecret/secret.h>

#include "platform/keyring/keyring_api.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

const SecretSchema* passwordSchema()
{
    static const SecretSchema schema = {
        "net.ostravell.Quillomat.MailPassword",
        SECRET_SCHEMA_NONE,
        {{"id", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"host", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// A cancellable that cancels itself when the call it guards takes longer than the bound.
class Deadline {
public:
    Deadline() : cancellable_(g_cancellable_new())
    {
        watcher_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            if (!done_.wait_for(lock, std::chrono::milliseconds(SecretServiceTimeoutMs),
                                [this] { return finished_; }))
                g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline()
    {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        done_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* get() const { return cancellable_; }
    bool expired() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::thread watcher_;
};

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

QString reasonOf(const Deadline& deadline, const GError* error)
{
    if (deadline.expired())
        return QStringLiteral("no answer on the session bus within %1 s")
            .arg(SecretServiceTimeoutMs / 1000);
    return error ? QString::fromUtf8(error->message) : QStringLiteral("no reason given");
}

// What this process learnt of the Secret Service. The session bus and libsecret's service
// object are the process's own too, so the answer is kept beside them rather than per caller.
struct ServiceState {
    std::mutex mutex;
    bool asked = false;
    std::optional<QString> problem;
};

ServiceState& state()
{
    static ServiceState s;
    return s;
}

void markUnusable(const QString& why)
{
    std::lock_guard lock(state().mutex);
    state().asked = true;
    state().problem = why;
}

// A fault of the bus or the service rather than of one item.
bool isServiceFault(const Deadline& deadline, const GError* error)
{
    if (deadline.expired() || !error)
        return deadline.expired();
    return error->domain == G_IO_ERROR || error->domain == G_DBUS_ERROR
        || error->domain == SECRET_ERROR;
}

std::optional<QString> secretServiceProblem()
{
    ServiceState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.asked)
        return s.problem;
    s.asked = true;
    Deadline deadline;
    GError* raw = nullptr;
    // Opening a session makes the service answer a call, not only the bus.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, deadline.get(), &raw);
    ErrorPtr error(raw);
    if (!service) {
        s.problem = reasonOf(deadline, error.get());
        return s.problem;
    }
    // Items go to the default keyring; one that is missing or locked would need somebody to
    // answer a prompt, which nobody here waits for.
    GError* rawCollection = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, deadline.get(), &rawCollection);
    ErrorPtr collectionError(rawCollection);
    g_object_unref(service);
    if (!collection) {
        s.problem = collectionError || deadline.expired()
            ? reasonOf(deadline, collectionError.get())
            : QStringLiteral("it has no default keyring");
        return s.problem;
    }
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) {
        s.problem = QStringLiteral("its default keyring is locked");
        return s.problem;
    }
    s.problem.reset();
    return std::nullopt;
}

std::optional<QString> storeSecret(const QString& id, const QString& hostName, const QString& secret)
{
    if (auto problem = secretServiceProblem())
        return problem;
    const QByteArray idText = id.toUtf8();
    const QByteArray host = hostName.toUtf8();
    const QByteArray label = QStringLiteral("Ostravell Quillomat! POP3 password of %1").arg(hostName).toUtf8();
    QByteArray value = secret.toUtf8();
    Deadline deadline;
    GError* raw = nullptr;
    const gboolean stored = secret_password_store_sync(
        passwordSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), value.constData(),
        deadline.get(), &raw, "id", idText.constData(), "host", host.constData(), nullptr);
    secret_password_wipe(value.data());
    ErrorPtr error(raw);
    if (stored)
        return std::nullopt;
    const QString why = reasonOf(deadline, error.get());
    // A locked keyring with nobody to unlock it, or a bus gone silent: the same next time.
    if (isServiceFault(deadline, error.get()))
        markUnusable(why);
    return why;
}

SecretLookup lookupSecret(const QString& id)
{
    if (auto problem = secretServiceProblem())
        return {std::nullopt, QStringLiteral("the desktop's Secret Service can't be used (%1)").arg(*problem)};
    const QByteArray idText = id.toUtf8();
    Deadline deadline;
    GError* raw = nullptr;
    gchar* found = secret_password_lookup_sync(passwordSchema(), deadline.get(), &raw, "id",
                                               idText.constData(), nullptr);
    ErrorPtr error(raw);
    if (found) {
        QString text = QString::fromUtf8(found);
        secret_password_free(found);
        return {std::move(text), QString()};
    }
    if (error || deadline.expired()) {
        const QString why = reasonOf(deadline, error.get());
        if (isServiceFault(deadline, error.get()))
            markUnusable(why);
        return {std::nullopt, QStringLiteral("the desktop's Secret Service can't be used (%1)").arg(why)};
    }
    return {std::nullopt, QStringLiteral("the desktop's Secret Service has no entry for it")};
}

std::optional<QString> clearSecret(const QString& id)
{
    if (auto problem = secretServiceProblem())
        return problem;
    const QByteArray idText = id.toUtf8();
    Deadline deadline;
    GError* raw = nullptr;
    const gboolean cleared = secret_password_clear_sync(passwordSchema(), deadline.get(), &raw, "id",
                                                        idText.constData(), nullptr);
    ErrorPtr error(raw);
    if (error || deadline.expired()) {
        const QString why = reasonOf(deadline, error.get());
        if (isServiceFault(deadline, error.get()))
            markUnusable(why);
        return why;
    }
    if (cleared)
        return std::nullopt;
    // Nothing deleted and no error: either there was no such item, or the service passed over
    // items it keeps locked (it does so without a word). Only a search that includes locked
    // items tells them apart.
    GHashTable* attributes = secret_attributes_build(passwordSchema(), "id", idText.constData(), nullptr);
    GError* rawSearch = nullptr;
    GList* items = secret_service_search_sync(nullptr, passwordSchema(), attributes, SECRET_SEARCH_ALL,
                                              deadline.get(), &rawSearch);
    g_hash_table_unref(attributes);
    ErrorPtr searchError(rawSearch);
    if (searchError || deadline.expired())
        return reasonOf(deadline, searchError.get());
    bool locked = false;
    for (GList* i = items; i; i = i->next)
        locked = locked || secret_item_get_locked(SECRET_ITEM(i->data));
    const bool left = items != nullptr;
    g_list_free_full(items, g_object_unref);
    if (!left)
        return std::nullopt;
    return locked ? QStringLiteral("the keyring that holds it is locked")
                  : QStringLiteral("the service kept it without giving a reason");
}

const keyring::Api api{keyring::ApiVersion, secretServiceProblem, storeSecret, lookupSecret, clearSecret};

} // namespace

} // namespace platform

extern "C" Q_DECL_EXPORT const platform::keyring::Api* quillomat_keyring_api()
{
    return &platform::api;
}
