#pragma once
// Readers of the bytes a finger or time server sends back.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace clients {

// The text up to the first zero byte (all of it when there is none).
std::string TextUpToZero(std::span<const std::uint8_t> Bytes);

// A time server's answer: the first four bytes, big-endian, are the seconds since
// 1900-01-01 00:00:00 UTC; further bytes are ignored. Absent when fewer than four arrived.
std::optional<std::uint32_t> TimeProtocolSeconds(std::span<const std::uint8_t> Bytes);

// Seconds since 1900 as a date-time value: days since 1899-12-30, so 1900-01-01 is day 2.
double TimeProtocolToDateTime(std::uint32_t Seconds);

// Moves a UTC date-time into the machine's zone, with the offset in effect at that moment.
double UtcDateTimeToLocal(double DateTime);

} // namespace clients
