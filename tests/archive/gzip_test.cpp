/*
 * Makes gzip streams with zlib, decodes them through GzipDecoder and checks for the original bytes
 * or an exact error message. The helper gzip builds one member, concat joins several, Source hands
 * the bytes out through a Reader, and decode_all reads until it gets zero bytes or an error. Input
 * buffers and read sizes go down to one byte, so that headers, bodies and trailers are split at
 * many places. The damage cases count on fixed byte offsets in what gzip writes, so changing its
 * header fields moves what they hit.
 */
#include "archive/gzip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

namespace tervold::archive {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct GzipOptions {
  std::string name;
  std::string comment;
  Bytes extra;
  bool header_crc = false;
};

// A real gzip member made by zlib's own gzip writer.
Bytes gzip(const Bytes& data, const GzipOptions& opt = {}) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  gz_header h{};
  // deflateSetHeader keeps a pointer to h, and zlib reads the fields only when deflate writes the
  // header, so h and these copies must live until then.
  std::string name = opt.name, comment = opt.comment;
  Bytes extra = opt.extra;
  // Z_NULL leaves a field and its flag out of the header; a pointer to an empty string would still
  // write a terminating zero.
  h.name = name.empty() ? Z_NULL : reinterpret_cast<Bytef*>(name.data());
  h.comment = comment.empty() ? Z_NULL : reinterpret_cast<Bytef*>(comment.data());
  h.extra = extra.empty() ? Z_NULL : extra.data();
  h.extra_len = static_cast<uInt>(extra.size());
  h.hcrc = opt.header_crc ? 1 : 0;
  h.os = 3;
  EXPECT_EQ(deflateSetHeader(&z, &h), Z_OK);
  // The single deflate call below must finish the whole member, so the buffer has to hold the
  // worst case with its header fields; total_out then trims it.
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 1024);
  Bytes in = data;
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

Bytes random_bytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // Half random, half repetitive, so deflate uses both literals and matches.
  for (size_t i = 0; i < n; ++i) {
    // Blocks of 4096 bytes alternate, starting with a repetitive one: of 9000 bytes, 4096 to 8191
    // are random and the rest cycles through 'a' to 'g'. A given seed always yields the same
    // bytes.
    b[i] = static_cast<std::uint8_t>((i / 4096) % 2 ? rng() : 'a' + i % 7);
  }
  return b;
}

// A source over fixed bytes that counts what was asked of it.
struct Source {
  Bytes data;
  size_t pos = 0;
  // The returned function holds a pointer to this Source, which must outlive it and stay in place.
  // Once the data is used up it returns 0, meaning end of input.
  Reader reader() {
    return [this](std::span<std::uint8_t> out) -> Result<size_t> {
      size_t n = std::min(out.size(), data.size() - pos);
      // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
      if (n > 0) std::memcpy(out.data(), data.data() + pos, n);
      pos += n;
      return n;
    };
  }
};

// On an error, the bytes decoded before it are dropped and only the error is returned. read_size
// must be at least 1, since an empty buffer could never receive data.
Result<Bytes> decode_all(const Bytes& compressed, size_t input_buffer, size_t read_size) {
  Source src{compressed};
  GzipDecoder dec(src.reader(), input_buffer);
  Bytes out;
  Bytes buf(read_size);
  for (;;) {
    Result<size_t> n = dec.read(buf);
    if (!n) return n.error();
    if (*n == 0) return out;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(Gzip, DecodesWithEveryHeaderFieldAndAnyBufferSizes) {
  const Bytes data = random_bytes(100000, 1);
  // The extra field holds one well-formed subfield: the id "AB", the length 4 as two bytes with
  // the low one first, then four bytes of data.
  const GzipOptions full{"file.tar", "a comment", Bytes{'A', 'B', 4, 0, 1, 2, 3, 4}, true};
  struct Case {
    GzipOptions opt;
    size_t input_buffer;
    size_t read_size;
  };
  const Case cases[] = {
      {{}, 32 * 1024, 65536}, {full, 32 * 1024, 65536}, {full, 1, 4096},
      {full, 7, 1},           {{}, 32 * 1024, 1 << 20}, {full, 3, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "input " << c.input_buffer << " read " << c.read_size);
    Result<Bytes> out = decode_all(gzip(data, c.opt), c.input_buffer, c.read_size);
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_TRUE(*out == data);
  }
}

TEST(Gzip, EmptyContentEndsAtOnce) {
  Result<Bytes> out = decode_all(gzip({}), 32 * 1024, 512);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_TRUE(out->empty());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Given data cut into pieces, each its own gzip member, the members are
// decoded one after the other into the data, with any buffer sizes, empty
// members and header fields among them.
TEST(Gzip, DecodesEveryMemberInOrder) {
  const Bytes data = random_bytes(90000, 2);
  // Takes the half-open range from..to, so pieces that share a boundary neither overlap nor leave
  // a gap.
  auto piece = [&](size_t from, size_t to) {
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(from),
                 data.begin() + static_cast<std::ptrdiff_t>(to));
  };
  const GzipOptions named{"part", "", {}, true};
  struct Case {
    const char* what;
    Bytes input;
  };
  const Case cases[] = {
      {"two members", concat({gzip(piece(0, 40000)), gzip(piece(40000, 90000))})},
      {"many members",
       concat({gzip(piece(0, 1)), gzip(piece(1, 5000), named), gzip(piece(5000, 5001)),
               gzip(piece(5001, 89999)), gzip(piece(89999, 90000))})},
      {"empty members around and between",
       concat({gzip({}), gzip(piece(0, 30000)), gzip({}), gzip({}, named),
               gzip(piece(30000, 90000)), gzip({})})},
  };
  for (const Case& c : cases) {
    for (size_t input_buffer : {size_t{1}, size_t{7}, size_t{32 * 1024}}) {
      for (size_t read_size : {size_t{1}, size_t{4096}, size_t{1 << 20}}) {
        if (input_buffer == 1 && read_size == 1) continue;  // slow, and covered by the others
        SCOPED_TRACE(testing::Message()
                     << c.what << ", input " << input_buffer << ", read " << read_size);
        Result<Bytes> out = decode_all(c.input, input_buffer, read_size);
        ASSERT_TRUE(out) << out.error().message;
        EXPECT_TRUE(*out == data);
      }
    }
  }
}

// Given a whole member, what follows it must be another whole member: bytes
// that do not begin one, or a member that breaks off or fails its check, are
// an error, never an early end that looks like success.
TEST(Gzip, BytesAfterAMemberMustBeAWholeMember) {
  const Bytes data = random_bytes(20000, 3);
  const Bytes first = gzip(data);
  // 4096 of its bytes are random: far longer than 200 bytes packed.
  const Bytes second = gzip(random_bytes(9000, 4));
  Bytes bad_crc = second;
  // A member ends in eight bytes, the CRC-32 and then the length, so this flips one bit of the CRC
  // and leaves the deflate data intact.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  struct Case {
    const char* what;
    Bytes tail;
    std::string_view error;
  };
  // Where the tail breaks decides the error: inside the ten fixed header bytes it is an invalid
  // header, in the body or the eight-byte trailer a truncation. Zero bytes get no exception as
  // padding.
  const Case cases[] = {
      {"garbage", Bytes{'g', 'a', 'r', 'b', 'a', 'g', 'e'}, kInvalidGzipHeader},
      {"one zero byte", Bytes{0}, kInvalidGzipHeader},
      {"zero padding", Bytes(512, 0), kInvalidGzipHeader},
      {"a lone magic", Bytes{0x1f, 0x8b}, kInvalidGzipHeader},
      {"a header cut short", Bytes(second.begin(), second.begin() + 6), kInvalidGzipHeader},
      {"a member cut short", Bytes(second.begin(), second.begin() + 200), kGzipTruncated},
      {"a trailer cut short", Bytes(second.begin(), second.end() - 3), kGzipTruncated},
      {"a member that fails its check", bad_crc, kGzipChecksumMismatch},
  };
  for (const Case& c : cases) {
    // With one byte at a time the tail needs source calls of its own; the large buffer has room
    // for both members, so the tail can already be there when the first one ends.
    for (size_t input_buffer : {size_t{1}, size_t{32 * 1024}}) {
      SCOPED_TRACE(testing::Message() << c.what << ", input " << input_buffer);
      Result<Bytes> out = decode_all(concat({first, c.tail}), input_buffer, 4096);
      ASSERT_FALSE(out);
      EXPECT_EQ(out.error().message, c.error);
    }
  }
}

TEST(Gzip, DamageIsReportedPrecisely) {
  const Bytes data = random_bytes(70000, 4);
  const Bytes plain = gzip(data);
  const Bytes with_hcrc = gzip(data, {"n", "", {}, true});
  // Both helpers take their bytes by value, so plain and with_hcrc stay intact for the next case.
  auto flip = [](Bytes b, size_t at, std::uint8_t mask = 0xff) {
    b[at] ^= mask;
    return b;
  };
  auto cut = [](Bytes b, size_t n) {
    b.resize(n);
    return b;
  };
  struct Case {
    const char* what;
    Bytes input;
    std::string_view error;
  };
  // In plain the deflate data starts at byte 10, right after the fixed header, and mask 0x06 there
  // flips the two block type bits. In with_hcrc bytes 10 and 11 are "n" and its zero, and the
  // header CRC follows at 12, so a cut to 11 bytes loses the terminator. Counted from the end,
  // byte 8 is the first of the CRC and byte 1 the last of the length.
  const Case cases[] = {
      {"empty input", {}, kInvalidGzipHeader},
      {"not gzip", Bytes{'P', 'K', 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, kInvalidGzipHeader},
      {"second magic byte", flip(plain, 1), kInvalidGzipHeader},
      {"method not deflate", flip(plain, 2, 0x01), kInvalidGzipHeader},
      {"reserved flag", flip(plain, 3, 0x80), kInvalidGzipHeader},
      {"header cut short", cut(plain, 6), kInvalidGzipHeader},
      {"name never ends", cut(with_hcrc, 11), kInvalidGzipHeader},
      {"header crc", flip(with_hcrc, 12), kInvalidGzipHeader},
      {"bad block type", flip(plain, 10, 0x06), kCorruptDeflate},
      {"crc in trailer", flip(plain, plain.size() - 8), kGzipChecksumMismatch},
      {"length in trailer", flip(plain, plain.size() - 1), kGzipChecksumMismatch},
      {"body cut short", cut(plain, plain.size() / 2), kGzipTruncated},
      {"trailer cut short", cut(plain, plain.size() - 3), kGzipTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Bytes> out = decode_all(c.input, 32 * 1024, 4096);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.error);
  }
}

TEST(Gzip, SourceErrorsPassThroughAndStick) {
  int calls = 0;
  GzipDecoder dec(
      [&](std::span<std::uint8_t>) -> Result<size_t> {
        ++calls;
        return Error{"Input/output error (os error 5)"};
      },
      32 * 1024);
  Bytes buf(100);
  for (int i = 0; i < 2; ++i) {
    Result<size_t> n = dec.read(buf);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().message, "Input/output error (os error 5)");
  }
  // The second read must repeat the stored error without asking the source again.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tervold::archive
