// The Deflate64 decoder on arbitrary bytes, fed in uneven pieces: it must end
// in output or "corrupt deflate64 stream", never crash, hang or claim more
// bytes than the buffer holds.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "archive/deflate64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the input piece size, so that refills land anywhere.
  const std::size_t piece = 1 + data[0] * 37u;
  const std::uint8_t* in = data + 1;
  std::size_t left = size - 1;
  tervold::archive::Reader reader =
      [&](std::span<std::uint8_t> out) -> tervold::Result<std::size_t> {
    std::size_t n = std::min({out.size(), piece, left});
    std::memcpy(out.data(), in, n);
    in += n;
    left -= n;
    return n;
  };
  tervold::archive::Deflate64Decoder decoder(reader);
  std::vector<std::uint8_t> buf(8191);
  std::size_t total = 0;
  // Output is bounded by the input (at most 65538 bytes per ~30 bits); stop
  // early anyway to keep each run short.
  while (total < (std::size_t{16} << 20)) {
    auto n = decoder.read(buf);
    if (!n) {
      if (n.error().message != "corrupt deflate64 stream") std::abort();
      if (decoder.read(buf).ok()) std::abort();
      return 0;
    }
    if (*n > buf.size()) std::abort();
    if (*n == 0) return 0;
    total += *n;
  }
  return 0;
}
