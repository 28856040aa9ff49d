#pragma once

#include <compare>
#include <cstdint>

namespace tervold::platform {

// A point in time in UTC at nanosecond resolution, as whole seconds since
// 1970-01-01T00:00:00Z (negative before) and the nanoseconds within that
// second. Wide enough for every RFC 3339 date (years 0000 to 9999), which a
// 64-bit count of nanoseconds is not.
struct UtcTime {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;  // 0 to 999'999'999

  friend auto operator<=>(const UtcTime&, const UtcTime&) = default;
};

// The system's UTC wall clock at the finest resolution it offers.
UtcTime utc_now();

}  // namespace tervold::platform
