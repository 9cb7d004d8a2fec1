// The command state: the tools follow the address field, copy follows the log's selection and
// focus, the stop command dispatches on ActiveTool, and the time stamps.
#include "window_fixture.h"

#include "platform/widgets/log_view.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

class TestCommandState : public QObject {
    Q_OBJECT
    WindowFixture fx;

    QList<QToolButton*> tools() const
    {
        return {fx.form->b_ping, fx.form->b_trace, fx.form->b_finger, fx.form->b_lookup, fx.form->b_time};
    }
    QList<bool> toolStates() const
    {
        QList<bool> s;
        for (auto* b : tools())
            s << b->isEnabled();
        return s;
    }
    void showActive()
    {
        fx.form->show();
        fx.form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fx.form.get()));
        QVERIFY(fx.settled()); // the start-up lines are in
    }
    QStringList linesFrom(qsizetype first) const
    {
        QStringList out;
        for (qsizetype i = first; i < fx.form->info->lineCount(); ++i)
            out << fx.form->info->lineAt(i);
        return out;
    }

private slots:
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void toolsFollowAddressField_data()
    {
        // Steps: "type:TEXT", "key:backspace", "key:enter", "set:TEXT", "paste:TEXT", "clear".
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("start") << QStringList{} << false;
        QTest::newRow("first character typed") << QStringList{"type:a"} << true;
        QTest::newRow("last character deleted") << QStringList{"type:ab", "key:backspace", "key:backspace"} << false;
        QTest::newRow("one character of two deleted") << QStringList{"type:ab", "key:backspace"} << true;
        QTest::newRow("a blank counts") << QStringList{"type: "} << true;
        QTest::newRow("blanks only, after text") << QStringList{"type:x  ", "key:home", "key:delete"} << true;
        QTest::newRow("pasted") << QStringList{"paste:www.example.test"} << true;
        QTest::newRow("set by a program") << QStringList{"set:10.1.2.3"} << true;
        QTest::newRow("set empty by a program") << QStringList{"set:10.1.2.3", "set:"} << false;
        QTest::newRow("field cleared") << QStringList{"type:host", "clear"} << false;
        QTest::newRow("enter keeps the state") << QStringList{"type:h", "key:enter"} << true;
    }
    void toolsFollowAddressField()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, enabled);
        showActive();
        QLineEdit* host = fx.form->host;
        host->setFocus();
        for (const QString& step : steps) {
            const QString arg = step.section(':', 1);
            if (step.startsWith("type:"))
                QTest::keyClicks(host, arg);
            else if (step == "key:backspace")
                QTest::keyClick(host, Qt::Key_Backspace);
            else if (step == "key:delete")
                QTest::keyClick(host, Qt::Key_Delete);
            else if (step == "key:home")
                QTest::keyClick(host, Qt::Key_Home);
            else if (step == "key:enter")
                QTest::keyClick(host, Qt::Key_Return);
            else if (step.startsWith("set:"))
                host->setText(arg);
            else if (step.startsWith("paste:")) {
                QGuiApplication::clipboard()->setText(arg);
                QTest::keyClick(host, Qt::Key_V, Qt::ControlModifier);
            } else if (step == "clear")
                host->clear();
            else
                QFAIL(qPrintable("unknown step " + step));
        }
        QCOMPARE(toolStates(), QList<bool>(5, enabled));
        // Only the five tools follow the field.
        QVERIFY(!fx.form->b_stoptcp->isEnabled());
        QVERIFY(!fx.form->b_copy->isEnabled());
        QVERIFY(!fx.form->b_scanner->isEnabled());
    }

    void enterInTheAddressFieldStartsNothing()
    {
        showActive();
        const qsizetype before = fx.form->info->lineCount();
        fx.form->host->setFocus();
        QTest::keyClicks(fx.form->host, "127.0.0.1");
        QTest::keyClick(fx.form->host, Qt::Key_Return);
        QTest::keyClick(fx.form->host, Qt::Key_Enter);
        QCoreApplication::processEvents();
        QCOMPARE(fx.form->info->lineCount(), before);
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atNone));
    }

    void copyFollowsSelectionAndFocus()
    {
        showActive();
        Tform_pingmain& w = *fx.form;
        for (int i = 0; i < 5; ++i)
            w.AddLogLine(QStringLiteral("PING; line %1 of the log").arg(i));
        QCoreApplication::processEvents();
        QWidget* vp = w.info->viewport();
        const QPoint from = w.info->pointForPosition({0, 0}) + QPoint(1, 3);
        const QPoint to = w.info->pointForPosition({1, 6}) + QPoint(1, 3);

        // A selection made with the mouse enables copy.
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        QTest::mouseMove(vp, to);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
        QVERIFY(w.info->selectionLength() > 0);
        QVERIFY(w.b_copy->isEnabled());

        // The button copies exactly the selection.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(w.b_copy, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), w.info->selectedText());

        // Clicking in the log without selecting disables it.
        w.info->setFocus();
        QTest::mouseClick(vp, Qt::LeftButton, {}, from);
        QCOMPARE(w.info->selectionLength(), 0);
        QVERIFY(!w.b_copy->isEnabled());

        // A keyboard selection alone leaves the button as it is ...
        QTest::keyClick(w.info, Qt::Key_End, Qt::ShiftModifier);
        QVERIFY(w.info->selectionLength() > 0);
        QVERIFY(!w.b_copy->isEnabled());

        // ... until the focus changes: leaving disables, entering with a selection enables.
        w.host->setFocus();
        QTRY_VERIFY(!w.info->hasFocus());
        QVERIFY(!w.b_copy->isEnabled());
        w.info->setFocus();
        QTRY_VERIFY(w.b_copy->isEnabled());
        w.host->setFocus();
        QTRY_VERIFY(!w.b_copy->isEnabled());
    }

    void copyWithoutSelectionLeavesTheClipboard()
    {
        showActive();
        fx.form->AddLogLine(QStringLiteral("TIME; something"));
        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        fx.form->b_copyClick();
        fx.form->mm_copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
    }

    void editCopyTakesTheLogSelectionButNotFromTheFields()
    {
        showActive();
        Tform_pingmain& w = *fx.form;
        w.AddLogLine(QStringLiteral("LOOKUP; alpha"));
        w.AddLogLine(QStringLiteral("LOOKUP; beta"));
        const qsizetype last = w.info->lineCount() - 1;
        w.info->setSelection({last, 8}, {last, 12});
        QCOMPARE(w.info->selectedText(), QStringLiteral("beta"));

        // The menu item, and its short-cut while the log has the focus.
        QGuiApplication::clipboard()->clear();
        w.mm_copy->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta"));
        QGuiApplication::clipboard()->clear();
        w.info->setFocus();
        QTRY_VERIFY(w.info->hasFocus());
        QTest::keyClick(w.info, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("beta"));

        // Ctrl+C in the address field copies the field's own selection.
        w.host->setText(QStringLiteral("fieldtext"));
        w.host->setFocus();
        QTRY_VERIFY(w.host->hasFocus());
        w.host->selectAll();
        QTest::keyClick(w.host, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("fieldtext"));
    }

    // The stop dispatches on ActiveTool, and only to a command that is under way: then its
    // "Cancelled!" line, brought into view; with nothing under way, nothing at all. (The ping
    // and trace runs are set going and stopped against the lab in tests/app_commands.)
    void stopDispatchesOnActiveTool_data()
    {
        QTest::addColumn<int>("tool");
        QTest::addColumn<QString>("hostText");
        QTest::addColumn<bool>("underWay");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<bool>("toolsAfter");
        using F = Tform_pingmain;
        QTest::newRow("none") << int(F::atNone) << QString() << false << QStringList{} << false;
        QTest::newRow("ping, none under way") << int(F::atPing) << QString("h") << false << QStringList{} << true;
        QTest::newRow("trace, none under way") << int(F::atTrace) << QString("h") << false << QStringList{} << true;
        // A name the hosts file answers: no name server is asked.
        // Stopped while its name resolves: the cancelled lookup ends the query as it always has.
        QTest::newRow("finger") << int(F::atFinger) << QString("u@localhost") << true
                                << QStringList{"FINGER; Cancelled!", "FINGER; Error encountered [10004]",
                                               "FINGER; Query Completed!"}
                                << true;
        QTest::newRow("finger, none under way") << int(F::atFinger) << QString("u@localhost") << false << QStringList{}
                                                << true;
        // The time query's own step says that it was cancelled, like the others.
        QTest::newRow("time") << int(F::atTime) << QString("localhost") << true << QStringList{"TIME; Cancelled!"} << true;
        QTest::newRow("time, none under way") << int(F::atTime) << QString() << false << QStringList{} << false;
        // The scanner disabled the tools when it started; stopping it gives them back even
        // with nothing in the address field.
        QTest::newRow("scanner, empty field") << int(F::atScanner) << QString() << true
                                              << QStringList{"SCANNER; Cancelled!"} << true;
        QTest::newRow("scanner, none under way") << int(F::atScanner) << QString() << false << QStringList{} << false;
    }
    void stopDispatchesOnActiveTool()
    {
        QFETCH(int, tool);
        QFETCH(QString, hostText);
        QFETCH(bool, underWay);
        QFETCH(QStringList, lines);
        QFETCH(bool, toolsAfter);
        showActive();
        Tform_pingmain& w = *fx.form;
        w.host->setText(hostText);
        if (tool == Tform_pingmain::atScanner)
            w.DisableTools();
        // Enough lines that a scroll to the caret would move the view.
        for (int i = 0; i < 300; ++i)
            w.AddLogLine(QStringLiteral("PING; filler %1").arg(i));
        QCoreApplication::processEvents();
        QVERIFY(!w.info->isLineVisible(w.info->lineCount() - 1));

        w.ActiveTool = tool;
        for (int round = 0; round < 2; ++round) {
            // Stop again later repeats the same branch, since ActiveTool keeps its value. The
            // command is started for real and stopped before the event loop runs again, so
            // its name lookup is still out.
            if (underWay && tool == Tform_pingmain::atFinger)
                w.b_fingerClick();
            else if (underWay && tool == Tform_pingmain::atTime)
                w.b_timeClick();
            else if (underWay && tool == Tform_pingmain::atScanner)
                w.pm_pingscannerClick();
            QCOMPARE(w.activeCommandUnderWay(), underWay);
            const qsizetype before = w.info->lineCount();
            w.b_stoptcp->setEnabled(true);
            QTest::mouseClick(w.b_stoptcp, Qt::LeftButton);
            QVERIFY(!w.b_stoptcp->isEnabled());
            QCOMPARE(linesFrom(before), lines);
            QCOMPARE(w.ActiveTool, tool);
            QCOMPARE(toolStates(), QList<bool>(5, toolsAfter));
            QVERIFY(!w.activeCommandUnderWay());
            QCOMPARE(w.info->isLineVisible(w.info->lineCount() - 1), !lines.isEmpty());
        }
        QVERIFY(fx.errors.isEmpty());
    }

    void timeStampText_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");
        const QDateTime morning(QDate(2001, 3, 7), QTime(9, 5, 3));
        const QDateTime late(QDate(1999, 12, 31), QTime(23, 59, 59));
        const QDateTime midnight(QDate(2026, 11, 30), QTime(0, 0, 0));
        QTest::newRow("time, leading zeros") << morning << "time" << "09:05:03";
        QTest::newRow("date, month first") << morning << "date" << "03.07.2001";
        QTest::newRow("time, 24-hour clock") << late << "time" << "23:59:59";
        QTest::newRow("date, two-digit month and day") << late << "date" << "12.31.1999";
        QTest::newRow("midnight") << midnight << "time" << "00:00:00";
        QTest::newRow("case differs: date") << morning << "Time" << "03.07.2001";
        QTest::newRow("trailing blank: date") << morning << "time " << "03.07.2001";
        QTest::newRow("empty kind: date") << midnight << "" << "11.30.2026";
    }
    void timeStampText()
    {
        QFETCH(QDateTime, now);
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        int reads = 0;
        fx.form->clock = [&] { ++reads; return now; };
        QCOMPARE(fx.form->TimeStampText(kind), expected);
        QCOMPARE(reads, 1);
    }
};

QUILLOMAT_APP_TEST_MAIN(TestCommandState)
#include "test_command_state.moc"
