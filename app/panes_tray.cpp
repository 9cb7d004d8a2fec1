// Showing and hiding the hosts pane and the pages, and minimizing to the tray icon.
#include "app/form_pingmain.h"

#include "app/pane_splitter.h"
#include "platform/guard.h"

#include <QAction>
#include <QApplication>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QWindowStateChangeEvent>

void Tform_pingmain::setHostsPaneShown(bool shown)
{
    hosts->setVisible(shown);
    mm_hidehosts->setEnabled(shown);
    pm_hidehosts->setEnabled(shown);
    mm_showhosts->setEnabled(!shown);
    pm_showhosts->setEnabled(!shown);
}

void Tform_pingmain::setPagesShown(bool shown)
{
    page_control->setVisible(shown);
    mm_hidepages->setEnabled(shown);
    pm_hidepages->setEnabled(shown);
    mm_showpages->setEnabled(!shown);
    pm_showpages->setEnabled(!shown);
}

void Tform_pingmain::mm_hidehostsClick() { setHostsPaneShown(false); }
void Tform_pingmain::mm_showhostsClick() { setHostsPaneShown(true); }
void Tform_pingmain::mm_hidepagesClick() { setPagesShown(false); }
void Tform_pingmain::mm_showpagesClick() { setPagesShown(true); }

void Tform_pingmain::tray_iconMinimize()
{
    pm_trayrestore->setEnabled(true);
}

void Tform_pingmain::tray_iconRestore()
{
    pm_trayrestore->setEnabled(false);
}

void Tform_pingmain::MinimizeApplication()
{
    // In the tray already: there is nothing to minimize, and showing the window minimized
    // would bring it out of the tray.
    if (inTray_)
        return;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // Straight to the tray, without asking the window manager to minimize first: hiding
        // the window while the window manager minimizes it is a race that the tray icon lost.
        restoreMaximized_ = isMaximized();
        hideToTray();
        tray_iconMinimize();
    } else {
        showMinimized();
    }
}

void Tform_pingmain::hideToTray()
{
    inTray_ = true;
    trayIcon()->show();
    hide();
    trayWatch_->start();
}

void Tform_pingmain::leftTray()
{
    if (!inTray_)
        return;
    inTray_ = false;
    trayWatch_->stop();
    if (tray_icon)
        tray_icon->hide();
    tray_iconRestore();
}

void Tform_pingmain::trayWatchTick()
{
    // The tray host has gone (a panel that ended or restarted): the icon went with it, and
    // a hidden window without an icon would be lost, so it comes back on screen.
    if (inTray_ && !QSystemTrayIcon::isSystemTrayAvailable())
        pm_trayrestoreClick();
}

void Tform_pingmain::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    // The window in the tray is hidden; what the window manager reports as it lets the window
    // go says nothing about the tray icon, which stays until the window is shown again.
    if (inTray_)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(e);
    const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !wasMinimized) {
        restoreMaximized_ = change->oldState() & Qt::WindowMaximized;
        // The window manager's own minimize: with a tray the window leaves the taskbar for the
        // icon; without one it stays minimized where the window manager keeps it, or it would
        // be lost. Hiding inside the state change confuses some window managers; do it next.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            QTimer::singleShot(0, this, [this] {
                if (isMinimized() && isVisible() && !inTray_ && QSystemTrayIcon::isSystemTrayAvailable())
                    hideToTray();
            });
        }
        platform::guarded([this] { tray_iconMinimize(); });
    } else if (!isMinimized() && wasMinimized) {
        platform::guarded([this] { tray_iconRestore(); });
    }
}

void Tform_pingmain::pm_trayrestoreClick()
{
    if (restoreMaximized_)
        showMaximized();
    else
        showNormal();
    raise();
    activateWindow();
    // Showing has ended the tray's part already; a window that was only minimized (no tray)
    // has its Restore item disabled here.
    leftTray();
    tray_iconRestore();
}
