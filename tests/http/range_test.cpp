#include "http/range.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tervold::http {
namespace {

TEST(ParseContentRange, OnlyASatisfiedRangeOfAKnownWhole) {
  struct Case {
    std::string value;
    std::optional<ContentRange> range;
  };
  const Case cases[] = {
      {"bytes 0-99/100", ContentRange{0, 99, 100}},
      {"bytes 100000-199999/200000", ContentRange{100000, 199999, 200000}},
      {"  bytes 5-5/6 ", ContentRange{5, 5, 6}},
      {"Bytes 1-2/3", ContentRange{1, 2, 3}},
      {"bytes 0-18446744073709551614/18446744073709551615",
       ContentRange{0, 18446744073709551614u, 18446744073709551615u}},
      {"bytes 0-99/*", std::nullopt},                     // an unknown whole
      {"bytes */100", std::nullopt},                      // the 416 form
      {"bytes 10-9/100", std::nullopt},                   // ends before it starts
      {"bytes 0-100/100", std::nullopt},                  // past the whole
      {"bytes 0-99/18446744073709551616", std::nullopt},  // wider than 64 bits
      {"bytes -5-99/100", std::nullopt},
      {"bytes 0 -99/100", std::nullopt},
      {"bytes 0-99/100, bytes 0-1/100", std::nullopt},
      {"bytes=0-99/100", std::nullopt},
      {"bytes0-99/100", std::nullopt},
      {"items 0-99/100", std::nullopt},
      {"bytes 0x0-99/100", std::nullopt},
      {"bytes", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_range(c.value), c.range) << c.value;
  }
}

TEST(ParseContentLength, OnlyPlainDigits) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> length;
  };
  const Case cases[] = {
      {"0", 0},
      {"200000", 200000},
      {" 42 ", 42},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"+5", std::nullopt},
      {"-1", std::nullopt},
      {"5, 5", std::nullopt},
      {"1e3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_content_length(c.value), c.length) << c.value;
  }
}

TEST(StrongEtag, QuotedWithoutTheWeakPrefix) {
  struct Case {
    std::string value;
    bool strong;
  };
  const Case cases[] = {
      {"\"v1\"", true},        {"\"\"", true},
      {"\"5f3c-1a2b\"", true}, {"\"caf\xc3\xa9\"", true},  // obs-text is allowed
      {"W/\"v1\"", false},     {"v1", false},
      {"\"v1", false},         {"\"a\"b\"", false},
      {"\"a b\"", false},      {"\"a\tb\"", false},
      {"\"", false},           {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strong_etag(c.value), c.strong) << c.value;
  }
}

}  // namespace
}  // namespace tervold::http
