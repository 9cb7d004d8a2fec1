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
    showMinimized();
}

void Tform_pingmain::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    if (e->type() != QEvent::WindowStateChange)
        return;
    const auto* change = static_cast<QWindowStateChangeEvent*>(e);
    const bool wasMinimized = change->oldState() & Qt::WindowMinimized;
    if (isMinimized() && !wasMinimized) {
        restoreMaximized_ = change->oldState() & Qt::WindowMaximized;
        // With a tray the window leaves the taskbar and the icon takes its place; without
        // one it stays minimized where the window manager keeps it, or it would be lost.
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            tray_icon->show();
            // Hiding inside the state change confuses some window managers; do it next.
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    hide();
            });
        }
        platform::guarded([this] { tray_iconMinimize(); });
    } else if (!isMinimized() && wasMinimized) {
        tray_icon->hide();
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
    tray_icon->hide();
    tray_iconRestore();
}
