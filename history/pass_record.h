#pragma once
// A pass of the scanner as the history keeps it: when it started, and each host's result.
#include <QString>

#include <cstdint>
#include <vector>

namespace history {

// One host's result in a pass.
struct PassSample {
    QString address;
    bool answered = false;
    std::int64_t rttUs = 0; // round trip in microseconds, when answered
};

// A pass's results, at the time the pass started.
struct PassRecord {
    std::int64_t timeMs = 0; // milliseconds since the epoch
    std::vector<PassSample> samples;
};

} // namespace history
