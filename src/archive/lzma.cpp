#include "archive/lzma.h"

#include <lzma.h>

#include <array>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tervold::archive {
namespace {

constexpr size_t kInputBufferSize = 64 * 1024;

struct LzmaDecoder {
  lzma_stream s = LZMA_STREAM_INIT;
  bool initialised = false;
  Reader in;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kInputBufferSize);
  bool in_end = false;
  bool done = false;
  std::string corrupt;  // the text for damage
  // Bytes fed before the compressed input (the header made for ZIP's LZMA).
  std::vector<std::uint8_t> prefix;
  bool prefix_fed = false;

  LzmaDecoder() = default;
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;
  ~LzmaDecoder() {
    if (initialised) lzma_end(&s);
  }

  Result<size_t> read(std::span<std::uint8_t> out) {
    if (done || out.empty()) return size_t{0};
    s.next_out = out.data();
    s.avail_out = out.size();
    while (s.avail_out == out.size()) {
      if (s.avail_in == 0 && !prefix_fed) {
        prefix_fed = true;
        s.next_in = prefix.data();
        s.avail_in = prefix.size();
      } else if (s.avail_in == 0 && !in_end) {
        Result<size_t> n = in(buf);
        if (!n) return n.error();
        if (*n == 0) {
          in_end = true;
        } else {
          s.next_in = buf.data();
          s.avail_in = *n;
        }
      }
      lzma_ret r = lzma_code(&s, in_end ? LZMA_FINISH : LZMA_RUN);
      if (r == LZMA_STREAM_END) {
        done = true;
        break;
      }
      if (r == LZMA_MEM_ERROR) return Error{"out of memory"};
      if (r != LZMA_OK && r != LZMA_BUF_ERROR) return Error{corrupt};
      if (s.avail_in == 0 && in_end && s.avail_out == out.size()) return Error{corrupt};
    }
    return out.size() - s.avail_out;
  }
};

// Reads exactly out.size() bytes unless the stream ends first.
Result<size_t> read_full(Reader& in, std::span<std::uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    Result<size_t> n = in(out.subspan(done));
    if (!n) return n.error();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

}  // namespace

Reader open_xz(Reader compressed) {
  auto state = std::make_shared<LzmaDecoder>();
  state->in = std::move(compressed);
  state->corrupt = "corrupt xz stream";
  if (lzma_stream_decoder(&state->s, kLzmaMemoryLimit, 0) != LZMA_OK) {
    return [](std::span<std::uint8_t>) -> Result<size_t> { return Error{"out of memory"}; };
  }
  state->initialised = true;
  return [state](std::span<std::uint8_t> out) { return state->read(out); };
}

Reader open_zip_lzma(Reader compressed, std::uint64_t uncompressed_size, bool has_end_marker) {
  auto state = std::make_shared<LzmaDecoder>();
  state->corrupt = "corrupt lzma stream";
  state->in = std::move(compressed);
  // The header is read on first use so that opening an entry does no I/O.
  return [state, uncompressed_size, has_end_marker,
          started = false](std::span<std::uint8_t> out) mutable -> Result<size_t> {
    if (!started) {
      started = true;
      std::array<std::uint8_t, 9> head;
      Result<size_t> n = read_full(state->in, head);
      if (!n) return n.error();
      if (*n != head.size() || head[2] != 5 || head[3] != 0) return Error{state->corrupt};
      // liblzma's .lzma decoder takes the properties and the size (all ones:
      // unknown, ended by the marker) in front of the raw stream.
      state->prefix.assign(head.begin() + 4, head.end());
      std::uint64_t size = has_end_marker ? ~std::uint64_t{0} : uncompressed_size;
      for (int i = 0; i < 8; ++i)
        state->prefix.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
      if (lzma_alone_decoder(&state->s, kLzmaMemoryLimit) != LZMA_OK) return Error{"out of memory"};
      state->initialised = true;
    }
    return state->read(out);
  };
}

}  // namespace tervold::archive
