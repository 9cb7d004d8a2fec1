#pragma once
// The closing figures of a ping run: how many requests went out and came back, and the round
// trips of the answers (minimum, average, maximum and mean deviation), in milliseconds with
// three decimals and a dot as decimal separator in every locale.
#include <QString>

#include <cstdint>
#include <span>

namespace report {

struct RttSummary {
    std::int64_t sent = 0;
    std::int64_t received = 0;
    int lostPercent = 0; // whole percent, rounded down; 0 when nothing was sent
    // In microseconds; all 0 when nothing was received.
    double minUs = 0, avgUs = 0, maxUs = 0, mdevUs = 0;
};

// sent requests, and the round trip of each answered one in microseconds (negative values,
// which no clock should give, count as 0).
RttSummary summarize(std::int64_t sent, std::span<const std::int64_t> roundTripsUs);

// "5 sent, 4 received, 20% lost; round trip min/avg/max/mdev = 0.041/0.052/0.071/0.011 ms";
// without answers the round-trip part is left out.
QString summaryText(const RttSummary& s);

} // namespace report
