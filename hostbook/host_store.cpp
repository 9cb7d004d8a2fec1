#include "host_store.h"

#include "platform/errors.h"
#include "platform/protect.h"
#include "platform/registry_store.h"
#include "platform/secret_store.h"

#include <QScopeGuard>
#include <QVariant>

namespace hostbook {

using platform::RegType;

namespace {
const QString vType = QStringLiteral("type");
const QString vAddress = QStringLiteral("address");
const QString vMailPort = QStringLiteral("mail_port");
const QString vMailUser = QStringLiteral("mail_user");
const QString vMailPass = QStringLiteral("mail_pass");
} // namespace

TPasswordRead ReadPasswordState(platform::TRegistry1632& reg_main, const QString& name)
{
    const auto value = reg_main.ReadValue(HostPath(name), vMailPass);
    if (!value)
        return {};
    switch (value->type) {
    case RegType::Sz:
        return {platform::decodeRegistryText(value->data), std::nullopt};
    case RegType::Binary: {
        platform::UnprotectedPassword read = platform::UnprotectPassword(value->data);
        if (read.text)
            return {std::move(*read.text), std::nullopt};
        return {QString(), read.why};
    }
    }
    return {};
}

QString ReadPassword(platform::TRegistry1632& reg_main, const QString& name)
{
    return ReadPasswordState(reg_main, name).Text;
}

QString PasswordColumnText(const TPasswordRead& password)
{
    if (password.Unreadable)
        return UnreadablePasswordText;
    return password.Text.isEmpty() ? QString() : PasswordMask;
}

namespace {

platform::ProtectedPassword protectMailPass(platform::TRegistry& reg, platform::TRegistry1632& reg_main,
                                            const THostEntry& entry)
{
    // The host's key by any letter case, as storing will open it: its name as first stored
    // names the Secret Service item, and its item is replaced rather than joined by another.
    // The other hosts' values are what the key file must still open; the host's own is being
    // replaced, so it doesn't count.
    QString owner = entry.Name;
    QByteArray previous;
    QList<QByteArray> others;
    if (reg.OpenKey(HostsKey, false)) {
        for (const QString& name : reg.GetKeyNames()) {
            const auto value = reg_main.ReadValue(HostPath(name), vMailPass);
            if (name.compare(entry.Name, Qt::CaseInsensitive) == 0) {
                owner = name;
                if (value)
                    previous = value->data;
            } else if (value && value->type == RegType::Binary) {
                others << value->data;
            }
        }
        reg.CloseKey();
    }
    return platform::ProtectPassword(owner, entry.MailPass, previous, others);
}

const char* const NoticesProperty = "quillomatPasswordNotices";

QString unreadableLine(const QString& name, const QString& why)
{
    return QStringLiteral("HOSTS; The password of host \"%1\" can't be read: %2").arg(name, why);
}

QString noSecretServiceLine(const QString& problem)
{
    return QStringLiteral("HOSTS; No usable Secret Service (%1): passwords are protected with the key file %2")
        .arg(problem, platform::protectKeyPath());
}

} // namespace

void SayOnce(QObject& window, const QStringList& lines,
             const std::function<void(const QString&)>& addLine)
{
    // Each said once for the window, however often the book is loaded again.
    QStringList said = window.property(NoticesProperty).toStringList();
    for (const QString& line : lines) {
        if (said.contains(line))
            continue;
        said << line;
        addLine(line);
    }
    window.setProperty(NoticesProperty, said);
}

void ReportPasswordProblems(QObject& window, platform::TRegistry1632& reg_main,
                            const std::function<void(const QString&)>& addLine)
{
    platform::TRegistry reg(reg_main.store().path());
    if (!reg.OpenKey(HostsKey, false))
        return;
    const QStringList names = reg.GetKeyNames();
    reg.CloseKey();

    QStringList lines;
    bool anyMailHost = false;
    for (const QString& name : names) {
        try {
            if (platform::StrToInt(reg_main.ReadString(HostPath(name), vType).toStdString()) != 2)
                continue;
        } catch (const platform::EConvertError&) {
            continue; // the loader reports that one
        }
        anyMailHost = true;
        const TPasswordRead password = ReadPasswordState(reg_main, name);
        if (password.Unreadable)
            lines << unreadableLine(name, *password.Unreadable);
    }
    if (anyMailHost)
        if (const auto problem = platform::secretServiceProblem())
            lines.prepend(noSecretServiceLine(*problem));
    SayOnce(window, lines, addLine);
}

namespace {
QString StoreText(const platform::RegistryStore& store)
{
    return QStringLiteral("the host book's store %1 %2").arg(store.path(), store.problem());
}
} // namespace

namespace {

// The loading of the book for ReadHosts and ReadHostBook. With problems, also the password
// lines of ReportPasswordProblems, from the same reads: a mail host's password is read once,
// for its column and its line alike (and for the line alone when the host is skipped).
void readBook(platform::TRegistry& reg, platform::TRegistry1632& reg_main,
              const std::function<void(THostItem)>& add,
              const std::function<void(const QString&)>& note, const TPasswordReader& readPassword,
              QStringList* problems)
{
    if (!reg.OpenKey(HostsKey, true)) {
        note(QStringLiteral("No host is listed: ") + StoreText(reg.store()) + QLatin1Char('.'));
        return;
    }
    QStringList names = reg.GetKeyNames();
    if (names.isEmpty()) {
        const QString path = HostPath(QStringLiteral("Localhost"));
        platform::RegistryStore& store = reg_main.store();
        platform::RegistryStore::Transaction tx(store);
        const bool stored = tx.begun() && store.createKey(path)
            && reg_main.WriteString(path, vAddress, QStringLiteral("127.0.0.1"))
            && reg_main.WriteString(path, vType, QStringLiteral("1")) && tx.commit();
        if (!stored)
            note(QStringLiteral("The default host \"Localhost\" was not stored: ")
                 + StoreText(store) + QLatin1Char('.'));
        names = reg.GetKeyNames();
    }
    bool anyMailHost = false;
    {
        // One snapshot for all the reads: quicker, and a copy writing meanwhile can't tear it.
        const platform::RegistryStore::ReadBatch batch(reg_main.store());
        for (const QString& name : names) {
            const auto skip = [&](const QString& why) {
                note(QStringLiteral("The host \"%1\" is skipped: %2.").arg(name, why));
            };
            const auto typeValue = reg_main.ReadValue(HostPath(name), vType);
            const auto address = typeValue ? reg_main.ReadValue(HostPath(name), vAddress) : std::nullopt;
            const QString typeText = typeValue ? reg_main.ReadString(HostPath(name), vType) : QString();
            int type = 0;
            std::optional<QString> typeProblem;
            try {
                type = platform::StrToInt(typeText.toStdString());
            } catch (const platform::EConvertError& e) {
                typeProblem = QString::fromUtf8(e.what());
            }
            std::optional<TPasswordRead> password;
            // A skipped host's password is read for its line alone.
            if (typeValue && !typeProblem && type == 2 && (address || problems)) {
                anyMailHost = true;
                password = readPassword(reg_main, name);
                if (problems && password->Unreadable)
                    *problems << unreadableLine(name, *password->Unreadable);
            }
            const auto wipe = qScopeGuard([&] {
                if (password)
                    password->Text.fill(QLatin1Char(' '));
            });
            if (!typeValue) {
                skip(QStringLiteral("its \"type\" value is missing"));
                continue;
            }
            if (!address) {
                skip(QStringLiteral("its \"address\" value is missing"));
                continue;
            }
            if (typeProblem) {
                skip(QStringLiteral("its \"type\" value: ") + *typeProblem);
                continue;
            }
            THostItem item;
            item.Caption = name;
            item.SubItems << (address->type == platform::RegType::Sz
                                  ? platform::decodeRegistryText(address->data)
                                  : QString());
            switch (type) {
            case 1:
                item.ImageIndex = 0;
                break;
            case 2:
                item.SubItems << reg_main.ReadString(HostPath(name), vMailPort)
                              << reg_main.ReadString(HostPath(name), vMailUser)
                              << PasswordColumnText(*password);
                item.ImageIndex = 1;
                break;
            case 3:
                item.ImageIndex = 2;
                break;
            default:
                break; // an unknown code lists as a standard host
            }
            add(std::move(item));
        }
    }
    reg.CloseKey();
    if (problems && anyMailHost)
        if (const auto problem = platform::secretServiceProblem())
            problems->prepend(noSecretServiceLine(*problem));
}

} // namespace

void ReadHosts(platform::TRegistry& reg, platform::TRegistry1632& reg_main,
               const std::function<void(THostItem)>& add,
               const std::function<void(const QString&)>& note)
{
    readBook(reg, reg_main, add, note, ReadPasswordState, nullptr);
}

THostBookRead ReadHostBook(platform::TRegistry& reg, platform::TRegistry1632& reg_main,
                           const TPasswordReader& readPassword)
{
    THostBookRead read;
    readBook(
        reg, reg_main, [&](THostItem item) { read.Items.push_back(std::move(item)); },
        [&](const QString& text) { read.Notes << text; }, readPassword, &read.PasswordProblems);
    return read;
}

std::optional<QString> CheckHostEntry(const THostEntry& entry)
{
    if (entry.Name.isEmpty())
        return QStringLiteral("Please enter a name for the new host.");
    if (entry.Name.contains(QLatin1Char('\\')))
        return QStringLiteral("A host name can't contain a backslash (\\).");
    if (platform::registryTextLength(entry.Name) > platform::MaxKeyNameLength)
        return QStringLiteral("A host name can be at most %1 characters long.")
            .arg(platform::MaxKeyNameLength);

    struct Field {
        const QString* text;
        const char* caption;
    };
    std::vector<Field> fields;
    switch (entry.Type) {
    case THostType::htStandard:
        fields = {{&entry.Address, "IP Address or Hostname"}};
        break;
    case THostType::htMail:
        fields = {{&entry.Address, "POP3 Mail Server"},
                  {&entry.MailPort, "Port"},
                  {&entry.MailUser, "POP3 Username"},
                  {&entry.MailPass, "POP3 Password"}};
        break;
    case THostType::htWebsite:
        fields = {{&entry.Address, "Website URL"}};
        break;
    }
    for (const Field& f : fields)
        if (platform::registryTextLength(*f.text) > platform::MaxValueTextLength)
            return QStringLiteral("The field \"%1\" can be at most %2 characters long.")
                .arg(QLatin1String(f.caption))
                .arg(platform::MaxValueTextLength);
    return std::nullopt;
}

void StoreHost(platform::TRegistry1632& reg_main, const THostEntry& entry,
               const std::function<void(const QString&)>& note)
{
    if (auto problem = CheckHostEntry(entry))
        throw platform::Exception(problem->toStdString());
    // Protected before anything is written: a key file that can't be used must not leave a
    // mail host half stored without its password.
    platform::ProtectedPassword protectedPass;
    QByteArray previous;
    if (entry.Type == THostType::htMail)
    {
        platform::TRegistry reg(reg_main.store().path());
        protectedPass = protectMailPass(reg, reg_main, entry);
        if (const auto value = reg_main.ReadValue(HostPath(entry.Name), vMailPass))
            previous = value->data;
    }

    // One transaction: a key left without its values (a full disk) would hide the host.
    platform::RegistryStore& store = reg_main.store();
    platform::RegistryStore::Transaction tx(store);
    const QString path = HostPath(entry.Name);
    bool stored = tx.begun() && store.createKey(path)
        && reg_main.WriteString(path, vType, TypeCode(entry.Type))
        && reg_main.WriteString(path, vAddress, entry.Address);
    if (entry.Type == THostType::htMail) {
        stored = stored && reg_main.WriteString(path, vMailPort, entry.MailPort)
            && reg_main.WriteString(path, vMailUser, entry.MailUser)
            && reg_main.WriteBinary(path, vMailPass, protectedPass.value);
    }
    if (!stored || !tx.commit()) {
        // A Secret Service item made for this store alone would be left with nothing to
        // find it by; one the host had before is still its own.
        if (protectedPass.value != previous)
            platform::ForgetPassword(protectedPass.value);
        throw platform::Exception(
            QStringLiteral("The host \"%1\" was not stored: %2.").arg(entry.Name, StoreText(store))
                .toStdString());
    }
    if (protectedPass.refused && note)
        note(QStringLiteral("HOSTS; The Secret Service did not take the password of host \"%1\" (%2): "
                            "it is protected with the key file %3")
                 .arg(entry.Name, *protectedPass.refused, platform::protectKeyPath()));
}

void RemoveHosts(platform::TRegistry& reg, const QStringList& names,
                 const std::function<void(const QString&)>& note)
{
    if (names.isEmpty())
        return;
    if (!reg.OpenKey(HostsKey, false)) {
        if (reg.store().problem().isEmpty())
            return; // no host book yet: nothing to delete
        throw platform::Exception(
            QStringLiteral("No host was deleted: %1.").arg(StoreText(reg.store())).toStdString());
    }
    platform::RegistryStore& store = reg.store();
    QStringList kept;
    std::vector<std::pair<QString, QByteArray>> deleted; // each deleted host's stored password
    for (const QString& name : names) {
        const auto password = store.value(HostPath(name), vMailPass);
        if (reg.DeleteKey(name)) {
            if (password)
                deleted.emplace_back(name, password->data);
        } else if (store.keyExists(HostPath(name))) {
            kept << QLatin1Char('"') + name + QLatin1Char('"');
        }
    }
    // Only once the host is gone from the store is its keyring item removed: a store that
    // fails leaves the host with a password that still reads. An item that another host
    // still refers to (a copied value) stays.
    if (!deleted.empty()) {
        QList<QByteArray> stillUsed;
        for (const QString& name : reg.GetKeyNames())
            if (const auto value = store.value(HostPath(name), vMailPass))
                stillUsed << value->data;
        for (const auto& [name, value] : deleted) {
            if (stillUsed.contains(value))
                continue;
            if (const auto why = platform::ForgetPassword(value); why && note)
                note(QStringLiteral("HOSTS; The password of host \"%1\" was left in the Secret Service: %2")
                         .arg(name, *why));
        }
    }
    reg.CloseKey();
    if (!kept.isEmpty())
        throw platform::Exception((kept.size() == 1 ? QStringLiteral("The host %1 was not deleted: %2.")
                                                    : QStringLiteral("The hosts %1 were not deleted: %2."))
                                      .arg(kept.join(QStringLiteral(", ")), StoreText(reg.store()))
                                      .toStdString());
}

} // namespace hostbook
