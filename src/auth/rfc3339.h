#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

// RFC 3339 date-times (section 5.6) as UTC instants, compared to the nanosecond.
namespace quillmoor::auth {

// A UTC instant as the day, the second of that day and the fraction. A leap second is second
// 86400 of its day, so it sorts after 23:59:59 and before the next midnight.
struct UtcInstant {
  std::int64_t days = 0;  // since 1970-01-01
  std::uint32_t second_of_day = 0;
  std::uint32_t nanosecond = 0;
  friend auto operator<=>(const UtcInstant&, const UtcInstant&) = default;
};

// Strict: "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", the "T" and "Z" also in lower
// case as the RFC allows; real calendar dates only; second 60 only where a leap second can
// fall (23:59:60 UTC on the last day of a month). Digits of the fraction beyond nanoseconds
// are dropped, which moves the instant earlier, never later.
std::optional<UtcInstant> parse_rfc3339(std::string_view text);

UtcInstant to_utc_instant(std::chrono::system_clock::time_point time);

}  // namespace quillmoor::auth
