#include "app/application.h"

#include "platform/guard.h"

#include <QApplication>
#include <QMessageBox>

void InitApplication()
{
    QApplication::setApplicationName(QStringLiteral("ostravell-quillomat"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ostravell-quillomat"));
    SetApplicationTitle(QStringLiteral("Ostravell Quillomat! v2.0"));

    // The error box: an exception that leaves a handler is shown here, and the program goes on.
    // Opened, not executed: no event loop runs inside the handler that failed, which has
    // returned by the time the box is answered. The box deletes itself when closed.
    platform::setErrorReporter([](const std::string& message) {
        auto* box = new QMessageBox(QMessageBox::Critical, ApplicationTitle(), QString::fromStdString(message),
                                    QMessageBox::Ok, QApplication::activeWindow());
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
}

// The title is kept on the application object, and not as Qt's display name: the platforms
// append the display name to every window caption that doesn't end with it ("… — name"), so
// the dialog's and the web page's captions would carry the program's title twice.
namespace {
constexpr const char* TitleProperty = "quillomatApplicationTitle";
}

QString ApplicationTitle()
{
    return qApp ? qApp->property(TitleProperty).toString() : QString();
}

void SetApplicationTitle(const QString& title)
{
    if (qApp)
        qApp->setProperty(TitleProperty, title);
}
