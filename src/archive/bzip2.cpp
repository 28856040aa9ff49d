#include "archive/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>
#include <vector>

namespace tervold::archive {
namespace {

constexpr size_t kInputBufferSize = 64 * 1024;

struct Bunzipper {
  bz_stream bz{};
  bool initialised = false;
  Reader in;
  std::vector<char> buf = std::vector<char>(kInputBufferSize);
  bool in_end = false;
  bool done = false;

  Bunzipper() = default;
  Bunzipper(const Bunzipper&) = delete;
  Bunzipper& operator=(const Bunzipper&) = delete;
  ~Bunzipper() {
    if (initialised) BZ2_bzDecompressEnd(&bz);
  }

  Result<size_t> read(std::span<std::uint8_t> out) {
    if (done || out.empty()) return size_t{0};
    if (!initialised) {
      if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return Error{"out of memory"};
      initialised = true;
    }
    unsigned room = static_cast<unsigned>(std::min<size_t>(out.size(), UINT_MAX));
    bz.next_out = reinterpret_cast<char*>(out.data());
    bz.avail_out = room;
    while (bz.avail_out == room) {
      if (bz.avail_in == 0 && !in_end) {
        Result<size_t> n = in(std::span(reinterpret_cast<std::uint8_t*>(buf.data()), buf.size()));
        if (!n) return n.error();
        if (*n == 0) {
          in_end = true;
        } else {
          bz.next_in = buf.data();
          bz.avail_in = static_cast<unsigned>(*n);
        }
      }
      int r = BZ2_bzDecompress(&bz);
      if (r == BZ_STREAM_END) {
        done = true;
        break;
      }
      if (r == BZ_MEM_ERROR) return Error{"out of memory"};
      if (r != BZ_OK) return Error{"corrupt bzip2 stream"};
      if (bz.avail_in == 0 && in_end && bz.avail_out == room) return Error{"corrupt bzip2 stream"};
    }
    return static_cast<size_t>(room - bz.avail_out);
  }
};

}  // namespace

Reader open_bzip2(Reader compressed) {
  auto state = std::make_shared<Bunzipper>();
  state->in = std::move(compressed);
  return [state](std::span<std::uint8_t> out) { return state->read(out); };
}

}  // namespace tervold::archive
