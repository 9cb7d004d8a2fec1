#pragma once
// Passwords in the desktop's Secret Service (through libsecret), each item under the
// attributes of this program's schema: an id of its own and the name of the host entry.
//
// Every call is bounded: one that gets no answer within SecretServiceTimeoutMs is cancelled
// and counts as no Secret Service. That answer is kept for the rest of the process, so a
// silent bus costs its time once, not once per host. No secret ever goes into a reason.
#include <QString>

#include <optional>

namespace platform {

constexpr int SecretServiceTimeoutMs = 2000;

// Why no Secret Service can be used here (no session bus, nothing answering on it, a bus
// that answers too late, a keyring that stays locked), or nothing when one answers.
std::optional<QString> secretServiceProblem();

// Stores secret under id for the host entry hostName, replacing the item of that id.
// Nothing, or why it could not be stored.
std::optional<QString> storeSecret(const QString& id, const QString& hostName, const QString& secret);

struct SecretLookup {
    std::optional<QString> text; // the secret, when found
    QString why;                 // when not: no such item, or why the service can't be asked
};
SecretLookup lookupSecret(const QString& id);

// Removes the item of id: nothing, or why it could not be removed (a missing item is no
// failure).
std::optional<QString> clearSecret(const QString& id);

} // namespace platform
