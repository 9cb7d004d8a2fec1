#pragma once
// main() for the browser tests: the engine's start-up settings go into the environment
// before the QApplication exists, as the program itself does.
#include "app/web_engine_setup.h"

#include <QApplication>
#include <QTest>

#define QUILLOMAT_WEB_TEST_MAIN(TestClass)                                   \
    int main(int argc, char** argv)                                          \
    {                                                                        \
        prepareWebEngine();                                                  \
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);          \
        QApplication app(argc, argv);                                        \
        TestClass test;                                                      \
        return QTest::qExec(&test, argc, argv);                              \
    }
