#include "config/rfc3339.h"

#include <array>
#include <cstdint>

namespace tervold::config {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000;

bool is_leap_year(std::int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, counted
// in 400-year eras so that it holds for every year, negative ones included.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + static_cast<std::int64_t>(day_of_era) - 719'468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

CivilDate civil_from_days(std::int64_t days) {
  days += 719'468;
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

void append_digits(std::string& out, std::uint64_t value, int width) {
  std::array<char, 20> buf{};
  for (int i = width - 1; i >= 0; --i) {
    buf[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(buf.data(), static_cast<std::size_t>(width));
}

// Reads the text left to right. A failed eat() consumes nothing, which is
// what the optional parts rely on.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }
  bool peek(char c) const { return pos_ < text_.size() && text_[pos_] == c; }
  bool peek_digit() const {
    return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9';
  }

  bool eat(char c) {
    if (!peek(c)) return false;
    ++pos_;
    return true;
  }

  // Exactly count decimal digits.
  bool digits(int count, unsigned& out) {
    out = 0;
    for (int i = 0; i < count; ++i) {
      if (!peek_digit()) return false;
      out = out * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    return true;
  }

  unsigned take_digit() { return static_cast<unsigned>(text_[pos_++] - '0'); }

  // The word in any case of ASCII letters.
  bool eat_word_any_case(std::string_view word) {
    if (text_.size() - pos_ < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      char c = text_[pos_ + i];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (c != word[i]) return false;
    }
    pos_ += word.size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The offset east of UTC in minutes, or nothing.
std::optional<int> parse_offset(Cursor& in) {
  if (in.eat('Z') || in.eat('z')) return 0;
  int sign = 0;
  if (in.eat('+')) {
    sign = 1;
  } else if (in.eat('-')) {
    sign = -1;
  } else {
    in.eat(' ');
    if (in.eat_word_any_case("UTC")) return 0;
    return std::nullopt;
  }
  unsigned hours = 0;
  unsigned minutes = 0;
  if (!in.digits(2, hours) || !in.eat(':') || !in.digits(2, minutes)) return std::nullopt;
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * static_cast<int>(hours * 60 + minutes);
}

}  // namespace

std::optional<std::string> format_rfc3339(platform::UtcTime time) {
  if (time.nanos >= kNanosPerSecond || time < kMinRfc3339Time || time > kMaxRfc3339Time) {
    return std::nullopt;
  }
  // Floor division: times before 1970 still fall into the right day.
  std::int64_t days = time.seconds / kSecondsPerDay;
  std::int64_t second_of_day = time.seconds % kSecondsPerDay;
  if (second_of_day < 0) {
    second_of_day += kSecondsPerDay;
    --days;
  }
  const CivilDate date = civil_from_days(days);
  const auto sod = static_cast<std::uint64_t>(second_of_day);

  std::string out;
  out.reserve(30);
  append_digits(out, static_cast<std::uint64_t>(date.year), 4);
  out += '-';
  append_digits(out, date.month, 2);
  out += '-';
  append_digits(out, date.day, 2);
  out += 'T';
  append_digits(out, sod / 3600, 2);
  out += ':';
  append_digits(out, sod / 60 % 60, 2);
  out += ':';
  append_digits(out, sod % 60, 2);
  if (time.nanos != 0) {
    out += '.';
    if (time.nanos % 1'000'000 == 0) {
      append_digits(out, time.nanos / 1'000'000, 3);
    } else if (time.nanos % 1'000 == 0) {
      append_digits(out, time.nanos / 1'000, 6);
    } else {
      append_digits(out, time.nanos, 9);
    }
  }
  out += 'Z';
  return out;
}

std::optional<platform::UtcTime> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!in.digits(4, year) || !in.eat('-') || !in.digits(2, month) || !in.eat('-') ||
      !in.digits(2, day)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (!in.eat('T') && !in.eat('t') && !in.eat(' ')) return std::nullopt;
  if (!in.digits(2, hour) || !in.eat(':') || !in.digits(2, minute) || !in.eat(':') ||
      !in.digits(2, second)) {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::uint32_t nanos = 0;
  if (in.eat('.')) {
    if (!in.peek_digit()) return std::nullopt;
    std::uint32_t scale = kNanosPerSecond;
    while (in.peek_digit()) {
      const unsigned digit = in.take_digit();
      if (scale > 1) {
        scale /= 10;
        nanos += digit * scale;
      }
    }
  }

  const std::optional<int> offset_minutes = parse_offset(in);
  if (!offset_minutes || !in.at_end()) return std::nullopt;

  const int local_minute_of_day = static_cast<int>(hour * 60 + minute);
  if (second == 60 && ((local_minute_of_day - *offset_minutes) % 1440 + 1440) % 1440 != 1439) {
    return std::nullopt;
  }

  const std::int64_t local = days_from_civil(year, month, day) * kSecondsPerDay +
                             static_cast<std::int64_t>(hour) * 3600 +
                             static_cast<std::int64_t>(minute) * 60 + second;
  const platform::UtcTime utc{local - static_cast<std::int64_t>(*offset_minutes) * 60, nanos};
  if (utc < kMinRfc3339Time || utc > kMaxRfc3339Time) return std::nullopt;
  return utc;
}

}  // namespace tervold::config
