#include "config/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tervold::config {
namespace {

using platform::UtcTime;

// The standard library's calendar as an independent check of ours; unlike
// the C library's gmtime, it covers years 0 to 9999 on every system.
std::string library_utc_text(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

TEST(FormatRfc3339, FewestFractionDigitsThatAreExact) {
  struct Case {
    UtcTime time;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{1'748'766'615, 123'456'700}, "2025-06-01T08:30:15.123456700Z"},
      {{1'748'766'615, 0}, "2025-06-01T08:30:15Z"},
      {{1'748'766'615, 5'000'000}, "2025-06-01T08:30:15.005Z"},
      {{1'748'766'615, 100}, "2025-06-01T08:30:15.000000100Z"},
      {{1'748'766'615, 1'000}, "2025-06-01T08:30:15.000001Z"},
      {{1'748'766'615, 120'000}, "2025-06-01T08:30:15.000120Z"},
      {{1'748'766'615, 500'000'000}, "2025-06-01T08:30:15.500Z"},
      {{1'748'766'615, 999'999'999}, "2025-06-01T08:30:15.999999999Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 999'000'000}, "1969-12-31T23:59:59.999Z"},
      {{-62'135'596'800, 0}, "0001-01-01T00:00:00Z"},
      {kMinRfc3339Time, "0000-01-01T00:00:00Z"},
      {kMaxRfc3339Time, "9999-12-31T23:59:59.999999999Z"},
      {{951'782'400, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_rfc3339(c.time), std::optional<std::string>(c.text)) << c.text;
  }
}

TEST(FormatRfc3339, NothingOutsideFourDigitYearsOrWithNanosOfAWholeSecond) {
  for (UtcTime t :
       {UtcTime{kMinRfc3339Time.seconds - 1, 999'999'999}, UtcTime{kMaxRfc3339Time.seconds + 1, 0},
        UtcTime{0, 1'000'000'000}, UtcTime{INT64_MIN, 0}, UtcTime{INT64_MAX, 0}}) {
    EXPECT_EQ(format_rfc3339(t), std::nullopt) << t.seconds << "s " << t.nanos << "ns";
  }
}

TEST(Rfc3339, AgreesWithTheStandardCalendarOverTheWholeRange) {
  // A step that is prime and not a whole number of days visits every month,
  // every time of day and both sides of each leap day over the years.
  constexpr std::int64_t kStep = 1'000'003 * 7;
  int checked = 0;
  for (std::int64_t s = kMinRfc3339Time.seconds; s <= kMaxRfc3339Time.seconds; s += kStep) {
    ASSERT_EQ(format_rfc3339({s, 0}), library_utc_text(s)) << s;
    ASSERT_EQ(parse_rfc3339(library_utc_text(s)), std::optional<UtcTime>(UtcTime{s, 0})) << s;
    ++checked;
  }
  EXPECT_GT(checked, 40'000);
}

TEST(ParseRfc3339, ReadsWhatFormatWrites) {
  const std::vector<UtcTime> times = {
      {1'748'766'615, 123'456'700},
      {1'748'766'615, 0},
      {1'748'766'615, 5'000'000},
      {1'748'766'615, 100},
      {-1, 999'999'999},
      {-62'135'596'800, 0},
      kMinRfc3339Time,
      kMaxRfc3339Time,
      {951'868'799, 1},
  };
  for (UtcTime t : times) {
    auto text = format_rfc3339(t);
    ASSERT_TRUE(text);
    EXPECT_EQ(parse_rfc3339(*text), std::optional<UtcTime>(t)) << *text;
  }
}

TEST(ParseRfc3339, AcceptedFormsConvertToUtc) {
  struct Case {
    const char* input;
    const char* utc;  // as format_rfc3339 writes it
  };
  const std::vector<Case> cases = {
      {"2025-06-01 08:30:15+02:00", "2025-06-01T06:30:15Z"},
      {"2025-06-01t08:30:15Z", "2025-06-01T08:30:15Z"},
      {"2025-06-01T08:30:15z", "2025-06-01T08:30:15Z"},
      {"2025-06-01T08:30:15UTC", "2025-06-01T08:30:15Z"},
      {"2025-06-01 08:30:15 utc", "2025-06-01T08:30:15Z"},
      {"2025-06-01T08:30:15uTc", "2025-06-01T08:30:15Z"},
      {"2025-06-01T08:30:15-00:00", "2025-06-01T08:30:15Z"},
      {"2025-06-01T08:30:15+00:00", "2025-06-01T08:30:15Z"},
      {"2025-06-01T23:30:00-05:45", "2025-06-02T05:15:00Z"},
      {"2025-01-01T01:00:00+02:00", "2024-12-31T23:00:00Z"},
      {"2025-06-01T08:30:15.1Z", "2025-06-01T08:30:15.100Z"},
      {"2025-06-01T08:30:15.12345Z", "2025-06-01T08:30:15.123450Z"},
      {"2025-06-01T08:30:15.000000001Z", "2025-06-01T08:30:15.000000001Z"},
      // Digits past the ninth are dropped, never rounded up into the next second.
      {"2025-06-01T08:30:15.9999999999999Z", "2025-06-01T08:30:15.999999999Z"},
      {"2025-06-01T08:30:15.1234567891+01:00", "2025-06-01T07:30:15.123456789Z"},
      {"2024-02-29T12:00:00Z", "2024-02-29T12:00:00Z"},
      {"2000-02-29T12:00:00Z", "2000-02-29T12:00:00Z"},
      // A leap second counts as the first second of the next day.
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},
      {"2016-12-31T23:59:60.5Z", "2017-01-01T00:00:00.500Z"},
      {"2017-01-01T01:29:60+01:30", "2017-01-01T00:00:00Z"},
      {"2016-12-31T18:59:60-05:00", "2017-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"0000-01-01T00:00:00-01:00", "0000-01-01T01:00:00Z"},
      {"9999-12-31T23:59:59.999999999Z", "9999-12-31T23:59:59.999999999Z"},
      {"9999-12-31T23:59:59+01:00", "9999-12-31T22:59:59Z"},
  };
  for (const auto& c : cases) {
    auto time = parse_rfc3339(c.input);
    ASSERT_TRUE(time) << c.input;
    EXPECT_EQ(format_rfc3339(*time), std::optional<std::string>(c.utc)) << c.input;
  }
}

TEST(ParseRfc3339, RejectsEverythingElse) {
  const std::vector<std::string> cases = {
      "",
      "2025-06-01",
      "2025-06-01T08:30:15",  // no offset
      "2025-06-01T08:30Z",
      "25-06-01T08:30:15Z",
      "+2025-06-01T08:30:15Z",
      "02025-06-01T08:30:15Z",
      "2025-6-01T08:30:15Z",
      "2025-06-1T08:30:15Z",
      "2025-06-01T8:30:15Z",
      "2025/06/01T08:30:15Z",
      "2025-06-01_08:30:15Z",
      "2025-06-01  08:30:15Z",
      "2025-06-01T08:30:15.Z",
      "2025-06-01T08:30:15,5Z",
      "2025-00-01T08:30:15Z",
      "2025-13-01T08:30:15Z",
      "2025-06-00T08:30:15Z",
      "2025-06-31T08:30:15Z",
      "2025-02-29T08:30:15Z",  // not a leap year
      "1900-02-29T08:30:15Z",  // nor is a century year not divisible by 400
      "2025-04-31T08:30:15Z",
      "2025-06-01T24:00:00Z",
      "2025-06-01T08:60:15Z",
      "2025-06-01T08:30:61Z",
      "2025-06-01T12:00:60Z",       // a leap second only at the end of a UTC day
      "2016-12-31T23:59:60+01:00",  // 22:59:60 UTC
      "9999-12-31T23:59:60Z",       // would be the year 10000
      "2025-06-01T08:30:15+2:00",
      "2025-06-01T08:30:15+02",
      "2025-06-01T08:30:15+0200",
      "2025-06-01T08:30:15+24:00",
      "2025-06-01T08:30:15+02:60",
      "2025-06-01T08:30:15 Z",
      "2025-06-01T08:30:15GMT",
      "2025-06-01T08:30:15UT",
      "2025-06-01T08:30:15  UTC",
      "2025-06-01T08:30:15ZZ",
      "2025-06-01T08:30:15Z ",
      " 2025-06-01T08:30:15Z",
      "2025-06-01T08:30:15Z\n",
      std::string("2025-06-01T08:30:15Z\0", 21),
      "0000-01-01T00:00:00+00:01",  // the year -1 in UTC
      "9999-12-31T23:59:59-00:01",  // the year 10000 in UTC
      "２025-06-01T08:30:15Z",      // full-width digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_rfc3339(c), std::nullopt) << c;
  }
}

}  // namespace
}  // namespace tervold::config
