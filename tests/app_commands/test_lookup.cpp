// The name lookup command in the real main window against the lab's name server: forward and
// reverse lookups, names without a reverse record, dotted input and failures.
#include "commands_fixture.h"

class TestLookup : public QObject {
    Q_OBJECT
    CommandsFixture fx;

private slots:
    void init() { fx.create(); }
    void cleanup() { fx.destroy(); }

    void lookup_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("result");
        const QString target = q(lab::TargetIp);
        const QString noPtr = q(lab::NoPtrIp);
        auto found = [](const QString& ip, const QString& name) {
            return QStringList{" --> IP Address: " + ip, " --> Actual Hostname: " + name};
        };
        QTest::newRow("name") << q(lab::TargetName) << found(target, q(lab::TargetName));
        QTest::newRow("alias: the address's own name") << q(lab::TargetAlias) << found(target, q(lab::TargetName));
        QTest::newRow("name without a reverse record") << q(lab::NoPtrName) << found(noPtr, noPtr);
        QTest::newRow("dotted") << target << found(target, q(lab::TargetName));
        QTest::newRow("dotted without a reverse record") << noPtr << found(noPtr, noPtr);
        QTest::newRow("short dotted form") << "10.201.5122" << found("10.201.20.2", q(lab::TargetName));
        // Only the whole text is an address; with more after it, it is a name, and no such name.
        QTest::newRow("dotted and more") << target + " junk"
                                         << QStringList{"--> Unable to resolve " + target + " junk (no such name)"};
        QTest::newRow("router") << q(lab::RouterIps[3]) << found(q(lab::RouterIps[3]), "router4.qm.test");
        QTest::newRow("all-ones address") << "255.255.255.255"
                                          << QStringList{"--> Unable to resolve 255.255.255.255"};
        QTest::newRow("unknown name") << q(lab::UnknownName)
                                      << QStringList{"--> Unable to resolve " + q(lab::UnknownName) + " (no such name)"};
        QTest::newRow("international name") << q(lab::IdnName) << found(noPtr, noPtr);
        QTest::newRow("international name of no host") << QString::fromUtf8("n\xc3\xb6pe.qm.test")
                                                      << QStringList{QString::fromUtf8("--> Unable to resolve n\xc3\xb6pe.qm.test (no such name)")};
        QTest::newRow("blank") << " " << QStringList{"--> Unable to resolve   (no such name)"};

        // IPv6: literals need no forward lookup and show their usual form; a name lists
        // every address of both families, IPv4 first, each with its own name.
        const QString v6target = q(lab::V6TargetIp);
        const QString v6NoPtr = q(lab::V6NoPtrIp);
        QTest::newRow("IPv6 literal") << v6target << found(v6target, q(lab::V6TargetName));
        QTest::newRow("IPv6 literal in brackets, long form")
            << "[2001:0DB8:0201:0020:0:0:0:0002]" << found(v6target, q(lab::V6TargetName));
        QTest::newRow("IPv6 literal without a reverse record") << v6NoPtr << found(v6NoPtr, v6NoPtr);
        QTest::newRow("IPv6-only name") << q(lab::V6OnlyName) << found(q(lab::V6OnlyIp), q(lab::V6OnlyName));
        QTest::newRow("name of both families")
            << q(lab::DualName) << found(q(lab::DualIp4), "multi.qm.test") + found(q(lab::DualIp6), q(lab::DualName));
        QTest::newRow("malformed IPv6") << "2001:db8::1::2"
                                        << QStringList{"--> Unable to resolve 2001:db8::1::2 (not a valid IPv6 address)"};
        QTest::newRow("IPv6 zone of no interface")
            << "fe80::1%nope" << QStringList{"--> Unable to resolve fe80::1%nope (no such interface)"};
    }
    void lookup()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, result);
        // The lookup is not a command the stop button cancels: neither changes.
        fx.form->ActiveTool = Tform_pingmain::atFinger;
        fx.form->b_stoptcp->setEnabled(true);
        fx.run(fx.form->b_lookup, address);
        // The answers come from the event loop; the click has returned before them.
        QTRY_COMPARE(fx.lines().size(), 1 + result.size());
        QTest::qWait(50); // nothing more may come
        QCOMPARE(fx.lines(), QStringList{"LOOKUP; Attempting to resolve: " + address} + result);
        QCOMPARE(fx.form->ActiveTool, int(Tform_pingmain::atFinger));
        QVERIFY(fx.form->b_stoptcp->isEnabled());
        QVERIFY(fx.errors.isEmpty());
    }

    // With IPv6 preferred, a name of both families lists its IPv6 address first.
    void preferIPv6Order()
    {
        fx.form->PreferIPv6 = true;
        fx.run(fx.form->b_lookup, q(lab::DualName));
        QTRY_COMPARE(fx.lines().size(), 5);
        QCOMPARE(fx.lines(), (QStringList{"LOOKUP; Attempting to resolve: " + q(lab::DualName),
                                          " --> IP Address: " + q(lab::DualIp6), " --> Actual Hostname: " + q(lab::DualName),
                                          " --> IP Address: " + q(lab::DualIp4), " --> Actual Hostname: multi.qm.test"}));
    }

    // Lookups started one after another each write their group whole; the window goes on
    // while they wait, and closing it with lookups out writes nothing anywhere.
    void severalAtOnce()
    {
        const QStringList names{q(lab::TargetName), q(lab::NoPtrName), q(lab::UnknownName)};
        for (const QString& n : names)
            fx.run(fx.form->b_lookup, n);
        QCOMPARE(fx.lines().size(), 3); // the three first lines, nothing answered inside a click
        QTRY_COMPARE(fx.lines().size(), 3 + 2 + 2 + 1);
        const QStringList lines = fx.lines();
        for (qsizetype i = 3; i < lines.size(); ++i) {
            if (lines[i].startsWith(" --> IP Address: ")) // its name follows at once
                QVERIFY2(lines.value(i + 1).startsWith(" --> Actual Hostname: "), qPrintable(lines.join('\n')));
        }
        QVERIFY(lines.contains(" --> Actual Hostname: " + q(lab::TargetName)));
        QVERIFY(lines.contains(" --> Actual Hostname: " + q(lab::NoPtrIp)));
        QVERIFY(lines.contains("--> Unable to resolve " + q(lab::UnknownName) + " (no such name)"));

        fx.run(fx.form->b_lookup, q(lab::TargetName));
        fx.destroy();
        QTest::qWait(200);
    }
};

QTEST_MAIN(TestLookup)
#include "test_lookup.moc"
