// Whois: Tools > Whois asks a whois server about the address field's text
// (commands::WhoisRun), each line of the answer in the log; Tools > Whois Server sets the
// server asked first instead of IANA's, a setting kept beside the host book.
#include "app/form_pingmain.h"

#include "app/window_runs.h"
#include "hostbook/host_book.h"
#include "platform/guard.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

namespace {
const QString WhoisServerValue = QStringLiteral("whois_server");
} // namespace

void Tform_pingmain::setupWhois()
{
    mm_whois = new QAction(QStringLiteral("&Whois"), this);
    mm_whois->setObjectName(QStringLiteral("mm_whois"));
    mm_whois->setStatusTip(QStringLiteral("ask a whois server about a domain, an address, a network or an AS number"));
    mm_whoisserver = new QAction(QStringLiteral("Whois &Server..."), this);
    mm_whoisserver->setObjectName(QStringLiteral("mm_whoisserver"));
    mm_whoisserver->setStatusTip(QStringLiteral("the whois server asked first (whois.iana.org unless set)"));
    // After the last command (the menu is in name order), before the switches.
    const QList<QAction*> items = mm_tools->actions();
    const qsizetype trace = items.indexOf(mm_trace->menuAction());
    QAction* before = trace >= 0 && trace + 1 < items.size() ? items[trace + 1] : nullptr;
    mm_tools->insertAction(before, mm_whois);
    mm_tools->insertAction(before, mm_whoisserver);
    connect(mm_whois, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_whoisClick(); }));
    connect(mm_whoisserver, &QAction::triggered, this, platform::guard([this](auto&&...) { mm_whoisserverClick(); }));
}

void Tform_pingmain::readWhoisServer()
{
    if (!host_book)
        return;
    // A server set by the user before the answer wins (the book drops the answer).
    host_book->ReadSetting(this, WhoisServerValue, [this](const QString& value) {
        WhoisServer = commands::ParseWhoisServer(value.toStdString()) ? value.trimmed() : QString();
    });
}

void Tform_pingmain::mm_whoisClick()
{
    ActiveTool = atWhois;
    runs_->whois.start();
}

void Tform_pingmain::mm_whoisserverClick()
{
    // Opened without a nested loop; the answer comes with its signal.
    auto* dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("whois_server_dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Whois Server"));
    dialog->setLabelText(QStringLiteral("Server asked first (HOST or HOST:PORT).\nEmpty: %1")
                             .arg(QLatin1String(commands::DefaultWhoisServer)));
    dialog->setTextValue(WhoisServer);
    connect(dialog, &QInputDialog::textValueSelected, this, platform::guard([this](const QString& value) {
        const QString server = value.trimmed();
        if (!server.isEmpty() && !commands::ParseWhoisServer(server.toStdString())) {
            AddLogLine(QStringLiteral("WHOIS; '%1' is no whois server (HOST or HOST:PORT); the server is unchanged")
                           .arg(server));
            ScrollLogToCaret();
            return;
        }
        WhoisServer = server;
        AddLogLine(QStringLiteral("WHOIS; Server asked first: %1")
                       .arg(server.isEmpty() ? QLatin1String(commands::DefaultWhoisServer) : server));
        ScrollLogToCaret();
        // A store that can't be written keeps it for this run only (the book's log line says so).
        if (host_book)
            host_book->WriteSetting(WhoisServerValue, server);
    }));
    dialog->open();
}
