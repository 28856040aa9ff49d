// Hand-built Deflate64 streams: the parts that differ from deflate (distance
// codes 30 and 31, length code 285 with 16 extra bits, the 64 KiB window) and
// a table of malformed streams.

#include "archive/deflate64.h"

#include <gtest/gtest.h>

#include "support/sevenzip_fixture.h"

namespace tervold::archive {
namespace {

using testing::drain;
using testing::string_reader;

// Writes a bit stream least significant bit first, as deflate packs it.
class BitWriter {
 public:
  void bits(std::uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
  }
  // Huffman codes go most significant bit first.
  void code(std::uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) put((value >> i) & 1);
  }
  void align() {
    while (used_ != 0) put(0);
  }
  void bytes(std::string_view b) {
    align();
    out_ += b;
  }
  std::string finish() {
    align();
    return out_;
  }

  // Fixed-code symbols.
  void literal_length(unsigned sym) {
    if (sym < 144) {
      code(0x30 + sym, 8);
    } else if (sym < 256) {
      code(0x190 + sym - 144, 9);
    } else if (sym < 280) {
      code(sym - 256, 7);
    } else {
      code(0xC0 + sym - 280, 8);
    }
  }
  void distance_code(unsigned sym) { code(sym, 5); }

 private:
  void put(unsigned bit) {
    if (used_ == 0) out_.push_back(0);
    out_.back() = static_cast<char>(out_.back() | (bit << used_));
    used_ = (used_ + 1) % 8;
  }
  std::string out_;
  unsigned used_ = 0;
};

void stored_block(BitWriter& w, std::string_view data, bool last) {
  w.bits(last ? 1 : 0, 1);
  w.bits(0, 2);
  w.align();
  w.bits(static_cast<std::uint32_t>(data.size()), 16);
  w.bits(static_cast<std::uint32_t>(~data.size() & 0xFFFF), 16);
  w.bytes(data);
}

// A match in a fixed block: length 3..65538 always through code 285 (its 16
// extra bits), distance through code 31 or 30 as the distance asks.
void far_match(BitWriter& w, unsigned length, unsigned distance) {
  w.literal_length(285);
  w.bits(length - 3, 16);
  if (distance > 49152) {
    w.distance_code(31);
    w.bits(distance - 49153, 14);
  } else {
    w.distance_code(30);
    w.bits(distance - 32769, 14);
  }
}

Result<std::string> decode(const std::string& stream, size_t chunk = 1 << 16, size_t step = 8192) {
  Deflate64Decoder d(string_reader(stream, chunk));
  return drain(d, step);
}

TEST(Deflate64, StoredBlocksOfEveryLength) {
  BitWriter w;
  std::string a = testing::random_bytes(70000 - 5000, 1);  // one block is at most 65535
  std::string b = testing::random_bytes(5000, 2);
  stored_block(w, "", false);
  stored_block(w, a, false);
  stored_block(w, b, true);
  auto out = decode(w.finish(), 333, 1000);
  ASSERT_TRUE(out.ok()) << out.error().message;
  EXPECT_TRUE(*out == a + b);
}

TEST(Deflate64, FarDistancesAndLongLengths) {
  // Given 60000 bytes of history, matches that only Deflate64 can express:
  // back 50000 (code 31) and 40000 (code 30), 65538 and 1000 bytes long, and
  // the farthest distance, 65536, once the window is full.
  std::string history = testing::random_bytes(60000, 3);
  BitWriter w;
  stored_block(w, history, false);
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed codes
  std::string expect = history;
  auto copy = [&](unsigned length, unsigned distance) {
    for (unsigned i = 0; i < length; ++i) expect.push_back(expect[expect.size() - distance]);
  };
  far_match(w, 1000, 50000);
  copy(1000, 50000);
  far_match(w, 65538, 40000);
  copy(65538, 40000);
  far_match(w, 3, 65536);
  copy(3, 65536);
  w.literal_length('!');
  expect.push_back('!');
  w.literal_length(256);
  for (auto [chunk, step] : {std::pair<size_t, size_t>{1 << 16, 8192}, {1, 70001}, {5, 1}}) {
    auto out = decode(w.finish(), chunk, step);
    ASSERT_TRUE(out.ok()) << out.error().message;
    ASSERT_EQ(out->size(), expect.size());
    EXPECT_TRUE(*out == expect);
  }
}

TEST(Deflate64, FailingReaderIsPassedOn) {
  int calls = 0;
  Reader failing = [&](std::span<std::uint8_t>) -> Result<size_t> {
    ++calls;
    return Error{"disk on fire (os error 5)"};
  };
  Deflate64Decoder d(failing);
  std::uint8_t buf[64];
  auto r = d.read(buf);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "disk on fire (os error 5)");
  EXPECT_FALSE(d.read(buf).ok());
  EXPECT_EQ(calls, 1);  // a failed stream is not read again
}

TEST(Deflate64, MalformedStreamsAreRefused) {
  struct Case {
    const char* what;
    std::string stream;
  };
  std::vector<Case> cases;
  auto add = [&](const char* what, auto build) {
    BitWriter w;
    build(w);
    cases.push_back({what, w.finish()});
  };
  add("distance before the start", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal_length('a');
    w.literal_length(257);  // length 3
    w.distance_code(1);     // distance 2, one byte exists
    w.literal_length(256);
  });
  add("far distance before the start", [](BitWriter& w) {
    stored_block(w, std::string(40000, 'x'), false);
    w.bits(1, 1);
    w.bits(1, 2);
    far_match(w, 10, 40001);
    w.literal_length(256);
  });
  add("block type 3", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(3, 2);
  });
  add("stored length check", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(0, 2);
    w.align();
    w.bits(5, 16);
    w.bits(5, 16);
    w.bytes("hello");
  });
  add("stored block cut short", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(0, 2);
    w.align();
    w.bits(100, 16);
    w.bits(~100u & 0xFFFF, 16);
    w.bytes("only a few");
  });
  add("no final block", [](BitWriter& w) { stored_block(w, "not the last", false); });
  add("fixed block without its end", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal_length('a');
  });
  add("symbol 286", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(1, 2);
    w.literal_length(286);
  });
  add("too many length codes", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(30, 5);  // 287 literal/length codes
    w.bits(0, 5);
    w.bits(0, 4);
  });
  add("repeat with nothing before", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);  // four code-length codes: 16, 17, 18, 0
    for (unsigned len : {1u, 0u, 0u, 1u}) w.bits(len, 3);
    w.code(1, 1);  // 16: repeat the previous length
  });
  add("over-subscribed code lengths", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);
    w.bits(0, 5);
    w.bits(0, 4);
    for (unsigned len : {1u, 1u, 1u, 1u}) w.bits(len, 3);  // three codes of one bit
  });
  add("no end-of-block code", [](BitWriter& w) {
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(0, 5);   // 257 literal/length codes
    w.bits(0, 5);   // 1 distance code
    w.bits(15, 4);  // all 19 code-length codes; only 1 and 18 get a (1-bit) code
    for (unsigned i = 0; i < 19; ++i) w.bits(i == 2 || i == 17 ? 1 : 0, 3);
    w.code(0, 1);  // symbol 0: length 1
    w.code(0, 1);  // symbol 1: length 1
    w.code(1, 1);
    w.bits(127, 7);  // 138 zeros
    w.code(1, 1);
    w.bits(106, 7);  // 117 zeros, up to and including symbol 256
    w.code(0, 1);    // the distance code: length 1
  });
  add("empty input", [](BitWriter&) {});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = decode(c.stream);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, "corrupt deflate64 stream");
  }
}

}  // namespace
}  // namespace tervold::archive
