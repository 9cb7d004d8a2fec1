#pragma once
// The host book's store operations: loading the listed hosts, storing one host, removing
// hosts. They work through the registry components the caller owns, so that the window or
// dialog doing the work uses its own value reader and writer.
#include "hostbook/host_entry.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace platform {
class TRegistry;
class TRegistry1632;
} // namespace platform

namespace hostbook {

// One item of the hosts pane as the loader fills it.
struct THostItem {
    QString Caption;    // the host's name
    int ImageIndex = 0; // 0 standard (also for unknown type codes), 1 mail, 2 website
    // In column order: address, and for a mail host port, user name and password mask.
    QStringList SubItems;
};

// Reads the hosts in the store's order and hands each to add. An empty book gets the default
// "Localhost" first (its key and values in one transaction). Reading takes no write lock, so
// another copy's write never keeps a host from being listed.
//
// note gets one line for each thing the user should know of: a store whose hosts key can't
// be opened (nothing is added), and each host that is skipped because its "type" is missing
// or not a whole number or its "address" is missing (a key left without its values); the
// hosts after a skipped one are read as usual.
void ReadHosts(platform::TRegistry& reg, platform::TRegistry1632& reg_main,
               const std::function<void(THostItem)>& add,
               const std::function<void(const QString&)>& note);

// Why the entry can't be stored as given, or nothing. The name must be one key name (not
// empty, no "\", at most 255 characters) and each field of its type at most 254 characters,
// since a longer value would read back as empty text.
std::optional<QString> CheckHostEntry(const THostEntry& entry);

// Stores a host through reg_main's connection, in one transaction: creates its key (or
// opens the existing one of that name in any letter case) and writes "type", "address" and,
// for a mail host, "mail_port", "mail_user" and the protected "mail_pass". Values of other
// types already in the key stay. Either all of it is stored or nothing is.
//
// Raises platform::Exception, before anything is written, for an entry CheckHostEntry
// refuses or a password that can't be protected; and when the store can't be opened or
// written (read-only, not a database, a folder, a full disk, locked by another copy past the
// busy time-out), with a message that names the host, the store file and the reason.
//
// note gets the one log line of a password that a Secret Service answering did not take
// and that went to the key file instead, with why.
void StoreHost(platform::TRegistry1632& reg_main, const THostEntry& entry,
               const std::function<void(const QString&)>& note = {});

// Deletes the keys of the named hosts with everything beneath them, their stored passwords
// with them, and then the Secret Service items of those passwords; a name that isn't there
// is passed over. note gets a log line for each item that could not be removed, with why. A
// store that can't be opened or written raises platform::Exception naming the store and the
// hosts that are still there, once every name has been tried.
void RemoveHosts(platform::TRegistry& reg, const QStringList& names,
                 const std::function<void(const QString&)>& note = {});

// The stored password of a host: a REG_SZ value as plain text, a REG_BINARY value as this
// user's protected text (a Secret Service item or a key-file blob); empty when missing or
// when it can't be read.
QString ReadPassword(platform::TRegistry1632& reg_main, const QString& name);

// The same with why a protected password can't be read: no key file, a key that isn't the
// one it was protected with, no Secret Service or no item of it.
struct TPasswordRead {
    QString Text;
    std::optional<QString> Unreadable; // why, when the value is there but can't be read
};
TPasswordRead ReadPasswordState(platform::TRegistry1632& reg_main, const QString& name);

// The "Password" column: the mask for a password, empty for none, and a word of its own for
// one that can't be read (which is not an empty password).
inline const QString UnreadablePasswordText = QStringLiteral("(unreadable)");
QString PasswordColumnText(const TPasswordRead& password);

// Log lines, each given once per window: which mail hosts have passwords that can't be read
// and why, and that no Secret Service answers when the book has mail hosts. For the end of
// the window's loading of the book.
void ReportPasswordProblems(QObject& window, platform::TRegistry1632& reg_main,
                            const std::function<void(const QString&)>& addLine);

// Gives addLine those of lines that the window hasn't been given yet, in their order.
void SayOnce(QObject& window, const QStringList& lines,
             const std::function<void(const QString&)>& addLine);

// Reads one host's password (ReadPasswordState unless a test counts the reads).
using TPasswordReader = std::function<TPasswordRead(platform::TRegistry1632&, const QString& name)>;

// One loading of the book: what ReadHosts hands out and notes, and the lines
// ReportPasswordProblems would make, with each mail host's password read once.
struct THostBookRead {
    std::vector<THostItem> Items; // in the store's order
    QStringList Notes;            // in the order ReadHosts notes them
    QStringList PasswordProblems; // for SayOnce
};
THostBookRead ReadHostBook(platform::TRegistry& reg, platform::TRegistry1632& reg_main,
                           const TPasswordReader& readPassword = ReadPasswordState);

} // namespace hostbook
