#include "archive/inflate.h"

#include <utility>
#include <vector>

#include "archive/raw_inflate.h"

namespace tervold::archive {
namespace {

constexpr size_t kInputBufferSize = 64 * 1024;

// One spare input buffer per thread, for the same reason as the engine's
// spare state: thousands of small entries in a row.
thread_local std::vector<std::uint8_t> spare_buffer;

struct Inflater {
  RawInflater engine;
  Reader in;
  std::vector<std::uint8_t> buf;  // taken at the first read
  size_t pos = 0;
  size_t len = 0;
  bool in_end = false;
  bool done = false;

  Inflater() = default;
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (!buf.empty() && spare_buffer.empty()) spare_buffer = std::move(buf);
  }

  Result<size_t> read(std::span<std::uint8_t> out) {
    if (done || out.empty()) return size_t{0};
    if (buf.empty()) {
      buf = std::move(spare_buffer);
      spare_buffer = {};
      buf.resize(kInputBufferSize);
    }
    for (;;) {
      if (pos == len && !in_end) {
        Result<size_t> n = in(buf);
        if (!n) return n.error();
        pos = 0;
        len = *n;
        in_end = *n == 0;
      }
      RawInflater::Step step =
          engine.inflate(std::span<const std::uint8_t>(buf.data() + pos, len - pos), out);
      pos += step.consumed;
      switch (step.status) {
        case RawInflater::Status::kEnd:
          done = true;
          return step.produced;
        case RawInflater::Status::kCorrupt:
          return Error{"corrupt deflate stream"};
        case RawInflater::Status::kNoMemory:
          return Error{"out of memory"};
        case RawInflater::Status::kMore:
          break;
      }
      if (step.produced > 0) return step.produced;
      // No output and no input taken although both were offered, or the
      // input has ended inside the stream.
      if (step.consumed == 0 && (pos < len || in_end)) return Error{"corrupt deflate stream"};
    }
  }
};

}  // namespace

Reader open_raw_inflate(Reader compressed) {
  auto state = std::make_shared<Inflater>();
  state->in = std::move(compressed);
  return [state](std::span<std::uint8_t> out) { return state->read(out); };
}

}  // namespace tervold::archive
