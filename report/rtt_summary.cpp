#include "report/rtt_summary.h"

#include <algorithm>
#include <cmath>

namespace report {

RttSummary summarize(std::int64_t sent, std::span<const std::int64_t> roundTripsUs)
{
    RttSummary s;
    s.sent = std::max<std::int64_t>(sent, 0);
    s.received = std::int64_t(roundTripsUs.size());
    if (s.sent > 0)
        s.lostPercent = int(std::max<std::int64_t>(s.sent - s.received, 0) * 100 / s.sent);
    if (roundTripsUs.empty())
        return s;
    // Sums in long double: a million answers of seconds each stays exact enough.
    long double sum = 0, squares = 0;
    s.minUs = s.maxUs = double(std::max<std::int64_t>(roundTripsUs.front(), 0));
    for (const std::int64_t raw : roundTripsUs) {
        const long double v = std::max<std::int64_t>(raw, 0);
        sum += v;
        squares += v * v;
        s.minUs = std::min(s.minUs, double(v));
        s.maxUs = std::max(s.maxUs, double(v));
    }
    const long double n = roundTripsUs.size();
    const long double mean = sum / n;
    s.avgUs = double(mean);
    s.mdevUs = double(std::sqrt(std::max<long double>(squares / n - mean * mean, 0)));
    return s;
}

QString summaryText(const RttSummary& s)
{
    QString text = QString::number(s.sent) + QStringLiteral(" sent, ") + QString::number(s.received)
                   + QStringLiteral(" received, ") + QString::number(s.lostPercent) + QStringLiteral("% lost");
    if (s.received == 0)
        return text;
    const auto ms = [](double us) { return QString::number(us / 1000.0, 'f', 3); }; // C locale always
    return text + QStringLiteral("; round trip min/avg/max/mdev = ") + ms(s.minUs) + QLatin1Char('/') + ms(s.avgUs)
           + QLatin1Char('/') + ms(s.maxUs) + QLatin1Char('/') + ms(s.mdevUs) + QStringLiteral(" ms");
}

} // namespace report
