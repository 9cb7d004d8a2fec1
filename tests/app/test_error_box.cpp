// The error box as the program sets it up: shown without an event loop of its own, so the
// handler that failed returns at once and the window goes on being served meanwhile.
#include "app/application.h"
#include "platform/guard.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class TestErrorBox : public QObject {
    Q_OBJECT

    static QList<QMessageBox*> boxes()
    {
        QList<QMessageBox*> out;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                out << box;
        return out;
    }

private slots:
    void initTestCase() { InitApplication(); }
    void cleanupTestCase() { platform::setErrorReporter({}); }

    void theBoxOpensWithoutALoopOfItsOwn()
    {
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        // Runs only from an event loop: if the error box ran one of its own, this would run
        // inside reportError, see the box up, and close it so the test can go on to fail.
        bool returned = false;
        bool ranInside = false;
        QTimer::singleShot(0, &window, [&] {
            if (returned)
                return;
            ranInside = true;
            for (QMessageBox* box : boxes())
                box->done(QMessageBox::Ok);
        });
        platform::guarded([] { throw std::runtime_error("The host \"x\" was not stored."); });
        returned = true;
        QVERIFY(!ranInside);

        const QList<QMessageBox*> shown = boxes();
        QCOMPARE(shown.size(), qsizetype(1));
        QPointer<QMessageBox> box = shown.first();
        QCOMPARE(box->icon(), QMessageBox::Critical);
        QCOMPARE(box->text(), QStringLiteral("The host \"x\" was not stored."));
        QCOMPARE(box->windowTitle(), ApplicationTitle());
        QCOMPARE(box->parentWidget(), &window);
        QVERIFY(box->isModal()); // the window is blocked from input, not its thread

        // The window's timers go on while the box is up; answered, the box goes.
        QElapsedTimer clock;
        clock.start();
        QTRY_VERIFY(clock.elapsed() >= 50);
        QVERIFY(box);
        box->button(QMessageBox::Ok)->click();
        QTRY_VERIFY(!box);
    }
};

QTEST_MAIN(TestErrorBox)
#include "test_error_box.moc"
