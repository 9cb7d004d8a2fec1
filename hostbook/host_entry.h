#pragma once
// A host of the host book as the store holds it, and where it is stored.
#include <QString>

namespace hostbook {

// Stored as the decimal text of its value; in the pane a host's type is its image index.
enum class THostType : int { htStandard = 1, htMail = 2, htWebsite = 3 };

struct THostEntry {
    QString Name; // the key name, kept in the letter case first stored
    THostType Type = THostType::htStandard;
    QString Address; // IP address or host name; the POP3 server; the URL
    QString MailPort{};
    QString MailUser{};
    QString MailPass{};
};

// The program's settings key below the machine-wide root, and the hosts key in it: one
// subkey per host.
inline const QString ConfigKey = QStringLiteral("SOFTWARE\\Ostravell\\Quillomat!\\Config");
inline const QString HostsKey = QStringLiteral("SOFTWARE\\Ostravell\\Quillomat!\\Config\\Hosts");

// The full path of a host's key, by which its values are written and read.
inline QString HostPath(const QString& name)
{
    return HostsKey + QLatin1Char('\\') + name;
}

inline QString TypeCode(THostType type)
{
    return QString::number(static_cast<int>(type));
}

// Image of the type in the host images: 0 standard, 1 mail, 2 website.
inline int ImageIndex(THostType type)
{
    return static_cast<int>(type) - 1;
}

// What the pane shows instead of a stored password.
inline const QString PasswordMask = QStringLiteral("********");

} // namespace hostbook
