// The engine's start-up settings: the flags that keep it quiet, merged with the user's own,
// and the sandbox turned off only for root.
#include "app/web_engine_setup.h"

#include <QTest>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QStringList words(const std::string& flags)
{
    return QString::fromStdString(flags).split(' ', Qt::SkipEmptyParts);
}

QStringList disabledFeatures(const QStringList& w)
{
    const QStringList sw = w.filter(QRegularExpression("^--disable-features="));
    return sw.size() == 1 ? sw.first().mid(int(strlen("--disable-features="))).split(',') : QStringList();
}

} // namespace

class TestWebEngineSetup : public QObject {
    Q_OBJECT
private slots:
    void flagsKeepUserFlagsAndStayQuiet_data();
    void flagsKeepUserFlagsAndStayQuiet();
    void sandboxOffOnlyForRoot();
};

void TestWebEngineSetup::flagsKeepUserFlagsAndStayQuiet_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QStringList>("mustHave");
    QTest::addColumn<QStringList>("features");
    QTest::newRow("none") << "" << QStringList() << QStringList();
    QTest::newRow("a flag of the user's") << "--disable-gpu" << QStringList{"--disable-gpu"} << QStringList();
    QTest::newRow("blanks and tabs around") << "  --disable-gpu \t --lang=de  "
                                            << QStringList{"--disable-gpu", "--lang=de"} << QStringList();
    QTest::newRow("the user's own disabled features") << "--disable-features=Foo,Bar --disable-gpu"
                                                      << QStringList{"--disable-gpu"} << QStringList{"Foo", "Bar"};
    QTest::newRow("two such switches of the user's") << "--disable-features=Foo --disable-features=Baz"
                                                     << QStringList() << QStringList{"Foo", "Baz"};
    QTest::newRow("one of ours given again") << "--disable-sync --no-first-run" << QStringList() << QStringList();
}

void TestWebEngineSetup::flagsKeepUserFlagsAndStayQuiet()
{
    QFETCH(QString, user);
    QFETCH(QStringList, mustHave);
    QFETCH(QStringList, features);
    const QStringList w = words(webEngineFlags(user.toStdString()));
    for (const QString& f : mustHave)
        QVERIFY2(w.contains(f), qPrintable(f));
    for (const char* quiet : {"--disable-background-networking", "--disable-component-update", "--disable-sync",
                              "--no-pings", "--dns-prefetch-disable", "--disable-domain-reliability"})
        QCOMPARE(w.count(QString::fromLatin1(quiet)), 1);
    // Chromium honours only the last --disable-features: ours and the user's must share one.
    const QStringList disabled = disabledFeatures(w);
    QVERIFY2(disabled.contains("NetworkPrediction"), qPrintable(w.join(' ')));
    for (const QString& f : features)
        QVERIFY2(disabled.contains(f), qPrintable(f));
}

void TestWebEngineSetup::sandboxOffOnlyForRoot()
{
    if (geteuid() != 0)
        QSKIP("needs root to check both sides");
    // As root: off, and the flags are in place.
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 1);
    prepareWebEngine();
    QCOMPARE(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), QByteArray("1"));
    QVERIFY(words(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").toStdString()).contains("--disable-gpu"));

    // As an ordinary user (a child that drops to nobody): the sandbox stays on.
    unsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    const pid_t pid = fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        prepareWebEngine();
        const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS");
        const bool quiet = flags && std::string(flags).find("--disable-background-networking") != std::string::npos;
        _exit(std::getenv("QTWEBENGINE_DISABLE_SANDBOX") ? 1 : quiet ? 0 : 3);
    }
    int status = 0;
    QCOMPARE(waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_APPLESS_MAIN(TestWebEngineSetup)
#include "tst_web_engine_setup.moc"
