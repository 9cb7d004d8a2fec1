// The busy animation: the shipped clip, playing frame ranges, stopping, resetting, and a
// clip that can't be read leaving the control blank without a message.
#include "platform/guard.h"
#include "platform/widgets/busy_animation.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// Whether every pixel of the widget's picture has the same colour.
bool isBlank(QWidget& w)
{
    const QImage image = w.grab().toImage();
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != first)
                return false;
    return true;
}

// The frames shown from now on, starting with the current one.
struct FrameLog {
    QList<int> frames;
    explicit FrameLog(TDCAVIPlay& avi)
    {
        frames << avi.CurrentFrame();
        QObject::connect(&avi, &TDCAVIPlay::frameChanged, &avi, [this](int f) { frames << f; });
    }
};

} // namespace

class TestBusyAnimation : public QObject {
    Q_OBJECT
private slots:
    void shippedClip();
    void installedCopyFindsInstalledClip();
    void playsRangeAndRepeats();
    void playsEndlesslyUntilStopped();
    void playRanges_data();
    void playRanges();
    void resetShowsFirstFrame();
    void unreadableClipStaysBlank_data();
    void unreadableClipStaysBlank();
};

void TestBusyAnimation::shippedClip()
{
    TDCAVIPlay avi;
    // Run from the build tree, the default is the clip shipped in the tree.
    QVERIFY2(QFileInfo(avi.FileName()).isFile(), qPrintable(avi.FileName()));
    QCOMPARE(QFileInfo(avi.FileName()).fileName(), QStringLiteral("busy.gif"));
    QCOMPARE(avi.FrameCount(), 24);
    QCOMPARE(avi.StartFrame(), 0);
    QCOMPARE(avi.StopFrame(), 23);
    QCOMPARE(avi.sizeHint(), QSize(36, 36));
    QVERIFY(!avi.Active());
    // Idle, it shows the first frame.
    QCOMPARE(avi.CurrentFrame(), 0);
    avi.resize(36, 36);
    QVERIFY(!isBlank(avi));

    // The frames differ from each other: it is an animation, not a still.
    const QImage first = avi.grab().toImage();
    avi.Play(6, 6, 1);
    QCOMPARE(avi.CurrentFrame(), 6);
    QVERIFY(avi.grab().toImage() != first);
}

// The test program itself, copied into an installed layout (prefix/bin beside
// prefix/share/ostravell-quillomat), must pick the clip of that layout, not the build tree's.
void TestBusyAnimation::installedCopyFindsInstalledClip()
{
    QTemporaryDir prefix;
    QVERIFY(prefix.isValid());
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("bin"))));
    QVERIFY(QDir().mkpath(prefix.filePath(QStringLiteral("share/ostravell-quillomat"))));
    const QString program = prefix.filePath(QStringLiteral("bin/test_busy_animation"));
    const QString clip = prefix.filePath(QStringLiteral("share/ostravell-quillomat/busy.gif"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    QVERIFY(QFile::copy(TDCAVIPlay::defaultFileName(), clip));

    QProcess run;
    run.start(program, {QStringLiteral("--print-default-clip")});
    QVERIFY(run.waitForFinished(30000));
    QCOMPARE(run.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(run.readAllStandardOutput()).trimmed(), QFileInfo(clip).canonicalFilePath());
}

void TestBusyAnimation::playsRangeAndRepeats()
{
    TDCAVIPlay avi;
    QSignalSpy active(&avi, &TDCAVIPlay::activeChanged);
    avi.Play(5, 7, 2);
    FrameLog log(avi);
    QVERIFY(avi.Active());
    QCOMPARE(active.count(), 1);
    QVERIFY(active.wait(5000));
    QCOMPARE(active.last().at(0).toBool(), false);
    QVERIFY(!avi.Active());
    QCOMPARE(log.frames, (QList<int>{5, 6, 7, 5, 6, 7}));
    // It stops on the last frame of its last pass.
    QCOMPARE(avi.CurrentFrame(), 7);
}

void TestBusyAnimation::playsEndlesslyUntilStopped()
{
    TDCAVIPlay avi;
    avi.Play(avi.StartFrame(), avi.StopFrame(), 0);
    FrameLog log(avi);
    // Repetition 0 goes round and round: wait for the second pass.
    QTRY_VERIFY_WITH_TIMEOUT(log.frames.count(0) >= 2, 10000);
    QVERIFY(avi.Active());
    QCOMPARE(log.frames.mid(0, 24), [] { QList<int> l; for (int i = 0; i < 24; ++i) l << i; return l; }());

    avi.Stop();
    QVERIFY(!avi.Active());
    const int stoppedOn = avi.CurrentFrame();
    QSignalSpy frames(&avi, &TDCAVIPlay::frameChanged);
    QVERIFY(!frames.wait(300));
    QCOMPARE(avi.CurrentFrame(), stoppedOn);
}

void TestBusyAnimation::playRanges_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("plays");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("last");

    QTest::newRow("whole clip") << 0 << 23 << true << 0 << 23;
    QTest::newRow("to -1 is the last frame") << 20 << -1 << true << 20 << 23;
    QTest::newRow("to beyond the clip") << 21 << 500 << true << 21 << 23;
    QTest::newRow("from below 0") << -4 << 1 << true << 0 << 1;
    QTest::newRow("one frame") << 9 << 9 << true << 9 << 9;
    QTest::newRow("from after to") << 10 << 5 << false << 0 << 0;
    QTest::newRow("from beyond the clip") << 40 << 50 << false << 0 << 0;
}

void TestBusyAnimation::playRanges()
{
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, plays);
    QFETCH(int, first);
    QFETCH(int, last);

    TDCAVIPlay avi;
    QSignalSpy active(&avi, &TDCAVIPlay::activeChanged);
    avi.Play(from, to, 1);
    FrameLog log(avi);
    QCOMPARE(avi.Active(), plays);
    if (!plays) {
        QCOMPARE(avi.CurrentFrame(), 0);
        QVERIFY(!active.wait(200));
        return;
    }
    QVERIFY(active.wait(5000));
    QList<int> expected;
    for (int f = first; f <= last; ++f)
        expected << f;
    QCOMPARE(log.frames, expected);
}

void TestBusyAnimation::resetShowsFirstFrame()
{
    TDCAVIPlay avi;
    avi.Play(3, 20, 0);
    QTRY_VERIFY(avi.CurrentFrame() > 3);
    avi.Reset();
    QVERIFY(!avi.Active());
    QCOMPARE(avi.CurrentFrame(), 0);
    QCOMPARE(avi.FrameCount(), 24);
    // A new file name stops the clip that was playing.
    avi.Play(0, 23, 0);
    avi.setFileName(avi.FileName());
    QVERIFY(!avi.Active());
    QCOMPARE(avi.CurrentFrame(), 0);
}

void TestBusyAnimation::unreadableClipStaysBlank_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");   // null: the file is not created

    QTest::newRow("missing") << QStringLiteral("nothing-here.gif") << QByteArray();
    QTest::newRow("empty") << QStringLiteral("empty.gif") << QByteArray("");
    QTest::newRow("not an image") << QStringLiteral("text.gif") << QByteArray("GIF89a but then nonsense");
    QTest::newRow("an AVI name") << QStringLiteral("Quillomat.avi") << QByteArray("RIFF\0\0\0\0AVI LIST", 16);
    QTest::newRow("a directory") << QStringLiteral("dir.gif/") << QByteArray();
}

void TestBusyAnimation::unreadableClipStaysBlank()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, content);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    if (name.endsWith(u'/')) {
        QVERIFY(QDir().mkpath(path));
    } else if (!content.isNull()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }

    std::vector<std::string> messages;
    const auto previous = platform::setErrorReporter([&](const std::string& m) { messages.push_back(m); });
    // Not even a warning on the console.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

    TDCAVIPlay avi;
    avi.resize(36, 36);
    avi.setFileName(path);
    QCOMPARE(avi.FileName(), path);
    QCOMPARE(avi.FrameCount(), 0);
    QCOMPARE(avi.CurrentFrame(), -1);
    QVERIFY(isBlank(avi));
    avi.Play(0, 23, 0);
    QVERIFY(!avi.Active());
    QTest::qWait(100);
    QVERIFY(isBlank(avi));
    avi.Stop();
    avi.Reset();
    QVERIFY(isBlank(avi));
    QVERIFY(messages.empty());
    platform::setErrorReporter(previous);
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Used by installedCopyFindsInstalledClip from a copy of this program.
    if (argc == 2 && QByteArray(argv[1]) == "--print-default-clip") {
        std::printf("%s\n", qPrintable(QFileInfo(TDCAVIPlay::defaultFileName()).canonicalFilePath()));
        return 0;
    }
    TestBusyAnimation test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_busy_animation.moc"
