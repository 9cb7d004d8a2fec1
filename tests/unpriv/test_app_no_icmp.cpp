// The real window for an ordinary user without ICMP rights: it comes up, a ping writes the
// echo service's failure and what to do about it, and the window stays up for the rest.
#include "tests/app/window_fixture.h"
#include "icmp_rights.h"

#include "platform/widgets/log_view.h"

#include <QLineEdit>
#include <QTest>
#include <QToolButton>

class TestAppNoIcmp : public QObject {
    Q_OBJECT
    WindowFixture fx;

    QStringList log() const
    {
        QStringList out;
        for (qsizetype i = 0; i < fx.form->info->lineCount(); ++i)
            out << fx.form->info->lineAt(i);
        return out;
    }

private slots:
    void initTestCase()
    {
        if (const QString why = unpriv::reasonToSkip("none"); !why.isEmpty())
            QSKIP(qPrintable(why));
    }
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void pingSaysWhatToDoAndTheWindowStaysUp()
    {
        fx.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(fx.form.get()));
        fx.form->host->setText(QStringLiteral("127.0.0.1"));
        QVERIFY(fx.form->b_ping->isEnabled());
        fx.form->b_ping->click();

        const QString failure = QStringLiteral("PING; Unable to get ping handle");
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(failure), 10000);
        const QStringList lines = log();
        const qsizetype at = lines.indexOf(failure);
        QVERIFY2(at + 1 < lines.size(), qPrintable(lines.join('\n')));
        const QString advice = lines[at + 1];
        QVERIFY2(advice.contains(QStringLiteral("net.ipv4.ping_group_range"))
                     && advice.contains(QStringLiteral("cap_net_raw")),
                 qPrintable(advice));
        QVERIFY2(fx.errors.isEmpty(), qPrintable(fx.errors.join('\n')));
        QVERIFY(fx.form->isVisible());

        // The window goes on, and the same command fails the same way again.
        QTRY_VERIFY(fx.form->b_ping->isEnabled());
        fx.form->b_ping->click();
        QTRY_COMPARE_WITH_TIMEOUT(log().count(failure), qsizetype(2), 10000);
        QVERIFY(fx.form->isVisible());
    }
};

QUILLOMAT_APP_TEST_MAIN(TestAppNoIcmp)
#include "test_app_no_icmp.moc"
