// Name lookup command: the address of the text in the address field and the official name
// of that address, both looked up while the window waits.
#include "app/form_pingmain.h"

#include "netaddr/ip_misc.h"

#include <QLineEdit>

void Tform_pingmain::b_lookupClick()
{
    const QString target = host->text();
    AddLogLine(QStringLiteral("LOOKUP; Attempting to resolve: ") + target);
    const std::int32_t address = netaddr::LookupHostAddr(target.toStdString());
    const std::string dotted = netaddr::IPToStr(address);
    // A failed lookup gives the all-ones address, which is also 255.255.255.255 itself.
    if (dotted == "255.255.255.255") {
        AddLogLine(QStringLiteral("--> Unable to resolve ") + target);
    } else {
        AddLogLine(QStringLiteral(" --> IP Address: ") + QString::fromStdString(dotted));
        AddLogLine(QStringLiteral(" --> Actual Hostname: ") + QString::fromStdString(netaddr::LookupHostName(address)));
    }
    ScrollLogToCaret();
}
