// The floor under any Qt Widgets window: a main window holding one label, shown, then its
// resident memory once idle (1.5 s after the show). Compared with the program's idle RSS, it
// says how much of that is Qt's own, paid by any window at all.
//
//   DISPLAY=:N build/<dir>/bench/startup/bare_window   (on a private Xvfb, as run_startup.sh uses)
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("hello"), &window));
    window.resize(600, 400);
    window.show();
    QTimer::singleShot(1500, &app, [&app] {
        QFile status(QStringLiteral("/proc/self/status"));
        if (status.open(QIODevice::ReadOnly))
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS") || line.startsWith("RssAnon") || line.startsWith("RssFile"))
                    std::printf("%s\n", line.simplified().constData());
        app.quit();
    });
    return app.exec();
}
