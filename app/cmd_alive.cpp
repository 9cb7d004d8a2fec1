// The keep-alive mode: its three Start/Stop pairs kept in step, a timer whose ticks do
// nothing, and an HTTP client that only holds settings. Nothing here touches the network.
#include "app/form_pingmain.h"

#include "app/http_cli.h"
#include "platform/hires_timer.h"

#include <QAction>

namespace {

void setAliveMenus(Tform_pingmain& w, bool on)
{
    w.pm_alivestart->setEnabled(!on);
    w.pm_alivestop->setEnabled(on);
    w.pm_trayalivestart->setEnabled(!on);
    w.pm_trayalivestop->setEnabled(on);
    w.mm_alivestart->setEnabled(!on);
    w.mm_alivestop->setEnabled(on);
}

} // namespace

void Tform_pingmain::setupKeepAlive()
{
    timer_alive = new platform::THiResTimer(this);
    timer_alive->setObjectName(QStringLiteral("timer_alive"));
    timer_alive->setResolution(60000);
    // The period stays at the timer's default of 100 ms.
    timer_alive->OnTimer = [this](QObject* sender) { timer_aliveTimer(sender); };

    web_cli = new THttpCli(this);
    web_cli->setObjectName(QStringLiteral("web_cli"));
    web_cli->URL = QStringLiteral("http://www.ostravell.example/ostravell/heartwick.htm");
    web_cli->ProxyPort = QStringLiteral("80");
    web_cli->NoCache = false;
    web_cli->ContentTypePost = QStringLiteral("application/x-www-form-urlencoded");
    web_cli->MultiThreaded = false;
}

void Tform_pingmain::pm_alivestartClick()
{
    setAliveMenus(*this, true);
    MinimizeApplication();
    // Raises when the timer can't run; the menus then stay on and Stop sets them back.
    timer_alive->setEnabled(true);
    timer_aliveTimer(sender());
}

void Tform_pingmain::pm_alivestopClick()
{
    setAliveMenus(*this, false);
    timer_alive->setEnabled(false);
}

void Tform_pingmain::timer_aliveTimer(QObject*)
{
    // Runs on the timer's own thread; the mode has nothing to do on a tick.
}
