// Port scan: Tools > Port Scan runs a commands::PortScanRun against the address field's host
// over the ports field's list; its rows are the statistics list's, and a double click on an
// open web port opens it in the web pane.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "netaddr/ip_address.h"
#include "platform/guard.h"

#include <QAction>
#include <QLineEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <QUrl>

void Tform_pingmain::setupPortScan()
{
    connect(mm_portscan, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_portscanClick(); }));
    connect(stats, &QTreeWidget::itemDoubleClicked, this,
            platform::guard([this](QTreeWidgetItem* item, int) { statsDblClick(item); }));
}

void Tform_pingmain::mm_portscanClick()
{
    // Bad ports or time-out: the message names the field, and nothing under way is ended.
    runs_->ports.checkInputs();
    hostQueue_.clear(); // double-clicked hosts still to ping would end this command
    ActiveTool = atPorts;
    runs_->endRunsFor(atPorts);
    runs_->ports.start();
}

QString Tform_pingmain::webUrlOfPortRow(const QTreeWidgetItem* item) const
{
    if (!item || statsOrigin().command != QLatin1String("ports"))
        return {};
    // Columns of a port scan's row: port, state, service, answer time, address.
    const int port = item->text(commands::colNumber).toInt();
    const QString service = item->text(commands::colHostname);
    if (item->text(commands::colAddress) != QLatin1String("open"))
        return {};
    const bool https = port == 443 || port == 8443 || service == QLatin1String("https");
    const bool web = https || port == 80 || port == 8080 || service == QLatin1String("http");
    const netaddr::ParsedLiteral address = netaddr::ParseLiteral(item->text(commands::colPercent).toStdString());
    if (!web || !address.address)
        return {};
    QUrl url;
    url.setScheme(https ? QStringLiteral("https") : QStringLiteral("http"));
    url.setHost(QString::fromStdString(address.address->text())); // QUrl brackets an IPv6 address itself
    if (port != (https ? 443 : 80))
        url.setPort(port);
    url.setPath(QStringLiteral("/"));
    return url.toString();
}

void Tform_pingmain::statsDblClick(QTreeWidgetItem* item)
{
    const QString url = webUrlOfPortRow(item);
    if (url.isEmpty())
        return;
    page_control->setCurrentWidget(ts_web);
    if (weburl->text() != url)
        weburl->setText(url);
    NavigateToURL();
}
