// The ping scanner over IPv6 hosts of the book in the real main window, against the lab:
// IPv6 literals (bracketed too) and names of either family are resolved as the scan starts,
// pinged in passes beside IPv4 rows, and marked as their answers come; a host that drops
// echo requests and one that isn't there stay unlit, and a malformed text is no address.
#include <QtTest>

#include "echo/ping.h"
#include "tests/app_hosts/hosts_fixture.h"
#include "tests/lab/lab_hosts.h"

#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>

class TestScanner6 : public QObject {
    Q_OBJECT
    HostsFixture fx;
    int answers = 0; // replies and time-outs handed to scannerEchoReply

    static QString s(std::string_view v) { return QString::fromUtf8(v.data(), qsizetype(v.size())); }
    bool addressShownInFull(int i) const
    {
        const int margins = 2 * (fx.stats()->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, fx.stats()) + 1);
        const int room = fx.stats()->header()->sectionSize(2) - margins;
        const QString text = fx.row(i)->text(2);
        return fx.stats()->fontMetrics().elidedText(text, Qt::ElideRight, room) == text;
    }

private slots:
    void cleanup() { fx.destroy(); }

    void ipv6Rows_data()
    {
        QTest::addColumn<bool>("preferIPv6");
        QTest::addColumn<QString>("dual"); // the address the name of both families is pinged at
        QTest::newRow("IPv4 first") << false << s(lab::DualIp4);
        QTest::newRow("IPv6 preferred") << true << s(lab::DualIp6);
    }
    void ipv6Rows()
    {
        QFETCH(bool, preferIPv6);
        QFETCH(QString, dual);
        const QList<std::pair<QString, QString>> book{
            {"a v6 target", s(lab::V6TargetIp)},
            {"b v6 name", s(lab::V6OnlyName)},
            {"c v6 dropping", s(lab::V6DropName)},
            {"d v6 missing", s(lab::V6UnreachableIp)},
            {"e both families", s(lab::DualName)},
            {"f v4 target", s(lab::TargetIp)},
            {"g no such zone", "fe80::1%nope"},
            {"h bracketed", "[" + s(lab::V6TargetIp) + "]"},
        };
        fx.freshStore();
        for (const auto& [name, address] : book)
            fx.put(name, "1", address);
        fx.create();
        answers = 0;
        TICMPReply original = fx.form->scanner->OnEchoReply();
        fx.form->scanner->SetOnEchoReply([this, original](QObject* sender, int e) {
            ++answers;
            original(sender, e);
        });
        fx.load();
        // As the user switches it: the menu item (the stored setting is read by the load).
        if (preferIPv6)
            fx.form->mm_preferipv6->trigger();
        QCOMPARE(fx.form->PreferIPv6, preferIPv6);
        fx.pane()->selectAll();
        fx.form->pm_pingscannerClick();
        QCOMPARE(fx.stats()->topLevelItemCount(), int(book.size()));

        const QStringList addresses{s(lab::V6TargetIp), s(lab::V6OnlyIp),        s(lab::V6DropIp),
                                    s(lab::V6UnreachableIp), dual,               s(lab::TargetIp),
                                    "no such interface",     s(lab::V6TargetIp)};
        for (int i = 0; i < addresses.size(); ++i) {
            QTRY_COMPARE(fx.row(i)->text(2), addresses[i]);
            QCOMPARE(fx.row(i)->text(3), book[i].first);
            QVERIFY2(addressShownInFull(i), qPrintable(addresses[i]));
        }
        // A pass ends once the dropping host's request has timed out (5 s), after the
        // missing host's router has reported it.
        QTRY_VERIFY_WITH_TIMEOUT(fx.answered(0) && fx.answered(1) && fx.answered(4) && fx.answered(5) && fx.answered(7), 9000);
        QTRY_VERIFY_WITH_TIMEOUT(answers >= 7, 12000);
        for (int i : {2, 3, 6}) {
            QCOMPARE(fx.row(i)->text(4), QString("START"));
            QVERIFY(!fx.lit(i));
        }
        // The monitoring columns: every pingable row sent to, the silent ones never answered.
        for (int i : {0, 1, 2, 3, 4, 5, 7})
            QVERIFY2(fx.row(i)->text(6).toInt() >= 1, qPrintable(fx.row(i)->text(6)));
        QCOMPARE(fx.row(6)->text(6), QString("0"));
        for (int i : {2, 3})
            QCOMPARE(fx.row(i)->text(7), QString("0"));
        QVERIFY(fx.row(0)->text(7).toInt() >= 1);
        QVERIFY(fx.errors.isEmpty());
        fx.form->b_stoptcpClick();
        QVERIFY(!fx.form->ScannerActive());
    }
};

QTEST_MAIN(TestScanner6)
#include "test_scanner6.moc"
