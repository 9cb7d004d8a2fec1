// Program start-up: the application object, its title, the main window, then the loop.
#include "app/application.h"
#include "app/form_pingmain.h"
#include "app/web_engine_setup.h"
#include "platform/guard.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Read once, when the browser engine starts on the web page. No shared OpenGL context is
    // asked for here: it would load a software rasteriser at every start; the engine's plugin
    // sets one up when the web page is first used.
    prepareWebEngine();

    QApplication app(argc, argv);
    InitApplication();

    // Created first, so it is the main window; the Add Host dialog form_pingadd comes with it,
    // hidden (the hosts pane creates it as the window is set up).
    Tform_pingmain form_pingmain;

    form_pingmain.showMaximized();
    const int rc = QApplication::exec();
    platform::setErrorReporter({});
    return rc;
}
