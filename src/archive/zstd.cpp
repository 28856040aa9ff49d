#include "archive/zstd.h"

#include <zstd.h>

#include <memory>
#include <utility>
#include <vector>

namespace tervold::archive {
namespace {

struct ZstdDecoder {
  ZSTD_DStream* ds = nullptr;
  Reader in;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(ZSTD_DStreamInSize());
  ZSTD_inBuffer input{nullptr, 0, 0};
  bool in_end = false;
  bool done = false;
  size_t last = 1;  // libzstd's last hint: 0 once a frame is complete

  ZstdDecoder() = default;
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;
  ~ZstdDecoder() { ZSTD_freeDStream(ds); }

  Result<size_t> read(std::span<std::uint8_t> out) {
    if (done || out.empty()) return size_t{0};
    if (ds == nullptr) {
      ds = ZSTD_createDStream();
      if (ds == nullptr) return Error{"out of memory"};
    }
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    for (;;) {
      if (input.pos == input.size && !in_end) {
        Result<size_t> n = in(buf);
        if (!n) return n.error();
        if (*n == 0) {
          in_end = true;
        } else {
          input = ZSTD_inBuffer{buf.data(), *n, 0};
        }
      }
      if (in_end && input.pos == input.size && last == 0) {
        // Everything flushed at a frame boundary.
        done = output.pos == 0;
        return output.pos;
      }
      size_t r = ZSTD_decompressStream(ds, &output, &input);
      if (ZSTD_isError(r)) return Error{"corrupt zstd stream"};
      last = r;
      if (output.pos > 0) return output.pos;
      if (in_end && input.pos == input.size && r != 0) return Error{"corrupt zstd stream"};
    }
  }
};

}  // namespace

Reader open_zstd(Reader compressed) {
  auto state = std::make_shared<ZstdDecoder>();
  state->in = std::move(compressed);
  return [state](std::span<std::uint8_t> out) { return state->read(out); };
}

}  // namespace tervold::archive
