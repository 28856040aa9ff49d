#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tervold::utf8 {
namespace {

TEST(Utf8, Valid) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"W/\"abc\"", true},
      {"\xC3\xA9t\xC3\xA9", true},          // été
      {"\xF0\x9F\x98\x80", true},           // U+1F600
      {"\xC3", false},                      // cut short
      {"\xC0\xAF", false},                  // overlong "/"
      {"\xED\xA0\x80", false},              // a surrogate
      {"\xF4\x90\x80\x80", false},          // above U+10FFFF
      {"\xFF", false},
      {"ok\x80", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid(c.text), c.valid) << c.text;
}

TEST(Utf8, TrimWhiteSpace) {
  struct Case {
    std::string text, trimmed;
  } cases[] = {
      {"\"tag\"\n", "\"tag\""},
      {"\r\n\t \"tag\" \r\n", "\"tag\""},
      {"\xC2\xA0W/\"a b\"\xE2\x80\xA8\xE3\x80\x80", "W/\"a b\""},  // NBSP, LINE SEPARATOR, IDEOGRAPHIC SPACE
      {" \n ", ""},
      {"", ""},
      {"\xC3\xA9", "\xC3\xA9"},  // é is not white space
      {"x\xC2\x85", "x"},        // NEL
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace tervold::utf8
