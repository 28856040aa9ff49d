// Deflate64 streams made by the real 7zz, decoded alone and compared byte for
// byte with the files they came from.

#include <gtest/gtest.h>

#include "archive/deflate64.h"
#include "support/sevenzip_fixture.h"

namespace tervold::archive {
namespace {

using testing::drain;
using testing::string_reader;

struct Sample {
  const char* name;
  std::string data;
};

std::vector<Sample> samples() {
  std::string run(200000, 'z');  // one long match: length code 285 with its 16 extra bits
  return {
      {"empty", ""},
      {"one-byte", "x"},
      {"tiny", "hello, hello, hello deflate64"},
      {"text", testing::sample_text(300000, 1)},
      {"far-repeats", testing::far_repeats(900000, 3000, 50000, 2)},
      {"farthest-repeats", testing::far_repeats(600000, 8000, 65000, 3)},
      {"incompressible", testing::random_bytes(200000, 4)},
      {"long-run", run},
      {"mixed", testing::sample_text(70000, 5) + testing::random_bytes(70000, 6) +
                    testing::sample_text(70000, 5)},
  };
}

class Deflate64Files : public ::testing::Test {
 protected:
  testing::TempDir dir_;
};

TEST_F(Deflate64Files, DecodesEveryEntryThatSevenZipWrote) {
  // Given archives from 7zz at a fast and at the strongest level, every entry
  // must decode to the original, whatever the read size and input chunking.
  std::map<std::string, std::string> files;
  for (auto& s : samples()) files[s.name] = s.data;
  for (const char* level : {"-mx=1", "-mx=9"}) {
    SCOPED_TRACE(level);
    std::string zip = testing::make_7zz_zip(dir_, "d64.zip", files, {"-mm=Deflate64", level});
    auto entries = testing::zip_entries(zip);
    ASSERT_EQ(entries.size(), files.size());
    size_t decoded = 0;
    for (const auto& e : entries) {
      SCOPED_TRACE(e.name);
      // 7zz stores what does not shrink (empty and random files); "mixed"
      // keeps stored blocks inside a Deflate64 stream.
      if (e.method == 0) continue;
      ASSERT_EQ(e.method, 9);
      ++decoded;
      for (auto [chunk, step] : {std::pair<size_t, size_t>{1 << 16, 8192}, {1, 1}, {7, 65537}}) {
        if (chunk == 1 && e.size > 100000) continue;  // byte-wise input: keep it quick
        Deflate64Decoder d(string_reader(e.compressed, chunk));
        auto out = drain(d, step);
        ASSERT_TRUE(out.ok()) << out.error().message;
        ASSERT_EQ(out->size(), files[e.name].size());
        EXPECT_TRUE(*out == files[e.name]);
      }
      // After the end it stays at the end.
      Deflate64Decoder d(string_reader(e.compressed + "trailing junk"));
      ASSERT_TRUE(drain(d).ok());
      std::uint8_t b[4];
      auto again = d.read(b);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, 0u);
    }
    EXPECT_GE(decoded, 5u);  // text, both far-repeat files, the long run, mixed
  }
}

TEST_F(Deflate64Files, DamagedStreamsFailOrStayBounded) {
  // Cuts and bit flips in a real stream: an error, or (when the damage hits
  // literals only) output of bounded size; never a crash or endless output.
  std::string data = testing::far_repeats(300000, 2000, 45000, 7) + testing::sample_text(100000, 8);
  std::string zip = testing::make_7zz_zip(dir_, "d64.zip", {{"f", data}}, {"-mm=Deflate64"});
  const std::string good = testing::zip_entries(zip).at(0).compressed;

  struct Damage {
    const char* what;
    std::string bytes;
    bool must_fail;
  };
  std::vector<Damage> cases = {
      {"empty input", "", true},
      {"first byte only", good.substr(0, 1), true},
      {"cut in half", good.substr(0, good.size() / 2), true},
      {"last byte missing", good.substr(0, good.size() - 1), true},
      {"block type 3", std::string("\x07", 1) + good.substr(1), true},
  };
  testing::SampleRandom r(99);
  for (int i = 0; i < 40; ++i) {
    std::string b = good;
    b[r.below(b.size())] ^= static_cast<char>(1u << r.below(8));
    cases.push_back({"bit flip", b, false});
  }
  for (int i = 0; i < 10; ++i)
    cases.push_back({"random", testing::random_bytes(5000, 500 + i), false});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Deflate64Decoder d(string_reader(c.bytes, 4096));
    auto out = drain(d);
    if (c.must_fail) {
      ASSERT_FALSE(out.ok());
    }
    if (!out.ok()) {
      EXPECT_EQ(out.error().message, "corrupt deflate64 stream");
      std::uint8_t b[16];
      EXPECT_FALSE(d.read(b).ok());  // stays failed
    }
  }
}

}  // namespace
}  // namespace tervold::archive
