#include "archive/raw_inflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#if TERVOLD_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

namespace tervold::archive {
namespace {

constexpr std::size_t kMaxPiece = UINT_MAX;

#if TERVOLD_HAVE_ISAL
// ISA-L's state is 85 KiB. One spare per thread is kept when a stream ends,
// so that a thread decoding thousands of small entries does not take and
// give back that much memory (and its pages) for each; it goes with the
// thread.
thread_local std::unique_ptr<inflate_state> spare_isal_state;
#endif

}  // namespace

struct RawInflater::State {
  InflateEngine engine = InflateEngine::kZlib;

  z_stream z{};
  bool z_ready = false;

#if TERVOLD_HAVE_ISAL
  std::unique_ptr<inflate_state> isal;
#endif
  // Whole bytes past the stream's end that the engine read in an earlier call.
  std::array<std::uint8_t, 8> unused{};
  std::size_t unused_len = 0;

  ~State() {
    if (z_ready) inflateEnd(&z);
#if TERVOLD_HAVE_ISAL
    if (isal && !spare_isal_state) spare_isal_state = std::move(isal);
#endif
  }

  Step zlib_inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (!z_ready) {
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return {0, 0, Status::kNoMemory};
      z_ready = true;
    }
    const auto in_given = static_cast<uInt>(std::min(in.size(), kMaxPiece));
    const auto out_given = static_cast<uInt>(std::min(out.size(), kMaxPiece));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = in_given;
    z.next_out = out.data();
    z.avail_out = out_given;
    const int r = ::inflate(&z, Z_NO_FLUSH);
    Step step{in_given - z.avail_in, out_given - z.avail_out, Status::kMore};
    if (r == Z_STREAM_END) {
      step.status = Status::kEnd;
    } else if (r == Z_MEM_ERROR) {
      step.status = Status::kNoMemory;
    } else if (r != Z_OK && r != Z_BUF_ERROR) {
      step.status = Status::kCorrupt;
    }
    return step;
  }

#if TERVOLD_HAVE_ISAL
  Step isal_inflate(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    if (!isal) {
      isal = spare_isal_state ? std::move(spare_isal_state) : std::make_unique<inflate_state>();
      isal_inflate_init(isal.get());
      isal->crc_flag = ISAL_DEFLATE;
    }
    inflate_state& st = *isal;
    const auto in_given = static_cast<std::uint32_t>(std::min(in.size(), kMaxPiece));
    const auto out_given = static_cast<std::uint32_t>(std::min(out.size(), kMaxPiece));
    st.next_in = const_cast<std::uint8_t*>(in.data());
    st.avail_in = in_given;
    st.next_out = out.data();
    st.avail_out = out_given;
    const int r = ::isal_inflate(&st);
    Step step{in_given - st.avail_in, out_given - st.avail_out, Status::kMore};
    if (r != ISAL_DECOMP_OK) {
      step.status = Status::kCorrupt;
    } else if (st.block_state == ISAL_BLOCK_FINISH) {
      step.status = Status::kEnd;
      give_back_read_ahead(st, step);
    }
    return step;
  }

  // ISA-L loads input a word at a time, so at the end of the stream its bit
  // buffer may hold whole bytes that follow the stream (a gzip trailer).
  // They are the last bytes it consumed: those of this call go back to the
  // caller's input, older ones are kept for unused_input().
  void give_back_read_ahead(const inflate_state& st, Step& step) {
    if (st.read_in_length <= 0) return;
    const auto bits = static_cast<unsigned>(st.read_in_length);
    const std::size_t extra = bits / 8;
    const unsigned skip = bits % 8;  // the rest of the stream's last byte
    const std::size_t back = std::min(extra, step.consumed);
    unused_len = extra - back;
    for (std::size_t j = 0; j < unused_len; ++j) {
      unused[j] = static_cast<std::uint8_t>(st.read_in >> (skip + 8 * j));
    }
    step.consumed -= back;
  }
#endif
};

InflateEngine default_inflate_engine() {
#if TERVOLD_HAVE_ISAL
  return InflateEngine::kIsal;
#else
  return InflateEngine::kZlib;
#endif
}

bool inflate_engine_available(InflateEngine engine) {
  return engine == InflateEngine::kZlib || default_inflate_engine() == InflateEngine::kIsal;
}

RawInflater::RawInflater(InflateEngine engine) : s_(std::make_unique<State>()) {
  s_->engine = inflate_engine_available(engine) ? engine : InflateEngine::kZlib;
}

RawInflater::~RawInflater() = default;

RawInflater::Step RawInflater::inflate(std::span<const std::uint8_t> in,
                                       std::span<std::uint8_t> out) {
#if TERVOLD_HAVE_ISAL
  if (s_->engine == InflateEngine::kIsal) return s_->isal_inflate(in, out);
#endif
  return s_->zlib_inflate(in, out);
}

std::span<const std::uint8_t> RawInflater::unused_input() const {
  return std::span(s_->unused.data(), s_->unused_len);
}

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> data) {
#if TERVOLD_HAVE_ISAL
  return ::crc32_gzip_refl(crc, data.data(), data.size());
#else
  return static_cast<std::uint32_t>(::crc32_z(crc, data.data(), data.size()));
#endif
}

}  // namespace tervold::archive
