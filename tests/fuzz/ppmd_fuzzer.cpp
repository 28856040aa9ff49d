// The PPMd decoder on arbitrary bytes: the first two bytes give the entry
// size, the rest is the stream with its parameter word. The model memory is
// kept at 1 to 4 MiB so that runs stay quick and memory fills up (restart and
// cut-off) often. It must end in output of exactly the entry size or an
// error, never crash, hang or write past the buffer.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "archive/ppmd.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint64_t entry_size = (data[0] | (data[1] << 8)) * 4u;
  std::vector<std::uint8_t> stream(data + 2, data + size);
  stream[0] = static_cast<std::uint8_t>(stream[0] & 0x3F);  // memory 1..4 MiB
  stream[1] = static_cast<std::uint8_t>(stream[1] & 0xF0);
  std::size_t pos = 0;
  tervold::archive::Reader reader =
      [&](std::span<std::uint8_t> out) -> tervold::Result<std::size_t> {
    std::size_t n = std::min(out.size(), stream.size() - pos);
    std::memcpy(out.data(), stream.data() + pos, n);
    pos += n;
    return n;
  };
  tervold::archive::PpmdDecoder decoder(reader, entry_size);
  std::vector<std::uint8_t> buf(4099);
  std::uint64_t total = 0;
  for (;;) {
    auto n = decoder.read(buf);
    if (!n) {
      const std::string& m = n.error().message;
      if (m != "corrupt PPMd stream" && m.rfind("invalid PPMd parameters", 0) != 0 &&
          m.rfind("unsupported PPMd", 0) != 0) {
        std::abort();
      }
      return 0;
    }
    if (*n > buf.size()) std::abort();
    total += *n;
    if (total > entry_size) std::abort();
    if (*n == 0) {
      if (total != entry_size) std::abort();
      return 0;
    }
  }
}
