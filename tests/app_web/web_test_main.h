#pragma once
// main() for the browser tests: the engine's start-up settings go into the environment
// before the QApplication exists, and nothing else, as the program itself does.
#include "app/web_engine_setup.h"

#include <QApplication>
#include <QTest>

#define QUILLOMAT_WEB_TEST_MAIN(TestClass)                                   \
    int main(int argc, char** argv)                                          \
    {                                                                        \
        prepareWebEngine();                                                  \
        QApplication app(argc, argv);                                        \
        TestClass test;                                                      \
        return QTest::qExec(&test, argc, argv);                              \
    }
