#pragma once
// Runs the built quillomat-cli as a child process and reads what it wrote, and puts two runs'
// lines side by side once the figures that differ from run to run are masked.
#include "tests/app_commands/commands_fixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

struct CliResult {
    bool finished = false; // within the time allowed (else it was killed)
    int status = -1;       // the exit status; -1 when it did not exit normally
    QStringList lines;     // standard output, one entry a line
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;
};

inline QString cliPath()
{
    return QStringLiteral(QUILLOMAT_CLI);
}

inline QStringList splitLines(const QByteArray& bytes)
{
    QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the last line's own end
    return lines;
}

// Runs quillomat-cli with args to its end, killed after timeoutMs.
inline CliResult runCli(const QStringList& args, int timeoutMs = 30000)
{
    CliResult r;
    QProcess p;
    QElapsedTimer clock;
    clock.start();
    p.start(cliPath(), args);
    if (!p.waitForStarted(5000))
        return r;
    r.finished = p.waitForFinished(timeoutMs);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.ms = clock.elapsed();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.lines = splitLines(r.out);
    if (r.finished && p.exitStatus() == QProcess::NormalExit)
        r.status = p.exitCode();
    return r;
}

// What legitimately differs between two runs of the same command: round trips, the summary's
// figures of them, and the time a time server gave.
inline QString masked(QString line)
{
    static const QRegularExpression receivedIn(QStringLiteral(" in \\d+ msecs$"));
    static const QRegularExpression hopTime(QStringLiteral("\\[\\d+ msecs\\]"));
    static const QRegularExpression roundTrips(QStringLiteral("= [0-9.]+/[0-9.]+/[0-9.]+/[0-9.]+ ms$"));
    static const QRegularExpression digit(QStringLiteral("\\d"));
    line.replace(receivedIn, QStringLiteral(" in # msecs"));
    line.replace(hopTime, QStringLiteral("[# msecs]"));
    line.replace(roundTrips, QStringLiteral("= #/#/#/# ms"));
    if (line.startsWith(QStringLiteral("TIME; Time obtained: ")))
        line.replace(digit, QStringLiteral("#"));
    return line;
}

inline QStringList masked(const QStringList& lines)
{
    QStringList out;
    for (const QString& l : lines)
        out << masked(l);
    return out;
}

// Where two lists of lines first differ, for a failure's message.
inline QString firstDifference(const QStringList& window, const QStringList& cli)
{
    for (qsizetype i = 0; i < std::max(window.size(), cli.size()); ++i)
        if (window.value(i, QStringLiteral("<no line>")) != cli.value(i, QStringLiteral("<no line>")))
            return QStringLiteral("line %1: window '%2', command line '%3'\nwindow:\n%4\ncommand line:\n%5")
                .arg(i)
                .arg(window.value(i, QStringLiteral("<no line>")), cli.value(i, QStringLiteral("<no line>")),
                     window.join('\n'), cli.join('\n'));
    return {};
}

// The JSON objects of --json output, one a line; empty (and why set) when a line is no object.
inline QList<QJsonObject> jsonObjects(const QStringList& lines, QString* why)
{
    QList<QJsonObject> objects;
    for (const QString& line : lines) {
        QJsonParseError e{};
        const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8(), &e);
        if (e.error != QJsonParseError::NoError || !d.isObject()) {
            *why = QStringLiteral("not a JSON object: '%1' (%2)").arg(line, e.errorString());
            return {};
        }
        objects << d.object();
    }
    return objects;
}
