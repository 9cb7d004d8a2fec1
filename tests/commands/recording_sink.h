#pragma once
// What a run writes, recorded as it comes: the log lines, the list's rows by their ids (a
// listBegin empties it, as the window's list is emptied), and every state change with the
// run's under-way state at that moment.
#include "commands/run.h"
#include "commands/run_io.h"

#include <QDateTime>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

struct RecordedRow {
    QStringList cells;
    commands::Lamp lamp = commands::Lamp::None;
};

class RecordingSink : public commands::RunSink {
public:
    QStringList lines;
    std::vector<commands::RowId> order;
    std::map<commands::RowId, RecordedRow> rows;
    std::vector<bool> states;  // underWay() at each stateChanged
    int chartSamples = 0;
    int unknownRowWrites = 0;  // writes to a row the list does not hold
    const commands::Run* run = nullptr;
    std::function<void()> onStateChanged;

    qsizetype written = 0;         // lines written, also those a test has cleared since
    qsizetype scrolledThrough = 0; // lines written when the log was last scrolled

    void logLine(const QString& text) override
    {
        lines << text;
        ++written;
    }
    void scrollLog() override { scrolledThrough = written; }
    // The newest line was scrolled into view: a run's closing lines must be seen.
    bool newestScrolled() const { return scrolledThrough == written; }
    void listBegin(commands::ListKind, const QString&) override
    {
        order.clear();
        rows.clear();
    }
    void addRow(commands::RowId id, const QStringList& cells, commands::Lamp lamp, bool) override
    {
        order.push_back(id);
        rows[id] = RecordedRow{cells, lamp};
    }
    void setCell(commands::RowId id, int column, const QString& text) override
    {
        const auto it = rows.find(id);
        if (it == rows.end()) {
            ++unknownRowWrites;
            return;
        }
        while (it->second.cells.size() <= column)
            it->second.cells << QString();
        it->second.cells[column] = text;
    }
    void setLamp(commands::RowId id, commands::Lamp lamp) override
    {
        const auto it = rows.find(id);
        if (it == rows.end()) {
            ++unknownRowWrites;
            return;
        }
        it->second.lamp = lamp;
    }
    std::map<commands::RowId, QString> tips;
    void setRowToolTip(commands::RowId id, const QString& text) override
    {
        if (!rows.contains(id))
            ++unknownRowWrites;
        tips[id] = text;
    }
    void removeRow(commands::RowId id) override
    {
        if (!rows.erase(id))
            ++unknownRowWrites;
        std::erase(order, id);
        tips.erase(id);
    }
    void chartBegin(const QStringList&) override {}
    void chartSample(int, std::optional<double>) override { ++chartSamples; }
    // Desktop notifications asked for: summary and body.
    std::vector<std::pair<QString, QString>> notifications;
    void notify(const QString& summary, const QString& body) override { notifications.emplace_back(summary, body); }
    void stateChanged() override
    {
        states.push_back(run && run->underWay());
        if (onStateChanged)
            onStateChanged();
    }

    // The i-th row's cells, padded to the scanner's columns.
    QStringList row(std::size_t i) const
    {
        QStringList cells = i < order.size() ? rows.at(order[i]).cells : QStringList{QStringLiteral("<no row>")};
        while (cells.size() < commands::columnCountWithScanner)
            cells << QString();
        return cells;
    }
    commands::Lamp lamp(std::size_t i) const { return i < order.size() ? rows.at(order[i]).lamp : commands::Lamp::None; }
};

struct FixedInputs : commands::RunInputs {
    QString addressText, count = QStringLiteral("5"), size = QStringLiteral("64"), wait = QStringLiteral("5000"),
                         ttl = QStringLiteral("255");
    bool names = false;
    bool ipv6 = false;
    QString portsText;
    QString probeKindText = QStringLiteral("ICMP"), probePortText;
    QString address() const override { return addressText; }
    QString packetCount() const override { return count; }
    QString packetSize() const override { return size; }
    QString timeout() const override { return wait; }
    QString timeToLive() const override { return ttl; }
    bool resolveNames() const override { return names; }
    bool preferIPv6() const override { return ipv6; }
    QDateTime clock = QDateTime(QDate(2026, 12, 15), QTime(9, 5, 3));
    QDateTime now() const override { return clock; }
    int downAfter = 2;
    int downAfterMisses() const override { return downAfter; }
    QString ports() const override { return portsText; }
    QString probeKind() const override { return probeKindText; }
    QString probePort() const override { return probePortText; }
};
