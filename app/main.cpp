// Program start-up: the application object, its title, the main window, then the loop.
#include "app/application.h"
#include "app/form_pingmain.h"
#include "app/web_engine_setup.h"
#include "platform/guard.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <sys/auxv.h>

namespace {

// Installed with cap_net_raw, the program runs in secure-execution mode: the dynamic loader
// drops LD_LIBRARY_PATH and the like, but Qt, the GL loaders, GIO and the web control still
// read these and would load code from a folder of the caller's choosing into a process that
// holds the capability. Installed files only, then, as for the loader's own paths.
void ignoreCodePathsInSecureMode()
{
    if (getauxval(AT_SECURE) == 0)
        return;
    constexpr const char* names[] = {
        "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML2_IMPORT_PATH", "QML_IMPORT_PATH",
        "QTWEBENGINEPROCESS_PATH", "QTWEBENGINE_RESOURCES_PATH", "QTWEBENGINE_LOCALES_PATH",
        "QUILLOMAT_WEBENGINE_PLUGIN", "LIBGL_DRIVERS_PATH", "__EGL_VENDOR_LIBRARY_DIRS",
        "__EGL_VENDOR_LIBRARY_FILENAMES", "GBM_BACKENDS_PATH", "GIO_EXTRA_MODULES", "GIO_MODULE_DIR",
    };
    for (const char* name : names) {
        if (std::getenv(name)) {
            std::fprintf(stderr, "quillomat: %s ignored: the program holds a capability (cap_net_raw)\n", name);
            unsetenv(name);
        }
    }
}

} // namespace

int main(int argc, char* argv[])
{
    ignoreCodePathsInSecureMode();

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
