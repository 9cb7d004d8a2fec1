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
    platform::setErrorReporter([](const std::string& message) {
        QMessageBox::critical(QApplication::activeWindow(), ApplicationTitle(), QString::fromStdString(message));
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
