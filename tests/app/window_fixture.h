#pragma once
// A fresh main window per test, with the error box replaced by a list of messages and the
// local host seams fixed, so that no test depends on this machine's name or resolver.
#include "app/form_pingmain.h"
#include "app/web_engine_setup.h"
#include "hostbook/host_book.h"
#include "platform/guard.h"

#include <QApplication>
#include <QStringList>
#include <QTest>

#include <memory>

struct WindowFixture {
    QStringList errors;
    std::unique_ptr<Tform_pingmain> form;

    void create()
    {
        errors.clear();
        platform::setErrorReporter([this](const std::string& m) { errors << QString::fromStdString(m); });
        form = std::make_unique<Tform_pingmain>();
        form->localHostName = [] { return std::optional<std::string>("testhost"); };
        form->localHostAddresses = [](const std::string&) { return std::vector<std::string>{"192.0.2.7"}; };
    }

    void destroy()
    {
        form.reset();
        platform::setErrorReporter({});
    }

    // Whether everything asked of the host book so far has been answered (at start: the
    // local addresses' lines and the first load).
    bool settled() const
    {
        return QTest::qWaitFor([this] { return form->host_book->pending() == 0; }, 15000);
    }
};

// main() as the program starts: the browser engine's settings before the QApplication, so a
// test that shows the web page starts the engine as the program would.
#define QUILLOMAT_APP_TEST_MAIN(TestClass)                                   \
    int main(int argc, char** argv)                                          \
    {                                                                        \
        prepareWebEngine();                                                  \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);          \
        QApplication app(argc, argv);                                        \
        TestClass test;                                                      \
        return QTest::qExec(&test, argc, argv);                              \
    }
