#pragma once
// Per-user protection of secrets at rest (stored passwords).
//
// A password goes to the desktop's Secret Service where one answers; the stored value is then
// only a reference to it: "QMPS", a version byte and the item's id. Where none answers, the
// password is protected with a key file as below, and both kinds are read back.
//
// A protected blob is "QMPB", a version byte, a random nonce and a secretbox of the text,
// under a 32-byte key of this user kept in protect.key beside the default store (or in
// $QUILLOMAT_KEYFILE). The key file is created with mode 0600 on the first protection; it is
// refused when it is not a regular file of this user, is open to group or others, or does not
// hold exactly one key. Neither the key nor a secret ever goes into a message.
#include <QByteArray>
#include <QList>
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

// Whether bytes are a reference to an item of the Secret Service.
bool isSecretReference(const QByteArray& value);

// A password made ready for the store: the value to store and, when a Secret Service answered
// but didn't take this password (a keyring locked since, say), why; the value is then a
// key-file blob.
struct ProtectedPassword {
    QByteArray value;
    std::optional<QString> refused;
};

// Protects the password of the host entry owner: into the Secret Service where one answers
// (reusing the item of previous, when that is a reference, so a host keeps one item), else
// with the key file. keyFileValues are the stored values of the other hosts (those protected
// with the key file count): while there are any, the key file must be the one they were
// protected with, so a missing key file is not replaced by a new one and a key file that
// opens none of them is not used; either raises platform::Exception with a message that
// names the key file instead.
ProtectedPassword ProtectPassword(const QString& owner, const QString& text, const QByteArray& previous,
                                  const QList<QByteArray>& keyFileValues);

// Removes what a stored value keeps outside the store: the Secret Service item of a reference
// (a key-file blob lives in the store alone, and goes with it). Nothing, or why the item was
// left.
std::optional<QString> ForgetPassword(const QByteArray& value);

// A stored value read back: the text, or why it can't be read.
struct UnprotectedPassword {
    std::optional<QString> text;
    QString why; // when text is empty: says what is missing, never the secret
};
UnprotectedPassword UnprotectPassword(const QByteArray& value);

} // namespace platform
