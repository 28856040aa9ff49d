#include "lib/install/release_answer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <streambuf>
#include <string>
#include <utility>

#include "config/layout.h"

namespace tervold {
namespace {

using json = nlohmann::json;

// Follows the bytes of the answer on their way to the JSON reader and finds
// where they first pass one of the caps. It knows just enough JSON to tell a
// string (everything between two quotes not escaped) and a number (a run of
// the characters numbers are made of) from the rest. It is exact for every
// answer that is valid so far, and where it is not, the JSON reader stops at
// the fault before it reaches the place this one found.
class AnswerCaps {
 public:
  // How many of bytes stay within the caps; when that is fewer than all,
  // passed says which cap the next one passes.
  std::size_t admit(std::span<const char> bytes, std::optional<Error>& passed) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (total_ == kMaxAnswerBytes) {
        passed = Error{"the release answer is longer than " + std::to_string(kMaxAnswerBytes) +
                       " bytes"};
        return i;
      }
      ++total_;
      const char c = bytes[i];
      bool in_token = true;
      if (in_string_) {
        if (escaped_) {
          escaped_ = false;
        } else if (c == '\\') {
          escaped_ = true;
        } else if (c == '"') {
          in_string_ = false;
          in_token = false;
        }
      } else if (c == '"') {
        in_string_ = true;
        token_ = 0;
        continue;  // the quotes are not part of the string's length
      } else {
        in_token =
            (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
      }
      if (!in_token) {
        token_ = 0;
      } else if (++token_ > kMaxAnswerToken) {
        passed = Error{"the release answer holds a string or number longer than " +
                       std::to_string(kMaxAnswerToken) + " bytes"};
        return i;
      }
    }
    return bytes.size();
  }

 private:
  std::uint64_t total_ = 0;  // bytes admitted so far
  std::size_t token_ = 0;    // bytes of the string or number under way
  bool in_string_ = false;
  bool escaped_ = false;
};

// Pulls the answer through a fixed buffer, so the reader never holds more of
// the body than one piece. The JSON reader is handed the bytes up to the
// first one past a cap; when it asks for more, the answer ends with that
// failure. So a fault before that place is still the one reported, however
// the answer was cut into pieces.
class PullBuffer : public std::streambuf {
 public:
  explicit PullBuffer(const ReadSome& read) : read_(read) {}

  const std::optional<Error>& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (ended_) return traits_type::eof();
    if (past_cap_) {
      error_ = std::move(past_cap_);
      ended_ = true;
      return traits_type::eof();
    }
    auto n = read_(buffer_);
    if (!n) {
      error_ = n.error();
      ended_ = true;
      return traits_type::eof();
    }
    if (*n == 0) {
      ended_ = true;
      return traits_type::eof();
    }
    if (*n > buffer_.size()) {
      error_ = Error{"the answer's reader returned more bytes than it was given room for"};
      ended_ = true;
      return traits_type::eof();
    }
    // A JSON text cannot start with 0xEF; the JSON library would take it as
    // the start of a byte order mark and skip one, which a strict reading of
    // the answer must not do.
    if (!started_) {
      started_ = true;
      if (static_cast<unsigned char>(buffer_[0]) == 0xEF) {
        error_ = Error{"malformed release answer: it starts with a byte order mark"};
        ended_ = true;
        return traits_type::eof();
      }
    }
    const std::size_t admitted = caps_.admit(std::span(buffer_.data(), *n), past_cap_);
    if (admitted == 0) return underflow();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + admitted);
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  const ReadSome& read_;
  std::array<char, 8192> buffer_{};
  AnswerCaps caps_;
  std::optional<Error> past_cap_;  // reported when the reader asks past it
  std::optional<Error> error_;
  bool started_ = false;
  bool ended_ = false;
};

enum Field : unsigned {
  kDownloadUrl,
  kFeatureVersion,
  kPackageType,
  kVersion,
  kFilename,
  kSize,
  kFieldCount,
  kOther = kFieldCount,  // any key the reader ignores
  kSha1,                 // optional: kept when well-formed, else ignored
};

constexpr std::array<std::string_view, kFieldCount> kKeys = {
    "downloadUrl", "featureVersion", "packageType", "version", "filename", "size"};
constexpr unsigned kAllFields = (1u << kFieldCount) - 1;

Field field_of(std::string_view key) {
  for (unsigned i = 0; i < kFieldCount; ++i) {
    if (kKeys[i] == key) return static_cast<Field>(i);
  }
  return key == "sha1" ? kSha1 : kOther;
}

// Exactly 40 hexadecimal digits, either case.
bool is_sha1_text(std::string_view text) {
  if (text.size() != 40) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Follows the events of the JSON reader through three levels: the answer
// (an array), a release (an object) and the value of one of its keys. Values
// of keys it does not know are skipped however deeply they nest. Only the
// first release is kept; the others are checked and forgotten.
class ReleaseReader {
 public:
  const std::optional<Error>& error() const { return error_; }
  std::uint64_t releases() const { return releases_; }
  JavaRelease take_first() { return std::move(first_); }

  bool null() { return scalar("null"); }
  bool boolean(bool) { return scalar("a boolean"); }
  bool number_integer(json::number_integer_t) { return scalar("a negative number"); }
  bool number_unsigned(json::number_unsigned_t value) {
    if (skipping()) return true;
    if (!in_value()) return unexpected("a number");
    if (field_ == kSize) {
      if (keeping()) first_.size = value;
      return took();
    }
    if (field_ == kFeatureVersion) {
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        return fail("featureVersion " + std::to_string(value) + " is out of range");
      }
      if (keeping()) first_.feature_version = static_cast<std::uint32_t>(value);
      return took();
    }
    return optional_field() ? ignored() : wrong_type("a number");
  }
  bool number_float(json::number_float_t, const json::string_t&) {
    return scalar("a number that is not a whole non-negative integer");
  }
  bool string(json::string_t& value) {
    if (skipping()) return true;
    if (!in_value()) return unexpected("a string");
    std::string* target = nullptr;
    switch (field_) {
      case kDownloadUrl:
        target = &first_.download_url;
        break;
      case kPackageType:
        target = &first_.package_type;
        break;
      case kVersion:
        target = &first_.version;
        break;
      case kFilename:
        target = &first_.filename;
        break;
      case kOther:
        return took();
      case kSha1:
        if (keeping()) {
          if (is_sha1_text(value) && sha1_ == Sha1::kAbsent) {
            std::transform(value.begin(), value.end(), value.begin(),
                           [](char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; });
            first_.sha1 = std::move(value);
            sha1_ = Sha1::kKept;
          } else {
            drop_sha1();
          }
        }
        return took();
      default:
        return wrong_type("a string");
    }
    if (keeping()) *target = std::move(value);
    return took();
  }
  bool binary(json::binary_t&) { return unexpected("binary data"); }

  bool start_object(std::size_t) {
    if (skipping()) return enter_skip();
    if (level_ == Level::kTop) return fail("the answer is not an array");
    if (level_ == Level::kArray) {
      level_ = Level::kRelease;
      seen_ = 0;
      sha1_ = Sha1::kAbsent;
      return true;
    }
    return nested("an object");
  }
  bool key(json::string_t& name) {
    if (skipping()) return true;
    field_ = field_of(name);
    if (field_ < kFieldCount) {
      const unsigned bit = 1u << field_;
      if (seen_ & bit) {
        return fail("key " + std::string(kKeys[field_]) + " is repeated in release " +
                    std::to_string(releases_ + 1));
      }
      seen_ |= bit;
    }
    level_ = Level::kValue;
    return true;
  }
  bool end_object() {
    if (skipping()) return leave_skip();
    // Only a release object can end here: other objects are skipped.
    if (seen_ != kAllFields) {
      for (unsigned i = 0; i < kFieldCount; ++i) {
        if (!(seen_ & (1u << i))) {
          return fail("key " + std::string(kKeys[i]) + " is missing from release " +
                      std::to_string(releases_ + 1));
        }
      }
    }
    ++releases_;
    level_ = Level::kArray;
    return true;
  }
  bool start_array(std::size_t) {
    if (skipping()) return enter_skip();
    if (level_ == Level::kTop) {
      level_ = Level::kArray;
      return true;
    }
    return nested("an array");
  }
  bool end_array() {
    if (skipping()) return leave_skip();
    level_ = Level::kDone;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // The library's message names the token it stopped at, which may be a
    // whole string of the answer; the start says enough.
    constexpr std::size_t kLimit = 300;
    if (what.size() > kLimit) what = what.substr(0, kLimit) + "...";
    return fail(what);
  }

 private:
  enum class Level { kTop, kArray, kRelease, kValue, kDone };

  bool skipping() const { return skip_depth_ > 0; }
  bool in_value() const { return level_ == Level::kValue; }
  bool keeping() const { return releases_ == 0; }

  // A value of the current key has been read: back to the release's keys.
  bool took() {
    level_ = Level::kRelease;
    return true;
  }

  bool scalar(const char* what) {
    if (skipping()) return true;
    if (!in_value()) return unexpected(what);
    return optional_field() ? ignored() : wrong_type(what);
  }

  // An object or array as a value: skipped for an unknown key or a sha1 that
  // is not one, an error for one of the six.
  bool nested(const char* what) {
    if (level_ == Level::kValue && optional_field()) {
      if (field_ == kSha1 && keeping()) drop_sha1();
      return enter_skip();
    }
    if (level_ == Level::kValue) return wrong_type(what);
    return unexpected(what);
  }

  bool optional_field() const { return field_ == kOther || field_ == kSha1; }

  // The value of a key that may hold anything: a sha1 that is not 40 hex
  // digits (null, another length, a number) only means that the release
  // has no checksum, since a change of the vendor's format must never make
  // every user fall back to the fixed build.
  bool ignored() {
    if (field_ == kSha1 && keeping()) drop_sha1();
    return took();
  }

  // A release whose sha1 is not one well-formed value has none: with two,
  // which of them the vendor meant is not known.
  void drop_sha1() {
    first_.sha1.reset();
    sha1_ = Sha1::kDropped;
  }

  bool enter_skip() {
    ++skip_depth_;
    return true;
  }
  bool leave_skip() {
    if (--skip_depth_ == 0) took();
    return true;
  }

  bool unexpected(const char* what) {
    if (level_ == Level::kTop) return fail("the answer is not an array");
    return fail(std::string("release ") + std::to_string(releases_ + 1) + " is " + what +
                ", not an object");
  }
  bool wrong_type(const char* what) {
    const bool text = field_ != kFeatureVersion && field_ != kSize;
    return fail("key " + std::string(kKeys[field_]) + " of release " +
                std::to_string(releases_ + 1) + " is " + what + ", not " +
                (text              ? "a string"
                 : field_ == kSize ? "an unsigned 64-bit integer"
                                   : "an unsigned 32-bit integer"));
  }
  bool fail(std::string message) {
    if (!error_) error_ = Error{"malformed release answer: " + std::move(message)};
    return false;
  }

  // What the first release's sha1 keys gave so far.
  enum class Sha1 { kAbsent, kKept, kDropped };

  Level level_ = Level::kTop;
  Field field_ = kOther;
  Sha1 sha1_ = Sha1::kAbsent;
  unsigned seen_ = 0;
  std::uint64_t skip_depth_ = 0;
  std::uint64_t releases_ = 0;
  JavaRelease first_;
  std::optional<Error> error_;
};

}  // namespace

bool is_plain_filename(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && letter(name[0]) && name[1] == ':') return false;
  return true;
}

Result<JavaRelease> read_release_answer(const ReadSome& read) {
  PullBuffer buffer(read);
  std::istream stream(&buffer);
  ReleaseReader reader;
  bool ok = false;
  try {
    ok = json::sax_parse(stream, &reader, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // The reader's callbacks do not throw; this is an allocation failure or
    // the like inside the JSON library.
    return Error{std::string("malformed release answer: ") + e.what()};
  }
  // A failed read shows up to the JSON reader as an early end; its own
  // message is the one that says what went wrong.
  if (buffer.error()) return *buffer.error();
  if (!ok) {
    if (reader.error()) return *reader.error();
    return Error{"malformed release answer"};
  }
  if (reader.releases() == 0) return Error{"No releases found"};
  JavaRelease release = reader.take_first();
  if (!is_plain_filename(release.filename)) {
    return Error{"the release's filename is not a plain file name"};
  }
  // The archive is written under this name in the data directory; it must
  // not replace the launcher, the settings or anything else of ours there.
  if (config::is_layout_name(release.filename)) {
    return Error{"the release's filename names one of the program's own files"};
  }
  return release;
}

Result<JavaRelease> parse_release_answer(std::string_view body) {
  // Hands the body out in pieces, as a response would.
  std::size_t offset = 0;
  return read_release_answer([&](std::span<char> out) -> Result<std::size_t> {
    const std::size_t n = std::min(out.size(), body.size() - offset);
    body.copy(out.data(), n, offset);
    offset += n;
    return n;
  });
}

}  // namespace tervold
