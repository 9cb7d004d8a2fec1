// The keyring calls, forwarded to the keyring plugin (platform/keyring), which is opened on the
// first of them: the program maps libsecret and GIO only once a password is read or written,
// and those calls are made on the host book's worker, never on the window's thread.
#include "platform/secret_store.h"

#include "platform/keyring/keyring_api.h"
#include "platform/plugin_path.h"

#include <QFileInfo>
#include <QLibrary>


namespace platform {

namespace {

// The plugin's table, or why it could not be had; opened once per process, never unloaded
// (GLib's types, once registered, can't be).
struct Loaded {
    const keyring::Api* api = nullptr;
    QString problem;
};

const Loaded& loaded()
{
    static const Loaded result = [] {
        Loaded l;
        QStringList tried;
        for (const QString& path : pluginCandidates(QStringLiteral(QUILLOMAT_KEYRING_NAME),
                                                    QStringLiteral(QUILLOMAT_KEYRING_BUILD_DIR))) {
            if (!QFileInfo::exists(path))
                continue;
            QLibrary lib(path);
            lib.setLoadHints(QLibrary::PreventUnloadHint);
            const auto get = reinterpret_cast<keyring::GetApi>(lib.resolve(keyring::GetApiSymbol));
            const keyring::Api* api = get ? get() : nullptr;
            if (api && api->version == keyring::ApiVersion) {
                l.api = api;
                return l;
            }
            tried << (api ? QStringLiteral("%1 is of another version").arg(path) : lib.errorString());
        }
        l.problem = tried.isEmpty()
            ? QStringLiteral("the program's keyring library is not installed")
            : QStringLiteral("the program's keyring library could not be loaded: %1").arg(tried.join(QStringLiteral("; ")));
        return l;
    }();
    return result;
}

} // namespace

std::optional<QString> secretServiceProblem()
{
    const Loaded& l = loaded();
    return l.api ? l.api->secretServiceProblem() : std::optional<QString>(l.problem);
}

std::optional<QString> storeSecret(const QString& id, const QString& hostName, const QString& secret)
{
    const Loaded& l = loaded();
    return l.api ? l.api->storeSecret(id, hostName, secret) : std::optional<QString>(l.problem);
}

SecretLookup lookupSecret(const QString& id)
{
    const Loaded& l = loaded();
    if (!l.api)
        return {std::nullopt, QStringLiteral("the desktop's Secret Service can't be used (%1)").arg(l.problem)};
    return l.api->lookupSecret(id);
}

std::optional<QString> clearSecret(const QString& id)
{
    const Loaded& l = loaded();
    return l.api ? l.api->clearSecret(id) : std::optional<QString>(l.problem);
}

} // namespace platform
