#pragma once

// RFC 3339 date-times for the settings file: a strict, fixed-width writer and
// a reader that also takes the common relaxed forms.

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace tervold::config {

// Earliest and latest instants that have a four-digit year in UTC:
// 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.
inline constexpr platform::UtcTime kMinRfc3339Time{-62'167'219'200, 0};
inline constexpr platform::UtcTime kMaxRfc3339Time{253'402'300'799, 999'999'999};

// YYYY-MM-DDTHH:MM:SS, then a full stop and the fewest of 3, 6 or 9 digits
// that give the nanoseconds exactly (nothing when they are zero), then Z.
// Nothing when the time lies outside [kMinRfc3339Time, kMaxRfc3339Time] or its
// nanoseconds are not below one second.
std::optional<std::string> format_rfc3339(platform::UtcTime time);

// Reads an RFC 3339 date-time and converts it to UTC.
//
// Accepted: a four-digit year and two digits for every other field, each in
// its range (days by the month and the Gregorian leap years); "T", "t" or a
// space between date and time; an optional fraction of one or more digits,
// where digits past the ninth are dropped (truncated towards the earlier
// instant); then "Z", "z", "UTC" in any case (optionally after one space), or
// a numeric offset +HH:MM / -HH:MM. A leap second (second 60) is accepted only
// where it falls on 23:59 UTC and counts as the first second of the next
// day, as POSIX time does. Nothing when the text has anything else, or when
// the instant in UTC falls outside the four-digit years.
std::optional<platform::UtcTime> parse_rfc3339(std::string_view text);

}  // namespace tervold::config
