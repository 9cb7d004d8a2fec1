#pragma once
// A run's sink that keeps nothing: benchmarks read the run's figures from the run itself, or
// override the one call they count.
#include "commands/run_io.h"

#include <optional>

namespace bench {

struct NullSink : commands::RunSink {
    void logLine(const QString&) override {}
    void scrollLog() override {}
    void listBegin(commands::ListKind, const QString&) override {}
    void addRow(commands::RowId, const QStringList&, commands::Lamp, bool) override {}
    void setCell(commands::RowId, int, const QString&) override {}
    void setLamp(commands::RowId, commands::Lamp) override {}
    void chartBegin(const QStringList&) override {}
    void chartSample(int, std::optional<double>) override {}
    void stateChanged() override {}
};

} // namespace bench
