#include "config/settings.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "config/layout.h"
#include "config/rfc3339.h"
#include "platform/fs.h"
#include "platform/temp_file.h"

namespace tervold::config {
namespace {

// A real settings file is about a hundred bytes; anything far larger is not
// one, and reading it whole would only cost memory.
constexpr std::size_t kMaxFileSize = 1024 * 1024;

// A JSON string literal with the short escapes where JSON has them, \u00XX for
// the other control characters, and everything else as it is (so text outside
// ASCII stays UTF-8). The text must be valid UTF-8.
void append_json_string(std::string& out, std::string_view text) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[static_cast<unsigned char>(c) >> 4];
          out += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

enum class Field { kJavaVersion, kFeatureVersion, kInstallDate, kSkip };

// Streaming reader of one record, driven by nlohmann/json's SAX parser. It
// fails as early as it can: on a wrong type, one of the three keys given
// twice, or a fourth array element. Values of other keys are skipped by depth
// counting alone, so nesting there costs no stack.
class RecordReader {
 public:
  using json = nlohmann::json;

  // The record once the whole value was read and every field was present.
  std::optional<Config> result() const {
    if (!closed_ || !seen_.all()) return std::nullopt;
    return config_;
  }

  bool null() { return scalar(); }
  bool boolean(bool) { return scalar(); }
  bool number_integer(json::number_integer_t) {
    // Only numbers with a minus sign arrive here ("-0" included); none is a
    // valid feature version.
    return scalar();
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (depth_ != 1) return depth_ > 1;
    auto field = next_field();
    if (!field) return false;
    if (*field == Field::kSkip) return true;
    if (*field != Field::kFeatureVersion || value > std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
    config_.java_feature_version = static_cast<std::uint32_t>(value);
    return true;
  }
  bool number_float(json::number_float_t, const json::string_t&) { return scalar(); }
  bool binary(json::binary_t&) { return scalar(); }

  bool string(json::string_t& value) {
    if (depth_ != 1) return depth_ > 1;
    auto field = next_field();
    if (!field) return false;
    switch (*field) {
      case Field::kSkip:
        return true;
      case Field::kJavaVersion:
        config_.java_version = std::move(value);
        return true;
      case Field::kInstallDate: {
        auto date = parse_rfc3339(value);
        if (!date) return false;
        config_.install_date = *date;
        return true;
      }
      case Field::kFeatureVersion:
        return false;
    }
    return false;
  }

  bool start_object(std::size_t) { return start(/*array=*/false); }
  bool start_array(std::size_t) { return start(/*array=*/true); }
  bool end_object() { return end(); }
  bool end_array() { return end(); }

  bool key(json::string_t& name) {
    if (depth_ != 1) return true;  // inside a skipped value
    if (name == "java_version") return claim(Field::kJavaVersion);
    if (name == "java_feature_version") return claim(Field::kFeatureVersion);
    if (name == "install_date") return claim(Field::kInstallDate);
    // Other keys are skipped however often they appear: a newer writer may
    // add fields, and none of them can change what the three fields mean.
    pending_ = Field::kSkip;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  static constexpr std::array<Field, 3> kArrayOrder = {Field::kJavaVersion, Field::kFeatureVersion,
                                                       Field::kInstallDate};

  // A value that none of the three fields can hold: fine only when skipped.
  bool scalar() {
    if (depth_ != 1) return depth_ > 1;
    auto field = next_field();
    return field && *field == Field::kSkip;
  }

  bool start(bool array) {
    if (closed_) return false;
    if (depth_ == 0) {
      in_array_ = array;
    } else if (depth_ == 1) {
      auto field = next_field();
      if (!field || *field != Field::kSkip) return false;
    }
    ++depth_;
    return true;
  }

  bool end() {
    if (--depth_ == 0) closed_ = true;
    return true;
  }

  bool claim(Field field) {
    auto bit = static_cast<std::size_t>(field);
    if (seen_.test(bit)) return false;
    seen_.set(bit);
    pending_ = field;
    return true;
  }

  // The field the next value at depth 1 goes to; nothing past the third
  // array element.
  std::optional<Field> next_field() {
    if (!in_array_) return pending_;
    if (array_index_ >= kArrayOrder.size()) return std::nullopt;
    Field field = kArrayOrder[array_index_++];
    seen_.set(static_cast<std::size_t>(field));
    return field;
  }

  Config config_;
  std::size_t depth_ = 0;
  bool in_array_ = false;
  bool closed_ = false;
  std::size_t array_index_ = 0;
  Field pending_ = Field::kSkip;
  std::bitset<3> seen_;
};

}  // namespace

Result<std::filesystem::path> config_path(const Env& env) {
  auto dir = env.data_dir();
  if (!dir) return dir.error();
  return *dir / kSettingsFile;
}

std::optional<Config> load_config(const Env& env) {
  auto path = config_path(env);
  if (!path || !platform::path_exists(*path)) return std::nullopt;
  auto text = platform::read_file(*path, kMaxFileSize);
  if (!text) return std::nullopt;
  return parse_config(*text);
}

Result<void> save_config(const Config& config, const Env& env) {
  auto path = config_path(env);
  if (!path) return path.error();
  // Serialise first, so that a record that cannot be written creates nothing.
  auto text = serialize_config(config);
  if (!text) return text.error();
  if (auto made = platform::create_dirs(path->parent_path()); !made) return made.error();
  // Replaced in one step, never cut first: a run that stops halfway leaves
  // the old settings whole, a read-only file is no obstacle, and a reader
  // never sees half a record.
  platform::remove_stale_temp_files(path->parent_path(), kSettingsFile);
  return platform::replace_with_contents(*path, *text);
}

Result<std::string> serialize_config(const Config& config) {
  if (!utf8::valid(config.java_version)) {
    return Error{"The Java version to record is not valid UTF-8"};
  }
  auto date = format_rfc3339(config.install_date);
  if (!date) return Error{"The install date to record lies outside the years 0000 to 9999"};

  std::string out = "{\n  \"java_version\": ";
  append_json_string(out, config.java_version);
  out += ",\n  \"java_feature_version\": ";
  out += std::to_string(config.java_feature_version);
  out += ",\n  \"install_date\": \"";
  out += *date;
  out += "\"\n}";
  return out;
}

std::optional<Config> parse_config(std::string_view text) {
  // The JSON parser would skip a byte-order mark and would take a NUL byte for
  // the end of the input; neither belongs in the file.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos ||
      !utf8::valid(text)) {
    return std::nullopt;
  }
  RecordReader reader;
  try {
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &reader,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false)) {
      return std::nullopt;
    }
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  return reader.result();
}

}  // namespace tervold::config
