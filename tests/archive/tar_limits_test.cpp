// The tar reader's memory under a limit: each case reads an archive in a
// child process whose address space is capped, so a reader that holds more
// than it should dies there instead of slowing the machine.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "archive/tar.h"
#include "archive/tar_fixture.h"
#include "support/in_child.h"

namespace tervold::archive {
namespace {

using namespace tar_fixture;

// The pieces handed out in order, each as often as its count says, without
// ever holding the whole stream.
struct Piece {
  const Bytes* bytes;
  size_t count;
};

Reader pieces_reader(std::vector<Piece> pieces) {
  struct State {
    std::vector<Piece> pieces;
    size_t piece = 0;
    size_t round = 0;
    size_t pos = 0;
  };
  auto s = std::make_shared<State>(State{std::move(pieces)});
  return [s](std::span<std::uint8_t> out) -> Result<size_t> {
    while (s->piece < s->pieces.size()) {
      const Piece& p = s->pieces[s->piece];
      if (s->round < p.count && s->pos < p.bytes->size()) {
        const size_t n = std::min(out.size(), p.bytes->size() - s->pos);
        std::memcpy(out.data(), p.bytes->data() + s->pos, n);
        s->pos += n;
        return n;
      }
      s->pos = 0;
      if (++s->round >= p.count) {
        s->round = 0;
        ++s->piece;
      }
    }
    return size_t{0};
  };
}

// Runs body in a child whose address space may grow by at most headroom;
// true when it returned true.
::testing::AssertionResult within_address_space(std::uint64_t headroom,
                                                const std::function<bool()>& body) {
  auto child = testing::in_child({.address_space_headroom = headroom},
                                 [&] { return std::string(body() ? "read" : "other"); });
  if (!child.returned) return ::testing::AssertionFailure() << "the child " << child.failure;
  if (child.text != "read") return ::testing::AssertionFailure() << "the child read something else";
  return ::testing::AssertionSuccess();
}

TEST(TarLimits, PerFileHeadersBeforeOneEntryDoNotPileUp) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves far more address space than the limit";
#endif
  // Given 256 per-file pax headers of 1 MiB each before one entry, then the
  // reader holds one of them at a time: 128 MiB of room are plenty.
  Archive pax;
  pax.add({"pax", 'x'}, pax_record("comment", std::string((1 << 20) - 40, 'c')));
  Archive rest;
  rest.add({"top/f", '0'}, "f");
  rest.end();
  const std::vector<Piece> pieces = {{&pax.bytes, 256}, {&rest.bytes, 1}};
  EXPECT_TRUE(within_address_space(128 << 20, [&] {
    TarReader tar(pieces_reader(pieces));
    Result<const TarEntry*> e = tar.next();
    if (!e || *e == nullptr || (*e)->path != "top/f") return false;
    e = tar.next();
    return e && *e == nullptr;
  }));
}

}  // namespace
}  // namespace tervold::archive
