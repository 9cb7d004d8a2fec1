// Writes count hosts with a prefix into the store, as a second running copy would.
// Usage: registry_writer STORE PREFIX COUNT [--wait]. With --wait it starts when a line comes on
// standard input, so that several copies can be let go at once. Exit code: 0 when every write
// succeeded.
#include "platform/registry_store.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "--wait") == 0))
        return 2;
    if (argc == 5) {
        char line[8];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
    }
    const QString store = QString::fromLocal8Bit(argv[1]);
    const QString prefix = QString::fromLocal8Bit(argv[2]);
    const int count = QString::fromLocal8Bit(argv[3]).toInt();
    const QString hosts = QStringLiteral("SOFTWARE\\Ostravell\\Quillomat!\\Config\\Hosts");
    platform::TRegistry reg(store);
    platform::TRegistry1632 values(store);
    reg.store().setBusyTimeout(20000);
    values.store().setBusyTimeout(20000);
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const QString name = prefix + QString::number(i);
        if (!reg.OpenKey(hosts, true)) {
            ++failures;
            continue;
        }
        try {
            reg.CreateKey(name);
        } catch (...) {
            ++failures;
            continue;
        }
        const QString path = hosts + QLatin1Char('\\') + name;
        failures += !values.WriteString(path, QStringLiteral("type"), QStringLiteral("1"));
        failures += !values.WriteString(path, QStringLiteral("address"), name + ".example");
        // Both copies also overwrite one shared value: the last write wins, nothing breaks.
        failures += !values.WriteString(hosts, QStringLiteral("last"), name);
        reg.CloseKey();
    }
    std::printf("%d\n", failures);
    return failures == 0 ? 0 : 1;
}
