// The start-up lines of the log, written when the window is first shown.
#include "app/form_pingmain.h"

#include "platform/errors.h"

void Tform_pingmain::FormShow()
{
    const std::optional<std::string> name = localHostName ? localHostName() : std::nullopt;
    if (!name)
        throw platform::Exception("Winsock.GetHostName failed");
    AddLogLine(QStringLiteral("STARTUP; Hostname Detected: ") + QString::fromLocal8Bit(*name));

    const std::vector<std::string> addresses = localHostAddresses(*name);
    if (!addresses.empty()) {
        AddLogLine(QStringLiteral("STARTUP; Following IP Address(es) detected:"));
        for (const std::string& a : addresses)
            AddLogLine(QStringLiteral(" ->") + QString::fromStdString(a));
    }

    LoadHosts();
    fitUrlField();
}
