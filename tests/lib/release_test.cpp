#include "lib/install/release.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/install/release_answer.h"
#include "support/test_env.h"

namespace tervold {
namespace {

using namespace std::string_literals;

// The six keys with plain values, in the vendor's order; a case changes one.
struct Member {
  std::string key;
  std::string value;
};
const std::vector<Member> kBase = {
    {"downloadUrl", R"("https://example.test/a.tar.gz")"},
    {"featureVersion", "25"},
    {"packageType", R"("tar.gz")"},
    {"version", R"("25.0.1+11")"},
    {"filename", R"("a.tar.gz")"},
    {"size", "123"},
};

std::string object(const std::vector<Member>& members) {
  std::string out = "{";
  for (const auto& m : members) {
    if (out.size() > 1) out += ",";
    out += "\"" + m.key + "\":" + m.value;
  }
  return out + "}";
}

// The base release with key set to value (added when missing), or without
// key when value is empty.
std::string release_with(const std::string& key, const std::string& value) {
  std::vector<Member> members;
  bool found = false;
  for (const auto& m : kBase) {
    if (m.key == key) {
      found = true;
      if (!value.empty()) members.push_back({key, value});
    } else {
      members.push_back(m);
    }
  }
  if (!found) members.push_back({key, value});
  return object(members);
}

std::string base_release() { return object(kBase); }

JavaRelease base_expected() {
  return JavaRelease{
      "https://example.test/a.tar.gz", 25, "tar.gz", "25.0.1+11", "a.tar.gz", 123, std::nullopt};
}

// Reads body handed out in pieces of at most chunk bytes.
Result<JavaRelease> read_in_pieces(std::string_view body, std::size_t chunk) {
  std::size_t offset = 0;
  return read_release_answer([&](std::span<char> out) -> Result<std::size_t> {
    const std::size_t n = std::min({out.size(), chunk, body.size() - offset});
    body.copy(out.data(), n, offset);
    offset += n;
    return n;
  });
}

struct Case {
  std::string name;
  std::string body;
  bool ok;
  JavaRelease expected{};  // when ok
  std::string message{};   // when not ok: a part of the message, if it matters
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
  const std::string base = base_release();
  std::vector<Case> out;
  auto good = [&](std::string name, std::string body, JavaRelease expected = base_expected()) {
    out.push_back({std::move(name), std::move(body), true, std::move(expected)});
  };
  auto bad = [&](std::string name, std::string body, std::string message = "") {
    out.push_back({std::move(name), std::move(body), false, {}, std::move(message)});
  };

  // Accepted answers.
  good("one_release", "[" + base + "]");
  good("white_space_everywhere", " \n\t\r[ \n" + base + " \r\n]\n\t \r ");
  good("keys_in_another_order",
       "[" + object({kBase[5], kBase[4], kBase[3], kBase[2], kBase[1], kBase[0]}) + "]");
  good("extra_keys_of_every_type",
       "[" +
           object({{"bundleType", R"("jre-full")"},
                   {"latestLTS", "false"},
                   {"latest", "true"},
                   {"os", "null"},
                   {"updateVersion", "-7"},
                   {"rate", "-1.5e-3"},
                   {"big", "18446744073709551616"},
                   {"sha1", R"("\u00e9\ud83d\ude00\n\"\\")"},
                   // Nested values may hold our own keys with any value.
                   {"links", R"({"size":"huge","filename":"../x","nested":{"a":[1,{"b":[]}]}})"},
                   {"components", R"([{"size":-1},[],[[[]]],"x",null])"},
                   {"empty", "{}"},
                   {"downloadUrl", R"("https://example.test/a.tar.gz")"},
                   {"featureVersion", "25"},
                   {"packageType", R"("tar.gz")"},
                   {"version", R"("25.0.1+11")"},
                   {"filename", R"("a.tar.gz")"},
                   {"size", "123"},
                   {"trailer", R"({"k":"v"})"}}) +
           "]");
  good("repeated_other_keys_are_ignored",
       "[" + release_with("x", "1").insert(1, R"("x":[],"x":{},)") + "]");
  good("escaped_key_names", "[" +
                                object({{"\\u0064ownloadUrl", kBase[0].value},
                                        {"featureVersion", "25"},
                                        {"packageTyp\\u0065", kBase[2].value},
                                        {"version", kBase[3].value},
                                        {"filename", kBase[4].value},
                                        {"size", "123"}}) +
                                "]");
  {
    JavaRelease first = base_expected();
    first.filename = "first.zip";
    first.feature_version = 21;
    first.package_type = "zip";
    good("several_releases_take_the_first",
         "[" +
             object({kBase[0],
                     {"featureVersion", "21"},
                     {"packageType", R"("zip")"},
                     kBase[3],
                     {"filename", R"("first.zip")"},
                     kBase[5]}) +
             "," + base + "," + release_with("version", R"("26")") + "]",
         first);
  }
  {
    JavaRelease limits = base_expected();
    limits.feature_version = 4294967295u;
    limits.size = 18446744073709551615u;
    good("largest_numbers",
         "[" +
             object({kBase[0],
                     {"featureVersion", "4294967295"},
                     kBase[2],
                     kBase[3],
                     kBase[4],
                     {"size", "18446744073709551615"}}) +
             "]",
         limits);
    limits.feature_version = 0;
    limits.size = 0;
    good("zero_numbers",
         "[" +
             object(
                 {kBase[0], {"featureVersion", "0"}, kBase[2], kBase[3], kBase[4], {"size", "0"}}) +
             "]",
         limits);
  }
  {
    JavaRelease other = base_expected();
    other.filename = "..jre \xc3\xa9.tar.gz";
    other.package_type = "";
    good("unusual_but_plain_values",
         "[" +
             object({kBase[0],
                     kBase[1],
                     {"packageType", R"("")"},
                     kBase[3],
                     {"filename", R"("..jre \u00e9.tar.gz")"},
                     kBase[5]}) +
             "]",
         other);
  }

  // The vendor's checksum: kept when it is 40 hexadecimal digits, in lower
  // case; any other value leaves the release as valid as without it, only
  // without a checksum.
  {
    const std::string digest = "610dd75f0cb3e5a8b0d4c5e6f7a8091a2b3c4d5e";
    const std::string upper = "610DD75F0CB3E5A8B0D4C5E6F7A8091A2B3C4D5E";
    JavaRelease checked = base_expected();
    checked.sha1 = digest;
    good("sha1_lower_case", "[" + release_with("sha1", "\"" + digest + "\"") + "]", checked);
    good("sha1_upper_case", "[" + release_with("sha1", "\"" + upper + "\"") + "]", checked);
    good("sha1_mixed_case_and_escaped",
         "[" + release_with("sha1", R"("610Dd75\u00660cb3e5a8b0d4c5e6f7a8091a2b3c4d5e")") + "]",
         checked);
    good(
        "sha1_first_of_several",
        "[" + release_with("sha1", "\"" + digest + "\"") + "," + release_with("sha1", "null") + "]",
        checked);
    good("sha1_of_a_later_release_only",
         "[" + base + "," + release_with("sha1", "\"" + digest + "\"") + "]");
    const std::vector<std::string> not_a_digest = {
        "null",
        R"("")",
        "\"" + digest.substr(1) + "\"",
        "\"" + digest + "0\"",
        "\"" + digest.substr(1) + "g\"",
        "\" " + digest.substr(1) + "\"",
        "\"" + digest.substr(0, 39) + "\\u0000\"",
        "\"sha1:" + digest + "\"",
        "1234567890123456789012345678901234567890",
        "-1",
        "0.5",
        "true",
        "[\"" + digest + "\"]",
        "{\"value\":\"" + digest + "\"}",
    };
    for (std::size_t i = 0; i < not_a_digest.size(); ++i) {
      good("sha1_not_a_digest_" + std::to_string(i),
           "[" + release_with("sha1", not_a_digest[i]) + "]");
    }
    // Two values, whichever is well-formed: which one the vendor meant is
    // not known, so the release has none.
    good("sha1_twice",
         "[" +
             release_with("sha1", "\"" + digest + "\"").insert(1, "\"sha1\":\"" + digest + "\",") +
             "]");
    good("sha1_twice_the_first_malformed",
         "[" + release_with("sha1", "\"" + digest + "\"").insert(1, R"("sha1":null,)") + "]");
    // Only the release's own key counts, not one inside another value.
    good("sha1_nested_in_another_key",
         "[" + release_with("links", "{\"sha1\":\"" + digest + "\"}") + "]");
  }

  // Not JSON, or more than one value.
  bad("empty_body", "");
  bad("only_white_space", " \n ");
  bad("truncated", "[" + base);
  bad("truncated_inside_a_release", "[" + base.substr(0, base.size() / 2));
  bad("trailing_garbage", "[" + base + "] x");
  bad("second_value", "[" + base + "][]");
  bad("trailing_comma", "[" + base + ",]");
  bad("comment", "[" + base + "] /* more */");
  bad("byte_order_mark", "\xEF\xBB\xBF[" + base + "]", "byte order mark");
  bad("single_quotes", "[" + base + ",{'a':1}]");
  bad("nan_literal", "[" + release_with("x", "NaN") + "]");
  bad("control_character_in_string", "[" + release_with("version", "\"a\tb\"") + "]");
  bad("invalid_utf8_byte", "[" + release_with("version", "\"a\xff\"") + "]");
  bad("overlong_utf8", "[" + release_with("x", "\"\xc0\xaf\"") + "]");
  bad("truncated_utf8", "[" + release_with("filename", "\"\xe2\x82\"") + "]");
  bad("encoded_surrogate_utf8", "[" + release_with("x", "\"\xed\xa0\x80\"") + "]");
  bad("lone_surrogate_escape", "[" + release_with("x", R"("\ud800")") + "]");
  bad("float_overflow_in_other_key", "[" + release_with("x", "1e999") + "]");

  // Not an array of releases.
  bad("empty_array", "[]", "No releases found");
  bad("empty_array_with_space", " [ ] ", "No releases found");
  bad("object", base, "not an array");
  bad("string", R"("x")", "not an array");
  bad("null", "null", "not an array");
  bad("number", "7", "not an array");
  bad("element_is_a_number", "[1]", "not an object");
  bad("element_is_an_array", "[[" + base + "]]", "not an object");
  bad("element_is_null", "[null]", "not an object");
  bad("later_element_is_not_an_object", "[" + base + ",true]", "release 2");
  bad("later_element_is_malformed", "[" + base + "," + release_with("size", "") + "]", "release 2");

  // Our keys: present exactly once with exactly their type.
  for (const auto& m : kBase) {
    bad("missing_" + m.key, "[" + release_with(m.key, "") + "]", m.key + " is missing");
    bad("repeated_" + m.key,
        "[" + release_with(m.key, m.value).insert(1, "\"" + m.key + "\":" + m.value + ",") + "]",
        m.key + " is repeated");
  }
  const std::vector<std::pair<std::string, std::string>> wrong = {
      {"downloadUrl", "1"},
      {"downloadUrl", "null"},
      {"packageType", "[]"},
      {"version", "true"},
      {"version", "25"},
      {"filename", "{}"},
      {"featureVersion", R"("25")"},
      {"featureVersion", "25.0"},
      {"featureVersion", "-1"},
      {"featureVersion", "4294967296"},
      {"featureVersion", "2.5e1"},
      {"featureVersion", "null"},
      {"size", R"("123")"},
      {"size", "-1"},
      {"size", "-0"},
      {"size", "1.0"},
      {"size", "1.5"},
      {"size", "1e3"},
      {"size", "1E3"},
      {"size", "18446744073709551616"},
      {"size", "[]"},
      {"size", "false"},
  };
  for (std::size_t i = 0; i < wrong.size(); ++i) {
    const auto& [key, value] = wrong[i];
    bad("wrong_type_" + std::to_string(i) + "_" + key, "[" + release_with(key, value) + "]", key);
  }

  // The first release's file name must be one plain name.
  const std::vector<std::string> names = {
      R"("")",           R"(".")",      R"("..")",    R"("../a.tar.gz")",
      R"("a/../b")",     R"("/etc/x")", R"("a\\b")",  R"("\\\\host\\share")",
      R"("C:a.tar.gz")", R"("c:")",     R"("z:\\x")", R"("a\u0000b")",
      R"("..\\a.zip")",
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    bad("filename_" + std::to_string(i), "[" + release_with("filename", names[i]) + "]",
        "not a plain file name");
  }
  // Nor one of the data directory's own entries, in any case: the archive
  // would replace the launcher, the settings or a runtime directory.
  const std::vector<std::string> own = {
      R"("Launcher.jar")",
      R"("prestarter-config.json")",
      R"("PRESTARTER-CONFIG.JSON")",
      R"(".launcher-etag")",
      R"(".Launcher.jar.tmp")",
      R"(".bootstrap.lock")",
      R"(".launcher.lock")",
      R"("JRE-25")",
      R"("jre-21")",
      R"("EBWebView")",
      R"("launcher.JAR.")",
      R"("L\u0061uncher.jar")",
      // Short (8.3) names, which Windows may resolve to any of them.
      R"("LAUNCH~1.JAR")",
      R"("PRESTA~1.JSO")",
      R"("EBWEBV~1")",
      R"("LAUNCH~12.JAR")",
      R"("LA1B2C~1.JAR")",
      // A temporary launcher JAR of any process.
      R"(".Launcher.jar.4242-0123456789abcdef.tmp")",
  };
  for (std::size_t i = 0; i < own.size(); ++i) {
    bad("own_filename_" + std::to_string(i), "[" + release_with("filename", own[i]) + "]",
        "names one of the program's own files");
  }
  {
    // Only the first release's name matters.
    JavaRelease first = base_expected();
    good("later_release_may_name_our_files",
         "[" + base + "," + release_with("filename", R"("Launcher.jar")") + "]", first);
  }
  return out;
}

class ReleaseAnswerTest : public ::testing::TestWithParam<std::tuple<Case, std::size_t>> {};

TEST_P(ReleaseAnswerTest, ReadsOrRejects) {
  const auto& [c, chunk] = GetParam();
  auto result = read_in_pieces(c.body, chunk);
  if (c.ok) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(*result, c.expected);
  } else {
    ASSERT_FALSE(result.ok()) << "accepted: " << c.body;
    EXPECT_NE(result.error().message.find(c.message), std::string::npos) << result.error().message;
  }
}

// Every case whole, in single bytes and in small odd pieces: where the answer
// is cut must not matter.
INSTANTIATE_TEST_SUITE_P(Answers, ReleaseAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(cases()),
                                            ::testing::Values(std::size_t{1}, std::size_t{7},
                                                              std::size_t{1} << 20)),
                         [](const auto& param_info) {
                           return std::get<0>(param_info.param).name + "_" +
                                  std::to_string(std::get<1>(param_info.param));
                         });

TEST(ReleaseAnswer, EmptyArrayMessageIsExact) {
  auto result = parse_release_answer("[]");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "No releases found");
}

TEST(ReleaseAnswer, ReadFailurePassesThroughAndStopsReading) {
  // Given a body that breaks after a few pieces, the body's own failure is
  // the lookup's message, and the reader is not asked again.
  const std::string body = "[" + base_release() + "]";
  int calls = 0;
  auto result = read_release_answer([&](std::span<char> out) -> Result<std::size_t> {
    ++calls;
    if (calls == 3) return Error{"request or response body error"};
    if (calls > 3) ADD_FAILURE() << "read after a failure";
    out[0] = body[static_cast<std::size_t>(calls - 1)];
    return std::size_t{1};
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "request or response body error");
  EXPECT_EQ(calls, 3);
}

TEST(ReleaseAnswer, StopsReadingOnceMalformed) {
  // A body that never ends but is already wrong must not be read forever.
  int calls = 0;
  auto result = read_release_answer([&](std::span<char> out) -> Result<std::size_t> {
    ++calls;
    if (calls > 100) return std::size_t{0};
    out[0] = calls == 1 ? '{' : ' ';
    return std::size_t{1};
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(calls, 1);
}

TEST(ReleaseAnswer, LargeIgnoredValuesAreSkipped) {
  // Deep nesting and long strings in keys we ignore neither fail nor confuse
  // the reading of our own keys.
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  const std::string long_text = "\"" + std::string(kMaxAnswerToken, 'x') + "\"";
  auto result = parse_release_answer("[" + release_with("deep", deep) + "," +
                                     release_with("text", long_text) + "]");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, base_expected());
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(ReleaseAnswer, CapsOnTheAnswerAndItsStringsAndNumbers) {
  // Given answers at and just past each cap: the first are read, the others
  // fail with the cap they pass, wherever the answer is cut into pieces.
  const std::string answer = "[" + base_release() + "]";
  const std::string text = std::string(kMaxAnswerToken, 'x');  // at the cap
  const std::string number = "0." + std::string(kMaxAnswerToken - 2, '0');
  const std::string total_cap = "longer than " + std::to_string(kMaxAnswerBytes) + " bytes";
  const std::string token_cap =
      "string or number longer than " + std::to_string(kMaxAnswerToken) + " bytes";
  struct CapCase {
    std::string name;
    std::string body;
    std::string message;  // empty: the base release is read
  };
  const std::vector<CapCase> table = {
      {"answer_at_cap", answer + std::string(kMaxAnswerBytes - answer.size(), ' '), ""},
      {"answer_past_cap", answer + std::string(kMaxAnswerBytes - answer.size() + 1, ' '),
       total_cap},
      {"ignored_string_at_cap", "[" + release_with("x", '"' + text + '"') + "]", ""},
      {"ignored_string_past_cap", "[" + release_with("x", '"' + text + "y\"") + "]", token_cap},
      {"own_string_past_cap", "[" + release_with("version", '"' + text + "y\"") + "]", token_cap},
      {"key_past_cap", "[" + release_with(text + "y", "1") + "]", token_cap},
      // An escaped quote does not end a string; an escaped backslash before
      // the quote does not keep it going.
      {"escaped_quotes_at_cap",
       "[" + release_with("x", '"' + repeat("\\\"", kMaxAnswerToken / 2) + '"') + "]", ""},
      {"escaped_quotes_past_cap",
       "[" + release_with("x", '"' + repeat("\\\"", kMaxAnswerToken / 2) + "y\"") + "]", token_cap},
      {"escaped_backslashes_end_before_the_quote",
       "[" + release_with("x", '"' + repeat("\\\\", kMaxAnswerToken / 2) + '"') + "," +
           release_with("y", '"' + text + '"') + "]",
       ""},
      {"ignored_number_at_cap", "[" + release_with("x", number) + "]", ""},
      {"ignored_number_past_cap", "[" + release_with("x", number + "0") + "]", token_cap},
      // A fault before the place where a cap is passed is the one reported.
      {"fault_before_a_long_string", "[" + base_release() + ",,\"" + text + "y\"]", "syntax error"},
  };
  for (const auto& c : table) {
    for (std::size_t chunk : {std::size_t{7}, std::size_t{8191}, std::size_t{1} << 20}) {
      // The answers that fill the whole cap are read once: more would only
      // cost time.
      if (chunk != 8191 && c.body.size() > (std::size_t{1} << 20)) continue;
      SCOPED_TRACE(c.name + " in pieces of " + std::to_string(chunk));
      auto result = read_in_pieces(c.body, chunk);
      if (c.message.empty()) {
        EXPECT_TRUE(result.ok()) << result.error().message;
        if (result.ok()) {
          EXPECT_EQ(*result, base_expected());
        }
      } else {
        EXPECT_FALSE(result.ok());
        if (!result.ok()) {
          EXPECT_NE(result.error().message.find(c.message), std::string::npos)
              << result.error().message;
        }
      }
    }
  }
}

TEST(ReleaseAnswer, EndlessAnswersStopAtTheCaps) {
  // Given a body that never ends, the reading stops at a cap and asks for no
  // more, instead of going on, and growing, for as long as the server sends.
  struct EndlessCase {
    std::string name;
    std::string start;
    std::string filler;  // repeated after start
    std::string message;
  };
  const std::vector<EndlessCase> table = {
      {"white_space_after_the_answer", "[" + base_release() + "]", " \n", "bytes"},
      {"releases", "[", base_release() + ",", "bytes"},
      {"ignored_string", "[{\"x\":\"", "x", "string or number"},
      {"filename", "[{\"downloadUrl\":\"x\",\"filename\":\"", "a", "string or number"},
      {"ignored_number", "[{\"x\":1", "0", "string or number"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    std::uint64_t handed_out = 0;
    bool asked_again = false;
    auto result = read_release_answer([&](std::span<char> out) -> Result<std::size_t> {
      // Twice the cap: far enough to show that nothing stopped the reading.
      if (handed_out >= 2 * kMaxAnswerBytes) {
        asked_again = true;
        return std::size_t{0};
      }
      for (char& byte : out) {
        const std::uint64_t at = handed_out++;
        byte =
            at < c.start.size() ? c.start[at] : c.filler[(at - c.start.size()) % c.filler.size()];
      }
      return out.size();
    });
    EXPECT_FALSE(result.ok());
    if (!result.ok()) {
      EXPECT_NE(result.error().message.find(c.message), std::string::npos)
          << result.error().message;
    }
    EXPECT_FALSE(asked_again);
    EXPECT_LE(handed_out, kMaxAnswerBytes + 8192);
  }
}

TEST(PlainFilename, Table) {
  const std::vector<std::pair<std::string, bool>> table = {
      {"bellsoft-jre25+37-linux-amd64-full.tar.gz", true},
      {"a", true},
      {"...", true},
      {".hidden", true},
      {"C", true},
      {"1:x", true},
      {"name:with:colons", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a\\b", false},
      {"/", false},
      {"\\", false},
      {"C:", false},
      {"c:x", false},
      {"Z:\\x", false},
      {"a\0b"s, false},
      {"\0"s, false},
  };
  for (const auto& [name, plain] : table) {
    EXPECT_EQ(is_plain_filename(name), plain) << "'" << name << "'";
  }
}

// The fixed release of this build's platform.
TEST(FallbackRelease, NamesTheFixedBuildOfThisPlatform) {
#ifdef _WIN32
  const std::string filename = "bellsoft-jre25+37-windows-amd64-full.zip";
  const std::string package_type = "zip";
  const std::optional<std::uint64_t> size = 117540219;
#else
  const std::string filename = "bellsoft-jre25+37-linux-amd64-full.tar.gz";
  const std::string package_type = "tar.gz";
  // No size of this archive is known; none is claimed, not even 0.
  const std::optional<std::uint64_t> size = std::nullopt;
#endif
  const JavaRelease r =
      fallback_release(testing::test_env().fallback_download("https://files.example.test"));
  EXPECT_EQ(r.download_url,
            "https://files.example.test/bell-sw/Liberica/releases/download/25+37/" + filename);
  EXPECT_EQ(r.filename, filename);
  EXPECT_EQ(r.feature_version, 25u);
  EXPECT_EQ(r.package_type, package_type);
  EXPECT_EQ(r.version, "25+37");
  EXPECT_TRUE(is_plain_filename(r.filename));
  EXPECT_EQ(r.size, size);
  // No checksum of it is known either: the archive is taken as it arrives.
  EXPECT_EQ(r.sha1, std::nullopt);
}

}  // namespace
}  // namespace tervold
