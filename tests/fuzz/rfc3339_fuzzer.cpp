// The date-time reader on arbitrary bytes: it must never crash, every time it
// returns lies in the four-digit years, and its formatted text reads back to
// the same instant. Any 12 bytes are also taken as a time to format directly.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "config/rfc3339.h"

namespace {

using tervold::config::format_rfc3339;
using tervold::config::parse_rfc3339;
using tervold::platform::UtcTime;

void check_round_trip(UtcTime time) {
  auto text = format_rfc3339(time);
  const bool in_range = time.nanos < 1'000'000'000 && time >= tervold::config::kMinRfc3339Time &&
                        time <= tervold::config::kMaxRfc3339Time;
  if (text.has_value() != in_range) std::abort();
  if (!text) return;
  auto back = parse_rfc3339(*text);
  if (!back || *back != time) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto time = parse_rfc3339(text)) {
    if (!format_rfc3339(*time)) std::abort();
    check_round_trip(*time);
  }
  if (size == sizeof(std::int64_t) + sizeof(std::uint32_t)) {
    UtcTime time;
    std::memcpy(&time.seconds, data, sizeof time.seconds);
    std::memcpy(&time.nanos, data + sizeof time.seconds, sizeof time.nanos);
    check_round_trip(time);
  }
  return 0;
}
