#pragma once

// Reading the release API's answer: a JSON array of releases, read strictly
// and as a stream, keeping only the first release in memory. Kept apart from
// the HTTP request so that it can be tested, fuzzed and measured on its own.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "lib/install/release.h"
#include "base/result.h"

namespace tervold {

// Caps on what the reader takes from the release API before it gives up on
// the answer. A real answer is a few KB: the query asks for the latest build
// of one feature version for one system and package type, and even a list
// of thousands of releases (about 1.5 KB each) stays far below the first cap.
// The second is lower because the JSON reader holds a whole string or number
// in memory, more than once, before it hands it on; the longest real ones are
// addresses and checksums of a few hundred bytes.
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{32} << 20;
inline constexpr std::size_t kMaxAnswerToken = std::size_t{64} << 10;

// Fills the span with the next bytes of the answer and returns how many it
// wrote; 0 means the end. An error ends the reading with that error.
using ReadSome = std::function<Result<std::size_t>(std::span<char>)>;

// Reads one JSON value from read, then only white space up to the end. The
// value must be an array of objects, each holding downloadUrl, featureVersion
// (unsigned 32-bit), packageType, version, filename (strings) and size
// (unsigned 64-bit) exactly once; other keys are ignored whatever their values.
// Every element is checked, but only the first is kept. Its sha1 is kept
// (in lower case) when the key appears once with exactly 40 hexadecimal
// digits, of either case; any other sha1 (null, another type or length, a
// second sha1 key) is ignored as other keys are, and the release then has
// no checksum. Fails with
// "No releases found" on an empty array, when the answer is longer than
// kMaxAnswerBytes or holds a string (raw, between its quotes) or number
// longer than kMaxAnswerToken, and when the first release's filename is not a
// plain file name (is_plain_filename) or names one of the data directory's
// own entries (config::is_layout_name). Calls read until it returns 0 or an
// error, or until the answer is known to be malformed or past a cap.
Result<JavaRelease> read_release_answer(const ReadSome& read);

// The same on a whole answer held in memory.
Result<JavaRelease> parse_release_answer(std::string_view body);

// True for one plain file name: not empty, not "." or "..", no "/" or "\",
// no NUL and no drive prefix such as "C:".
bool is_plain_filename(std::string_view name);

}  // namespace tervold
