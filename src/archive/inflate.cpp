#include "archive/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace tervold::archive {
namespace {

constexpr size_t kInputBufferSize = 64 * 1024;

struct Inflater {
  z_stream z{};
  bool initialised = false;
  Reader in;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kInputBufferSize);
  bool in_end = false;
  bool done = false;

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (initialised) inflateEnd(&z);
  }

  Result<size_t> read(std::span<std::uint8_t> out) {
    if (done || out.empty()) return size_t{0};
    if (!initialised) {
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return Error{"out of memory"};
      initialised = true;
    }
    uInt room = static_cast<uInt>(std::min<size_t>(out.size(), UINT_MAX));
    z.next_out = out.data();
    z.avail_out = room;
    while (z.avail_out == room) {
      if (z.avail_in == 0 && !in_end) {
        Result<size_t> n = in(buf);
        if (!n) return n.error();
        if (*n == 0) {
          in_end = true;
        } else {
          z.next_in = buf.data();
          z.avail_in = static_cast<uInt>(*n);
        }
      }
      int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        done = true;
        break;
      }
      if (r == Z_MEM_ERROR) return Error{"out of memory"};
      if (r != Z_OK && r != Z_BUF_ERROR) return Error{"corrupt deflate stream"};
      if (z.avail_in == 0 && in_end && z.avail_out == room) return Error{"corrupt deflate stream"};
    }
    return static_cast<size_t>(room - z.avail_out);
  }
};

}  // namespace

Reader open_raw_inflate(Reader compressed) {
  auto state = std::make_shared<Inflater>();
  state->in = std::move(compressed);
  return [state](std::span<std::uint8_t> out) { return state->read(out); };
}

}  // namespace tervold::archive
