#include "archive/raw_inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace tervold::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes deflate_raw(const Bytes& data, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Text-like bytes with repeats (long matches) and, when noisy, runs of
// random bytes (stored blocks).
Bytes sample(size_t size, unsigned seed, bool noisy) {
  Bytes out;
  std::uint32_t x = seed * 2654435761u + 7;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  while (out.size() < size) {
    const std::uint32_t r = next();
    if (noisy && r % 5 == 0) {
      for (int i = 0; i < 3000; ++i) out.push_back(static_cast<std::uint8_t>(next() >> 24));
    } else if (out.size() > 100 && r % 3 == 0) {
      const size_t from = out.size() - 1 - (r >> 8) % std::min<size_t>(out.size() - 1, 30000);
      const size_t len = 3 + (r >> 4) % 250;
      for (size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
    } else {
      static const char kWord[] = "class Object extends java.lang ";
      out.push_back(static_cast<std::uint8_t>(kWord[(r >> 16) % (sizeof(kWord) - 1)]));
    }
  }
  out.resize(size);
  return out;
}

struct Decoded {
  Bytes out;
  RawInflater::Status status = RawInflater::Status::kMore;
  // The input after the stream's end as the engine leaves it: what
  // unused_input() holds, then the input from the first byte not consumed.
  Bytes after_end;
};

// Feeds input in pieces of in_piece bytes, asking for out_piece bytes at a
// time, until the stream ends, fails or the engine makes no more progress.
Decoded decode(InflateEngine engine, const Bytes& input, size_t in_piece, size_t out_piece) {
  RawInflater inflater(engine);
  Decoded d;
  size_t fed = 0;  // input offered so far
  size_t pos = 0;  // input consumed
  Bytes out(out_piece);
  for (;;) {
    fed = std::max(fed, std::min(input.size(), pos + in_piece));
    const RawInflater::Step step =
        inflater.inflate(std::span<const std::uint8_t>(input.data() + pos, fed - pos), out);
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
}

std::vector<InflateEngine> engines() {
  std::vector<InflateEngine> e = {InflateEngine::kZlib};
  if (inflate_engine_available(InflateEngine::kIsal)) e.push_back(InflateEngine::kIsal);
  return e;
}

const char* name(InflateEngine e) { return e == InflateEngine::kIsal ? "ISA-L" : "zlib"; }

TEST(RawInflate, EveryEngineDecodesValidStreamsAndStopsAtTheirEnd) {
  // Given streams of every block kind, followed by bytes that are not part of
  // them (as a gzip trailer follows), fed in pieces from one byte up; then
  // each engine gives the original bytes and leaves exactly what follows.
  struct Case {
    const char* label;
    Bytes data;
    int level;
    int strategy;
  };
  const Case cases[] = {
      {"empty", {}, 6, Z_DEFAULT_STRATEGY},
      {"one byte", {'x'}, 6, Z_DEFAULT_STRATEGY},
      {"dynamic blocks", sample(300000, 1, false), 6, Z_DEFAULT_STRATEGY},
      {"fixed blocks", sample(100000, 2, false), 6, Z_FIXED},
      {"stored blocks", sample(200000, 3, true), 0, Z_DEFAULT_STRATEGY},
      {"mixed, long matches", sample(1 << 20, 4, true), 9, Z_DEFAULT_STRATEGY},
      {"runs only", Bytes(200000, 'a'), 6, Z_RLE},
  };
  const Bytes trailer = {0xde, 0xad, 0xbe, 0xef, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  for (const Case& c : cases) {
    Bytes input = deflate_raw(c.data, c.level, c.strategy);
    input.insert(input.end(), trailer.begin(), trailer.end());
    for (InflateEngine engine : engines()) {
      for (auto [in_piece, out_piece] : {std::pair<size_t, size_t>{1, 1},
                                         {3, 7},
                                         {7, 65536},
                                         {4096, 1000},
                                         {65536, 262144},
                                         {input.size(), c.data.size() + 1}}) {
        SCOPED_TRACE(std::string(c.label) + ", " + name(engine) + ", in " +
                     std::to_string(in_piece) + ", out " + std::to_string(out_piece));
        Decoded d = decode(engine, input, in_piece, out_piece);
        ASSERT_EQ(d.status, RawInflater::Status::kEnd);
        EXPECT_TRUE(d.out == c.data) << d.out.size() << " bytes of " << c.data.size();
        EXPECT_TRUE(d.after_end == trailer) << d.after_end.size() << " bytes left";
      }
    }
  }
}

// True when the shorter of a and b is where the longer starts.
bool one_starts_the_other(const Bytes& a, const Bytes& b) {
  const Bytes& shorter = a.size() < b.size() ? a : b;
  const Bytes& longer = a.size() < b.size() ? b : a;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

TEST(RawInflate, DamageIsNoticedAndTheEnginesAgreeOnWhatCameBefore) {
  // Given damaged streams; then a stream that breaks the format fails, one cut
  // short never reaches its end, and what an engine gave before is the start
  // of the original. Garbled data may still decode (the CRC catches that),
  // but the engines' bytes agree as far as both got.
  const Bytes data = sample(200000, 5, false);
  const Bytes good = deflate_raw(data, 6, Z_DEFAULT_STRATEGY);
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  enum class Expect { kCorrupt, kNoEnd, kEnginesAgree };
  struct Case {
    const char* label;
    Bytes input;
    Expect expect;
  };
  const Case cases[] = {
      {"reserved block type", with([](Bytes& b) { b[0] |= 0x06; }), Expect::kCorrupt},
      // A fixed block whose first symbol is a match: distance 1 with nothing
      // before it.
      {"distance before the start", {0x03, 0x02, 0x00}, Expect::kCorrupt},
      {"stored length and its complement differ",
       {0x01, 0x05, 0x00, 0x00, 0x00, 'a'},
       Expect::kCorrupt},
      {"cut in half", with([](Bytes& b) { b.resize(b.size() / 2); }), Expect::kNoEnd},
      {"cut before the last byte", with([](Bytes& b) { b.pop_back(); }), Expect::kNoEnd},
      {"garbled middle", with([](Bytes& b) {
         for (size_t i = b.size() / 3; i < b.size() / 3 + 64; ++i) b[i] ^= 0x5a;
       }),
       Expect::kEnginesAgree},
  };
  for (const Case& c : cases) {
    const Decoded reference = decode(InflateEngine::kZlib, c.input, 65536, 65536);
    for (InflateEngine engine : engines()) {
      for (size_t piece : {size_t{5}, size_t{65536}}) {
        SCOPED_TRACE(std::string(c.label) + ", " + name(engine) + ", pieces of " +
                     std::to_string(piece));
        Decoded d = decode(engine, c.input, piece, piece);
        EXPECT_TRUE(one_starts_the_other(d.out, reference.out));
        if (c.expect == Expect::kEnginesAgree) continue;
        if (c.expect == Expect::kCorrupt) {
          EXPECT_EQ(d.status, RawInflater::Status::kCorrupt);
        } else {
          EXPECT_NE(d.status, RawInflater::Status::kEnd);
        }
        ASSERT_LE(d.out.size(), data.size());
        EXPECT_TRUE(std::equal(d.out.begin(), d.out.end(), data.begin()));
      }
    }
  }
}

TEST(RawInflate, Crc32IsZlibsInAnyPieces) {
  const Bytes data = sample(100000, 6, true);
  const auto expected = static_cast<std::uint32_t>(::crc32_z(0, data.data(), data.size()));
  for (size_t piece : {size_t{1}, size_t{13}, size_t{4096}, data.size()}) {
    SCOPED_TRACE(piece);
    std::uint32_t crc = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      crc = crc32_update(crc, std::span(data).subspan(at, std::min(piece, data.size() - at)));
    }
    EXPECT_EQ(crc, expected);
  }
  EXPECT_EQ(crc32_update(0, {}), 0u);
}

}  // namespace
}  // namespace tervold::archive
