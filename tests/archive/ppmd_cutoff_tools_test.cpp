// The cut-off restoration method: 7zz never writes it for ZIP, so streams are
// made with the decoder's own model driven from the encoding side, and 7zz's
// decoder (the reference) must unpack them with a matching CRC. With a 1 MiB
// model and 1.1 MB of varied text the model is cut down dozens of times.

#include <gtest/gtest.h>

#include "archive/ppmd.h"
#include "archive/ppmd_encoder.h"
#include "support/sevenzip_fixture.h"
#include "support/zip_fixture.h"

namespace tervold::archive {
namespace {

TEST(PpmdCutOff, SevenZipDecodesWhatTheModelEncodes) {
  const std::string text = testing::sample_text(1100000, 31);
  struct Case {
    unsigned order, memory_mib, restore;
  };
  for (const Case c : {Case{16, 1, 1}, Case{4, 1, 1}, Case{8, 2, 1}, Case{16, 1, 0}}) {
    SCOPED_TRACE(::testing::Message() << "order " << c.order << " restore " << c.restore);
    std::string stream = ppmd::ModelTestAccess::encode(text, c.order, c.memory_mib, c.restore);

    PpmdDecoder ours(testing::string_reader(stream), text.size());
    auto out = testing::drain(ours);
    ASSERT_TRUE(out.ok()) << out.error().message;
    ASSERT_TRUE(*out == text);

    testing::TempDir dir;
    testing::write_text(
        dir / "cut.zip",
        testing::make_zip({{.name = "text", .data = text, .method = 98, .compressed = stream}}));
    ASSERT_TRUE(testing::run_ok({"7zz", "x", "-y", "-oout", "cut.zip"}, dir.path()));
    EXPECT_TRUE(testing::read_text(dir / "out" / "text") == text);
  }
}

}  // namespace
}  // namespace tervold::archive
