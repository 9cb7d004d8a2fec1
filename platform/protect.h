#pragma once
// Per-user protection of secrets at rest (stored passwords).
//
// A protected blob is "QMPB", a version byte, a random nonce and a secretbox of the text,
// under a 32-byte key of this user kept in protect.key beside the default store (or in
// $QUILLOMAT_KEYFILE). The key file is created with mode 0600 on the first protection; it is
// refused when it is not a regular file of this user, is open to group or others, or does not
// hold exactly one key. Neither the key nor a secret ever goes into a message.
#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// $QUILLOMAT_KEYFILE, else protect.key in registryDataDir().
QString protectKeyPath();

// Protects text under this user's key, creating the key file when there is none. Raises
// platform::Exception with a message that says what is wrong with the key file.
QByteArray ProtectText(const QString& text);

// The text of a blob protected by this user's key; nullopt when the blob is not one, was
// made under another key, or no usable key file exists (none is created here).
std::optional<QString> UnprotectText(const QByteArray& blob);

// Whether bytes carry the protected-blob mark (they may still fail to open).
bool looksProtected(const QByteArray& blob);

} // namespace platform
