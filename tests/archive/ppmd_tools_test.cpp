// PPMd (variant I) streams made by the real 7zz with several model orders and
// memory sizes, decoded alone and compared byte for byte with their files.

#include <gtest/gtest.h>

#include "archive/ppmd.h"
#include "support/sevenzip_fixture.h"

namespace tervold::archive {
namespace {

using testing::drain;
using testing::string_reader;

// Sizes stay modest under the sanitizers; the restart and cut-off cases need
// several MiB of varied data against a 1 MiB model.
std::map<std::string, std::string> sample_files() {
  return {
      {"empty", ""},
      {"one-byte", "x"},
      {"tiny", "hello, hello, hello PPMd"},
      {"text", testing::sample_text(400000, 11)},
      {"binary-ish", testing::far_repeats(150000, 700, 5000, 12)},
      {"all-bytes", testing::random_bytes(20000, 13) + std::string(30000, '\0')},
      {"incompressible", testing::random_bytes(100000, 14)},
  };
}

struct PpmdCase {
  const char* order;
  const char* memory;
};

class PpmdFiles : public ::testing::TestWithParam<PpmdCase> {
 protected:
  testing::TempDir dir_;
};

TEST_P(PpmdFiles, DecodesEveryEntryThatSevenZipWrote) {
  auto files = sample_files();
  std::string order = std::string("-mo=") + GetParam().order;
  std::string mem = std::string("-mmem=") + GetParam().memory;
  std::string zip = testing::make_7zz_zip(dir_, "p.zip", files, {"-mm=PPMd", order, mem});
  auto entries = testing::zip_entries(zip);
  ASSERT_EQ(entries.size(), files.size());
  size_t decoded = 0;
  for (const auto& e : entries) {
    SCOPED_TRACE(e.name);
    if (e.method == 0) continue;  // 7zz stores what does not shrink
    ASSERT_EQ(e.method, 98);
    ++decoded;
    for (auto [chunk, step] : {std::pair<size_t, size_t>{1 << 16, 8192}, {3, 1000}}) {
      PpmdDecoder d(string_reader(e.compressed, chunk), e.size);
      auto out = drain(d, step);
      ASSERT_TRUE(out.ok()) << out.error().message;
      ASSERT_EQ(out->size(), files[e.name].size());
      size_t first_diff = 0;
      while (first_diff < out->size() && (*out)[first_diff] == files[e.name][first_diff]) {
        ++first_diff;
      }
      ASSERT_EQ(first_diff, out->size()) << "first wrong byte";
    }
  }
  EXPECT_GE(decoded, 4u);
}

INSTANTIATE_TEST_SUITE_P(OrdersAndMemory, PpmdFiles,
                         ::testing::Values(PpmdCase{"2", "1m"}, PpmdCase{"6", "16m"},
                                           PpmdCase{"8", "2m"}, PpmdCase{"16", "1m"},
                                           PpmdCase{"16", "64m"}),
                         [](const auto& param_info) {
                           return std::string("order") + param_info.param.order + "_" +
                                  param_info.param.memory;
                         });

}  // namespace
}  // namespace tervold::archive
