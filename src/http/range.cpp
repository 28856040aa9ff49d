#include "http/range.h"

#include <algorithm>
#include <cctype>
#include <limits>

namespace tervold::http {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes the leading run of digits off s; nothing without one, or when it
// overflows.
std::optional<std::uint64_t> take_number(std::string_view& s) {
  if (s.empty() || !is_digit(s.front())) return std::nullopt;
  std::uint64_t value = 0;
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  while (!s.empty() && is_digit(s.front())) {
    const auto digit = static_cast<std::uint64_t>(s.front() - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
    s.remove_prefix(1);
  }
  return value;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

std::optional<ContentRange> parse_content_range(std::string_view value) {
  value = trim_spaces(value);
  constexpr std::string_view kUnit = "bytes";
  if (value.size() <= kUnit.size() ||
      !std::equal(kUnit.begin(), kUnit.end(), value.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    return std::nullopt;
  }
  value.remove_prefix(kUnit.size());
  if (!take(value, ' ')) return std::nullopt;
  auto first = take_number(value);
  if (!first || !take(value, '-')) return std::nullopt;
  auto last = take_number(value);
  if (!last || !take(value, '/')) return std::nullopt;
  auto complete = take_number(value);
  if (!complete || !value.empty()) return std::nullopt;
  if (*first > *last || *last >= *complete) return std::nullopt;
  return ContentRange{*first, *last, *complete};
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  value = trim_spaces(value);
  auto number = take_number(value);
  if (!number || !value.empty()) return std::nullopt;
  return number;
}

bool strong_etag(std::string_view value) {
  if (value.size() < 2 || value.front() != '"' || value.back() != '"') return false;
  return std::all_of(value.begin() + 1, value.end() - 1, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == 0x21 || (u >= 0x23 && u <= 0x7e) || u >= 0x80;
  });
}

}  // namespace tervold::http
