// Activity log benchmark: append lines as the commands do (one append and one scroll to the
// caret per line, the event loop running between bursts), then time scrolling and selecting
// at that size. The same figures for a plain QPlainTextEdit are taken in a child process so
// that each design's memory is measured on its own.
//
//   bench_log [lines] [plain-lines]       defaults 1000000 and 100000
//   bench_log --plain[-nofollow] N        (the children: QPlainTextEdit only)
#include "platform/widgets/log_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr qsizetype kChunk = 100'000;        // lines per rate sample
constexpr qsizetype kEventsEvery = 1'000;    // lines between passes of the event loop

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    if (fields.size() < 2)
        return -1;
    return fields[1].toLongLong() * sysconf(_SC_PAGESIZE);
}

// Lines as a ping run writes them, prepared up front so that formatting is not what we time.
std::vector<QString> typicalLines()
{
    std::vector<QString> lines;
    for (int i = 0; i < 1000; ++i) {
        const QString host = QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
        if (i % 10 == 0)
            lines.push_back(QStringLiteral("PING; Sending 64 bytes to %1 (%1)").arg(host));
        else
            lines.push_back(QStringLiteral("PING; Received 64 bytes from %1 in %2 ms").arg(host).arg(i % 7));
    }
    return lines;
}

double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct AppendResult {
    double linesPerSecond = 0;
    double linesPerCpuSecond = 0;  // the same over the main thread's CPU time alone
    double slowestChunk = 0;      // lines per second of the slowest 100,000
    double bytesPerLine = 0;
    double averageLength = 0;
};

AppendResult appendLines(qsizetype count, const std::function<void(const QString&)>& add)
{
    const std::vector<QString> lines = typicalLines();
    QCoreApplication::processEvents();
    const qint64 before = residentBytes();
    QElapsedTimer total;
    QElapsedTimer chunk;
    const double cpuBefore = threadCpuSeconds();
    total.start();
    chunk.start();
    AppendResult r;
    r.slowestChunk = 1e18;
    double chars = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const QString& line = lines[static_cast<size_t>(i) % lines.size()];
        chars += line.size();
        add(line);
        if ((i + 1) % kEventsEvery == 0)
            QCoreApplication::processEvents();
        if ((i + 1) % kChunk == 0) {
            r.slowestChunk = std::min(r.slowestChunk, kChunk / (chunk.nsecsElapsed() / 1e9));
            chunk.restart();
        }
    }
    QCoreApplication::processEvents();
    r.linesPerSecond = count / (total.nsecsElapsed() / 1e9);
    r.linesPerCpuSecond = count / (threadCpuSeconds() - cpuBefore);
    if (count < kChunk)
        r.slowestChunk = r.linesPerSecond;
    r.bytesPerLine = double(residentBytes() - before) / double(count);
    r.averageLength = chars / double(count);
    return r;
}

struct Timing {
    double averageMs = 0;
    double maxMs = 0;
    double averageCpuMs = 0;    // main-thread CPU time per step
};

// Runs step n times, each followed by a synchronous repaint of the view.
Timing timeSteps(int n, QWidget* viewport, const std::function<void(int)>& step)
{
    Timing t;
    double sum = 0;
    const double cpuBefore = threadCpuSeconds();
    for (int i = 0; i < n; ++i) {
        QElapsedTimer timer;
        timer.start();
        step(i);
        QCoreApplication::processEvents();
        viewport->repaint();
        const double ms = timer.nsecsElapsed() / 1e6;
        sum += ms;
        t.maxMs = std::max(t.maxMs, ms);
    }
    t.averageMs = sum / n;
    t.averageCpuMs = (threadCpuSeconds() - cpuBefore) * 1000 / n;
    return t;
}

void printTiming(const char* what, const Timing& t)
{
    std::printf("  %-46s avg %8.3f ms   max %8.3f ms   cpu %8.3f ms\n", what, t.averageMs, t.maxMs, t.averageCpuMs);
}

int runPlain(qsizetype count, bool follow)
{
    QPlainTextEdit edit;
    edit.setReadOnly(true);
    edit.resize(800, 600);
    edit.show();
    const AppendResult r = appendLines(count, [&](const QString& line) {
        edit.appendPlainText(line);
        if (follow)
            edit.ensureCursorVisible();
    });
    std::printf("plain %lld %.0f %.0f %.1f %.1f %.0f\n", static_cast<long long>(count), r.linesPerSecond,
                r.slowestChunk, r.bytesPerLine, r.averageLength, r.linesPerCpuSecond);
    return 0;
}

int runLog(qsizetype count, qsizetype plainCount, const QString& self)
{
    TLogView log;
    log.resize(800, 600);
    log.show();
    QCoreApplication::processEvents();

    std::printf("TLogView, %lld lines (append + scroll to caret per line, events every %lld lines)\n",
                static_cast<long long>(count), static_cast<long long>(kEventsEvery));
    const AppendResult r = appendLines(count, [&](const QString& line) {
        log.appendLine(line);
        log.scrollToCaret();
    });
    std::printf("  append rate                                    %10.0f lines/s (slowest 100k: %.0f lines/s)\n",
                r.linesPerSecond, r.slowestChunk);
    std::printf("  append rate over main-thread CPU time          %10.0f lines/s\n", r.linesPerCpuSecond);
    std::printf("  resident memory per line held                  %10.1f bytes (average line %.1f chars)\n",
                r.bytesPerLine, r.averageLength);

    QWidget* vp = log.viewport();
    QScrollBar* bar = log.verticalScrollBar();
    QRandomGenerator random(20261215);
    std::printf("at %lld lines, each step followed by a synchronous repaint:\n", static_cast<long long>(log.lineCount()));
    printTiming("scroll bar jump to a random line (x200)", timeSteps(200, vp, [&](int) {
        bar->setValue(static_cast<int>(random.bounded(static_cast<quint64>(bar->maximum() + 1))));
    }));
    bar->setValue(bar->maximum() / 2);
    printTiming("wheel, 3 lines down (x200)", timeSteps(200, vp, [&](int) {
        QWheelEvent wheel(QPointF(100, 100), vp->mapToGlobal(QPointF(100, 100)), {}, QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(vp, &wheel);
    }));
    log.setFocus();
    printTiming("PageDown key (x200)", timeSteps(200, vp, [&](int) {
        QTest::keyClick(&log, Qt::Key_PageDown);
    }));
    const int lh = log.fontMetrics().lineSpacing();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(40, lh / 2 + 3));
    printTiming("mouse drag selecting, one move (x200)", timeSteps(200, vp, [&](int i) {
        QTest::mouseMove(vp, QPoint(40 + (i * 7) % 400, 3 + lh / 2 + (i % 30) * lh));
    }));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(400, 3 + lh / 2 + 20 * lh));
    printTiming("shift+Down extending the selection (x200)", timeSteps(200, vp, [&](int) {
        QTest::keyClick(&log, Qt::Key_Down, Qt::ShiftModifier);
    }));
    printTiming("shift+Ctrl+End: select to the end (x5)", timeSteps(5, vp, [&](int) {
        QTest::keyClick(&log, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&log, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    }));
    printTiming("Ctrl+A (x5)", timeSteps(5, vp, [&](int) { QTest::keyClick(&log, Qt::Key_A, Qt::ControlModifier); }));
    qsizetype length = 0;
    printTiming("selectionLength() of the whole log (x5)", timeSteps(5, vp, [&](int) { length += log.selectionLength(); }));
    qsizetype copied = 0;
    printTiming("selectedText() of the whole log (x3)", timeSteps(3, vp, [&](int) { copied += log.selectedText().size(); }));
    printTiming("copy of the whole log to the clipboard (x3)", timeSteps(3, vp, [&](int) { log.copy(); }));
    std::printf("  (%lld characters in the whole log, %lld by selectionLength())\n", static_cast<long long>(copied / 3),
                static_cast<long long>(length / 5));

    for (const bool follow : {true, false}) {
        if (plainCount <= 0)
            break;
        QProcess child;
        child.start(self, {follow ? QStringLiteral("--plain") : QStringLiteral("--plain-nofollow"),
                           QString::number(plainCount)});
        if (!child.waitForFinished(600'000)) {
            std::printf("QPlainTextEdit run did not finish\n");
            return 1;
        }
        const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
        if (f.size() != 7 || f[0] != "plain") {
            std::printf("QPlainTextEdit run failed\n");
            return 1;
        }
        std::printf("QPlainTextEdit (read-only), %s lines, appendPlainText%s per line\n", f[1].constData(),
                    follow ? " + ensureCursorVisible" : " alone (it follows the end by itself)");
        std::printf("  append rate                                    %10.0f lines/s (slowest 100k: %.0f lines/s)\n",
                    f[2].toDouble(), f[3].toDouble());
        std::printf("  append rate over main-thread CPU time          %10.0f lines/s\n", f[6].toDouble());
        std::printf("  resident memory per line held                  %10.1f bytes\n", f[4].toDouble());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QStringLiteral("--plain"))
        return runPlain(args[2].toLongLong(), true);
    if (args.size() >= 3 && args[1] == QStringLiteral("--plain-nofollow"))
        return runPlain(args[2].toLongLong(), false);
    const qsizetype count = args.size() >= 2 ? args[1].toLongLong() : 1'000'000;
    const qsizetype plainCount = args.size() >= 3 ? args[2].toLongLong() : 100'000;
    if (count <= 0 || plainCount < 0) {
        std::fprintf(stderr, "usage: bench_log [lines] [plain-lines]\n");
        return 2;
    }
    return runLog(count, plainCount, QCoreApplication::applicationFilePath());
}
