#pragma once
// What the keyring plugin offers: the four calls of secret_store.h, as one table resolved by
// name. The plugin carries libsecret and the GLib/GIO stack beneath it, so a process maps them
// only once it first reads or writes a password. Built by the same compiler against the same
// Qt as the program, so the table may use Qt and standard types; the version guards against a
// stale plugin from an older build or install.
#include "platform/secret_store.h"

namespace platform::keyring {

struct Api {
    int version;
    std::optional<QString> (*secretServiceProblem)();
    std::optional<QString> (*storeSecret)(const QString& id, const QString& hostName, const QString& secret);
    SecretLookup (*lookupSecret)(const QString& id);
    std::optional<QString> (*clearSecret)(const QString& id);
};

inline constexpr int ApiVersion = 1;
extern "C" using GetApi = const Api* (*)();
inline constexpr const char* GetApiSymbol = "quillomat_keyring_api";

} // namespace platform::keyring
