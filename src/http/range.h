#pragma once

// Reading the header fields that let a client pick up a body where an earlier
// answer broke off: which part an answer holds, how long the whole is, and
// which validator may ask for "the rest of the same thing".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tervold::http {

// One satisfied byte range as a 206 names it in Content-Range.
struct ContentRange {
  std::uint64_t first = 0;     // offset of the answer's first byte
  std::uint64_t last = 0;      // offset of its last byte, inclusive
  std::uint64_t complete = 0;  // length of the whole representation

  friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// "bytes FIRST-LAST/COMPLETE" with FIRST <= LAST < COMPLETE; the unit is
// compared without regard to case, spaces around the value are allowed.
// Nothing for any other form, an unknown length ("*") included: a part
// whose place in the whole cannot be checked is of no use to a resume.
std::optional<ContentRange> parse_content_range(std::string_view value);

// A Content-Length value: decimal digits only, no sign, no list, at most
// what 64 bits hold.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// Whether an ETag value is a strong entity-tag, "..." with no W/ prefix and
// only the characters an entity-tag may hold: the only kind of tag If-Range
// may carry.
bool strong_etag(std::string_view value);

}  // namespace tervold::http
