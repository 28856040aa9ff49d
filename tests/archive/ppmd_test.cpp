// The PPMd stream's parameter word and start, and what the decoder does with
// input that ends too early; real streams are in ppmd_loopback_test.cpp.

#include "archive/ppmd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/sevenzip_fixture.h"

namespace tervold::archive {
namespace {

using testing::drain;
using testing::string_reader;

std::string params(unsigned order, unsigned memory_mib, unsigned restore) {
  unsigned word = (order - 1) | ((memory_mib - 1) << 4) | (restore << 12);
  return {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
}

TEST(Ppmd, ParameterWordAndStartAreChecked) {
  struct Case {
    const char* what;
    std::string stream;
    const char* error;
  };
  const std::string body = testing::random_bytes(64, 1);
  const std::vector<Case> cases = {
      {"no input", "", "corrupt PPMd stream"},
      {"half a parameter word", "\x05", "corrupt PPMd stream"},
      {"order 1", params(1, 1, 0) + body,
       "invalid PPMd parameters: model order 1 (must be 2 to 16)"},
      {"restoration 3", params(6, 1, 3) + body,
       "invalid PPMd parameters: restoration method 3 (must be 0 to 2)"},
      {"restoration 15", params(6, 1, 15) + body,
       "invalid PPMd parameters: restoration method 15 (must be 0 to 2)"},
      {"restoration 2", params(6, 1, 2) + body,
       "unsupported PPMd restoration method 2 (model freezing)"},
      {"range coder start cut", params(6, 1, 0) + "\x01\x02", "corrupt PPMd stream"},
      {"range coder start all ones", params(6, 1, 0) + std::string(8, '\xFF'),
       "corrupt PPMd stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PpmdDecoder d(string_reader(c.stream), 1000);
    auto out = drain(d);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, c.error);
    std::uint8_t b[8];
    auto again = d.read(b);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message, c.error);
  }
}

TEST(Ppmd, EveryValidParameterWordStarts) {
  // Orders 2..16, the smallest and largest memory, both supported
  // restoration methods: the model is set up and decodes some symbols.
  for (unsigned order = 2; order <= 16; ++order) {
    for (unsigned mem : {1u, order == 16 ? 256u : 3u}) {
      for (unsigned restore : {0u, 1u}) {
        SCOPED_TRACE(order);
        PpmdDecoder d(string_reader(params(order, mem, restore) + std::string(4, '\0') +
                                    testing::random_bytes(200, order)),
                      16);
        std::uint8_t b[16];
        auto n = d.read(b);
        // Arbitrary bytes may be a stream no encoder makes; what matters is
        // that the parameters were accepted.
        if (!n.ok()) {
          EXPECT_EQ(n.error().message, "corrupt PPMd stream");
        }
      }
    }
  }
}

TEST(Ppmd, ModelSizeIsReadFromTheParameterWordAlone) {
  // The size decides how much memory an entry may hold before it decodes, so
  // it must be the one the decoder allocates whatever order and restoration
  // method share its word, and nothing for a word cut short.
  struct Case {
    std::string head;
    std::optional<std::uint32_t> size;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"\x7F", std::nullopt},
      {params(2, 1, 0), 1u << 20},
      {params(8, 16, 1), 16u << 20},
      {params(16, 256, 2), 256u << 20},
      {params(1, 200, 15) + "more", 200u << 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.head.data());
    EXPECT_EQ(ppmd_model_size(std::span(p, c.head.size())), c.size);
  }
}

TEST(Ppmd, EmptyEntryReadsNothing) {
  Reader never = [](std::span<std::uint8_t>) -> Result<size_t> {
    return Error{"the compressed stream was read"};
  };
  PpmdDecoder d(never, 0);
  std::uint8_t b[8];
  auto n = d.read(b);
  ASSERT_TRUE(n.ok()) << n.error().message;
  EXPECT_EQ(*n, 0u);
}

TEST(Ppmd, FailingReaderIsPassedOn) {
  int calls = 0;
  Reader failing = [&](std::span<std::uint8_t>) -> Result<size_t> {
    ++calls;
    return Error{"disk on fire (os error 5)"};
  };
  PpmdDecoder d(failing, 10);
  std::uint8_t b[8];
  auto n = d.read(b);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().message, "disk on fire (os error 5)");
  EXPECT_FALSE(d.read(b).ok());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tervold::archive
