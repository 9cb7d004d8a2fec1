// The IPv4/IPv6 preference for names of both families: a checkable Tools menu item that
// switches PreferIPv6 and keeps it in the program's settings, read back when the host book
// beside it is first loaded (opening the store any earlier would change what that load
// finds).
#include "app/form_pingmain.h"

#include "hostbook/host_book.h"
#include "platform/guard.h"

#include <QAction>
#include <QMenu>

namespace {
const QString PreferIPv6Value = QStringLiteral("prefer_ipv6");
} // namespace

void Tform_pingmain::setupPreferIPv6()
{
    mm_preferipv6 = new QAction(QStringLiteral("Prefer IPv6"), this);
    mm_preferipv6->setObjectName(QStringLiteral("mm_preferipv6"));
    mm_preferipv6->setStatusTip(
        QStringLiteral("where a name has IPv4 and IPv6 addresses, ping, trace, scan, finger and time use IPv6"));
    mm_preferipv6->setCheckable(true);
    mm_preferipv6->setChecked(PreferIPv6);
    mm_tools->insertAction(mm_hosttools->menuAction(), mm_preferipv6);
    mm_tools->insertSeparator(mm_hosttools->menuAction());
    connect(mm_preferipv6, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_preferipv6Click(); }));
}

void Tform_pingmain::readPreferIPv6()
{
    if (!host_book)
        return;
    // Only "1" turns it on: a missing, damaged or foreign value leaves IPv4 first. A switch by
    // the user before the answer wins (the book drops the answer).
    host_book->ReadSetting(this, PreferIPv6Value, [this](const QString& value) {
        PreferIPv6 = value == QLatin1String("1");
        mm_preferipv6->setChecked(PreferIPv6);
    });
}

void Tform_pingmain::mm_preferipv6Click()
{
    PreferIPv6 = mm_preferipv6->isChecked();
    // A store that can't be written leaves the switch in effect for this run only (the host
    // book's log line says so).
    if (host_book)
        host_book->WriteSetting(PreferIPv6Value, PreferIPv6 ? QStringLiteral("1") : QStringLiteral("0"));
}
