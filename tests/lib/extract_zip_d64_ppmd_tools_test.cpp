// Deflate64 and PPMd archives written by 7zz, unpacked by extract_zip and
// compared file by file with what went in.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/ppmd_encoder.h"
#include "lib/extract_zip_tree.h"
#include "lib/install/extract.h"
#include "support/recorder.h"
#include "support/sevenzip_fixture.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;

class SevenZipMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    // Larger than the Deflate64 window with repeats 50 KiB apart, larger than
    // a 1 MiB PPMd model, tiny, empty and incompressible.
    files_ = {{"lib/modules", testing::far_repeats(400000, 4000, 50000, 21)},
              {"lib/src.txt", testing::sample_text(1600000, 22)},
              {"release", "JAVA_VERSION=\"25\"\n"},
              {"lib/empty", ""},
              {"lib/random.bin", testing::random_bytes(70000, 23)}};
    for (const auto& [name, data] : files_) {
      fs::create_directories((src_ / "jre" / name).parent_path());
      testing::write_text(src_ / "jre" / name, data);
    }
    fs::create_directories(archive_.parent_path());
  }

  // Archives the tree with the given switches and unpacks it.
  Result<void> archive_and_extract(const std::vector<std::string>& switches) {
    std::vector<std::string> args = {"7zz", "a", "-tzip", "-mmt=1"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(archive_.string());
    args.push_back("jre");
    fs::remove(archive_);
    if (auto ran = testing::run_ok(args, src_); !ran) return Error{ran.message()};
    fs::remove_all(runtime_);
    return extract_zip(archive_, runtime_, events_.progress());
  }

  std::map<std::string, std::string> expected() const {
    std::map<std::string, std::string> tree = {{"jre", "dir"}, {"lib", "dir"}};
    for (const auto& [name, data] : files_) tree[name] = data;
    return tree;
  }

  testing::TempDir tmp_;
  fs::path src_ = tmp_ / "src";
  fs::path archive_ = tmp_ / "data" / "runtime.zip";
  fs::path runtime_ = tmp_ / "data" / "JRE-25";
  testing::ProgressRecorder events_;
  std::map<std::string, std::string> files_;
};

TEST_F(SevenZipMethods, UnpacksDeflate64AndPpmdByteForByte) {
  const std::vector<std::vector<std::string>> cases = {
      {"-mm=Deflate64"},
      {"-mm=Deflate64", "-mx=9"},
      {"-mm=PPMd", "-mo=2", "-mmem=1m"},
      {"-mm=PPMd", "-mo=8", "-mmem=1m"},
      {"-mm=PPMd", "-mo=16", "-mmem=32m"},
  };
  for (const auto& switches : cases) {
    SCOPED_TRACE(switches[0] + (switches.size() > 1 ? " " + switches[1] : ""));
    auto r = archive_and_extract(switches);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(testing::runtime_tree(runtime_) == expected());
  }
}

TEST_F(SevenZipMethods, DamagedEntryDataIsAnError) {
  // A byte changed in the middle of each compressed stream: the decoder or
  // the CRC check must stop the extraction.
  for (const char* method : {"-mm=Deflate64", "-mm=PPMd"}) {
    SCOPED_TRACE(method);
    ASSERT_TRUE(archive_and_extract({method}).ok());
    std::string zip = testing::read_text(archive_);
    bool damaged = false;
    for (const auto& e : testing::zip_entries(zip)) {
      if (e.name != "jre/lib/src.txt") continue;
      size_t at = zip.find(e.compressed) + e.compressed.size() / 2;
      zip[at] = static_cast<char>(zip[at] ^ 0x10);
      damaged = true;
    }
    ASSERT_TRUE(damaged);
    testing::write_text(archive_, zip);
    fs::remove_all(runtime_);
    auto r = extract_zip(archive_, runtime_, events_.progress());
    ASSERT_FALSE(r.ok());
    const std::string& m = r.error().message;
    EXPECT_TRUE(m == "Invalid checksum" || m == "corrupt deflate64 stream" ||
                m == "corrupt PPMd stream")
        << m;
  }
}

TEST_F(SevenZipMethods, PpmdEntriesOfAnyModelSizeUnpackBesideOtherHungryMethods) {
  // Given PPMd entries of small models (which decode side by side), one of
  // a 128 MiB model, more than the entries in flight may hold together
  // (which decodes alone), and LZMA entries (one at a time beside them);
  // then every file comes out whole and progress runs in archive order.
  // 7zz shrinks a model to fit its input, so the streams are our encoder's.
  auto ppmd = [](std::string name, std::string data, unsigned order, unsigned mib) {
    std::string stream = archive::ppmd::ModelTestAccess::encode(data, order, mib, 0);
    return testing::ZipFixtureEntry{
        .name = std::move(name), .data = std::move(data), .method = 98, .compressed = stream};
  };
  const std::vector<testing::ZipFixtureEntry> entries = {
      ppmd("jre/lib/a.txt", testing::sample_text(300000, 41), 6, 1),
      ppmd("jre/lib/big.txt", testing::sample_text(400000, 42), 4, 128),
      {.name = "jre/lib/b.bin",
       .data = testing::far_repeats(200000, 3000, 40000, 43),
       .method = 14},
      ppmd("jre/lib/c.txt", testing::sample_text(250000, 44), 8, 2),
      ppmd("jre/lib/d.bin", testing::random_bytes(50000, 45), 2, 1),
      {.name = "jre/lib/e.txt", .data = testing::sample_text(100000, 46), .method = 14},
      ppmd("jre/release", "JAVA_VERSION=\"25\"\n", 6, 1),
  };
  testing::write_text(archive_, testing::make_zip(entries));
  auto r = extract_zip(archive_, runtime_, events_.progress());
  ASSERT_TRUE(r.ok()) << r.error().message;
  std::map<std::string, std::string> want = {{"lib", "dir"}};
  for (const auto& e : entries) want[e.name.substr(4)] = e.data;
  EXPECT_TRUE(testing::runtime_tree(runtime_) == want);
  const auto reports = events_.entries();
  ASSERT_EQ(reports.size(), entries.size());
  for (std::uint64_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(reports[i], (testing::ProgressReport{i + 1, entries.size()}));
  }
}

}  // namespace
}  // namespace tervold
