// The deflate engines held against each other on arbitrary bytes, fed in
// uneven pieces: zlib is the reference. Wherever zlib reaches the end of a
// stream, every other engine must too, with the same bytes and the same input
// left over after it; wherever they part, the shorter output must be where the
// longer starts (an engine may accept damage that zlib refuses, such as an
// incomplete code, but never decode a byte differently).
//
// The first input byte picks the input and output piece sizes.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "archive/raw_inflate.h"

namespace {

using tervold::archive::InflateEngine;
using tervold::archive::RawInflater;
using Bytes = std::vector<std::uint8_t>;

struct Decoded {
  Bytes out;
  RawInflater::Status status = RawInflater::Status::kMore;
  Bytes after_end;
};

Decoded decode(InflateEngine engine, std::span<const std::uint8_t> input, std::size_t in_piece,
               std::size_t out_piece) {
  RawInflater inflater(engine);
  Decoded d;
  std::size_t fed = 0;
  std::size_t pos = 0;
  Bytes out(out_piece);
  // Output is bounded by the input (about 1032 bytes per input byte); stop
  // early anyway to keep each run short.
  while (d.out.size() < (std::size_t{8} << 20)) {
    fed = std::max(fed, std::min(input.size(), pos + in_piece));
    const RawInflater::Step step = inflater.inflate(input.subspan(pos, fed - pos), out);
    if (step.consumed > fed - pos || step.produced > out.size()) std::abort();
    pos += step.consumed;
    d.out.insert(d.out.end(), out.begin(),
                 out.begin() + static_cast<std::ptrdiff_t>(step.produced));
    d.status = step.status;
    if (step.status == RawInflater::Status::kEnd) {
      const std::span<const std::uint8_t> unused = inflater.unused_input();
      d.after_end.assign(unused.begin(), unused.end());
      d.after_end.insert(d.after_end.end(), input.begin() + static_cast<std::ptrdiff_t>(pos),
                         input.end());
      return d;
    }
    if (step.status != RawInflater::Status::kMore) return d;
    if (step.consumed == 0 && step.produced == 0 && pos == input.size()) return d;
  }
  d.status = RawInflater::Status::kMore;
  return d;
}

bool one_starts_the_other(const Bytes& a, const Bytes& b) {
  const Bytes& shorter = a.size() < b.size() ? a : b;
  const Bytes& longer = a.size() < b.size() ? b : a;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t in_piece = 1 + (data[0] & 0x0f) * 523u;
  const std::size_t out_piece = 1 + (data[0] >> 4) * 4099u;
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  const Decoded reference = decode(InflateEngine::kZlib, input, in_piece, out_piece);
  if (reference.out.size() >= (std::size_t{8} << 20)) return 0;
  for (InflateEngine engine : {InflateEngine::kIsal}) {
    if (!tervold::archive::inflate_engine_available(engine)) continue;
    const Decoded d = decode(engine, input, in_piece, out_piece);
    if (!one_starts_the_other(d.out, reference.out)) std::abort();
    if (reference.status == RawInflater::Status::kEnd) {
      if (d.status != RawInflater::Status::kEnd || d.out != reference.out ||
          d.after_end != reference.after_end) {
        std::abort();
      }
    } else if (d.status == RawInflater::Status::kEnd &&
               reference.status != RawInflater::Status::kCorrupt) {
      // zlib wants more input where the other saw the end.
      std::abort();
    }
  }
  return 0;
}
