#include "answer_parsing.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace clients {

std::string TextUpToZero(std::span<const std::uint8_t> Bytes)
{
    const auto end = std::find(Bytes.begin(), Bytes.end(), std::uint8_t{0});
    return std::string(Bytes.begin(), end);
}

std::optional<std::uint32_t> TimeProtocolSeconds(std::span<const std::uint8_t> Bytes)
{
    if (Bytes.size() < 4)
        return std::nullopt;
    return (std::uint32_t{Bytes[0]} << 24) | (std::uint32_t{Bytes[1]} << 16) | (std::uint32_t{Bytes[2]} << 8)
        | std::uint32_t{Bytes[3]};
}

double TimeProtocolToDateTime(std::uint32_t Seconds)
{
    return 2.0 + static_cast<double>(Seconds) / 86400.0;
}

double UtcDateTimeToLocal(double DateTime)
{
    // Days 25569 is 1970-01-01, the start of the C library's clock.
    const double unixSeconds = std::floor((DateTime - 25569.0) * 86400.0 + 0.5);
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return DateTime;
    return DateTime + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

} // namespace clients
