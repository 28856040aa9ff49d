// parse_config on arbitrary bytes: it must never crash, and every record it
// returns must survive a write and a second read unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tervold::config;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto record = parse_config(text);
  if (!record) return 0;
  auto written = serialize_config(*record);
  if (!written) std::abort();  // a record we accepted must be writable
  auto again = parse_config(*written);
  if (!again || !(*again == *record)) std::abort();
  // The written form is canonical: writing the record again gives the same bytes.
  auto rewritten = serialize_config(*again);
  if (!rewritten || *rewritten != *written) std::abort();
  return 0;
}
