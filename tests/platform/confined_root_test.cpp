#include "platform/confined_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "support/os_error_text.h"
#include "support/temp_dir.h"

namespace tervold::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

void write_file(ConfinedRoot& root, const std::vector<std::string>& rel, const std::string& text) {
  Result<ConfinedFile> f = root.create_file(rel, 0600, Parents::kMustExist);
  ASSERT_TRUE(f) << f.error().message;
  ASSERT_TRUE(f->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  ASSERT_TRUE(f->close());
}

TEST(ConfinedRoot, DeepChainsAreWalkedWithFewDescriptors) {
  // Given 300 directories each inside the one before, then files written at
  // every level, bottom up and then in a scattered order, land each in its
  // own directory, while the root holds only a bounded number of directories
  // open (levels it let go are opened again from one still held).
  constexpr size_t kDepth = 300;
  TempDir tmp;
  const fs::path rt = tmp / "rt";
  ConfinedRoot root(rt);
  const size_t before = open_descriptors();
  size_t most_open = 0;
  ASSERT_TRUE(root.create_dir({}, 0755, Parents::kMustExist));
  std::vector<std::string> chain;
  for (size_t i = 0; i < kDepth; ++i) {
    chain.push_back("d" + std::to_string(i % 3));
    ASSERT_TRUE(root.create_dir(chain, 0755, Parents::kMustExist)) << i;
    ASSERT_TRUE(root.set_dir_mode(chain, 0755)) << i;
    most_open = std::max(most_open, open_descriptors() - before);
  }
  std::vector<size_t> levels;
  for (size_t level = kDepth + 1; level-- > 0;) levels.push_back(level);
  for (size_t i = 0; i <= kDepth; ++i) levels.push_back(i * 97 % (kDepth + 1));
  for (size_t pass = 0; pass < levels.size(); ++pass) {
    const size_t level = levels[pass];
    std::vector<std::string> rel(chain.begin(), chain.begin() + static_cast<long>(level));
    rel.push_back("f" + std::to_string(level));
    write_file(root, rel, std::to_string(pass));
    most_open = std::max(most_open, open_descriptors() - before);
  }
  EXPECT_LE(most_open, 70u);

  fs::path dir = rt;
  for (size_t level = 0; level <= kDepth; ++level) {
    const size_t last_pass =
        levels.size() - 1 -
        static_cast<size_t>(std::find(levels.rbegin(), levels.rend(), level) - levels.rbegin());
    EXPECT_EQ(read_text(dir / ("f" + std::to_string(level))), std::to_string(last_pass)) << level;
    if (level < kDepth) dir /= chain[level];
  }
}

TEST(ConfinedRoot, DirectoriesKeepTheirOwnersRights) {
  // Given any mode from an archive, then the directory gets it with the
  // owner's read, write and search bits added, and the root no less.
  struct Case {
    unsigned mode;
    mode_t expected;
  };
  const Case cases[] = {
      {0555, 0755}, {0000, 0700}, {0500, 0700}, {0750, 0750}, {0777, 0777}, {0311, 0711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::oct << c.mode);
    TempDir tmp;
    const fs::path rt = tmp / "rt";
    ConfinedRoot root(rt);
    const std::vector<std::string> sub = {"sub"};
    ASSERT_TRUE(root.create_dir({}, c.mode, Parents::kMustExist));
    ASSERT_TRUE(root.set_dir_mode({}, c.mode));
    ASSERT_TRUE(root.create_dir(sub, c.mode, Parents::kMustExist));
    ASSERT_TRUE(root.set_dir_mode(sub, c.mode));
    write_file(root, {"sub", "f"}, "content");
    EXPECT_EQ(mode_of(rt), c.expected);
    EXPECT_EQ(mode_of(rt / "sub"), c.expected);
    EXPECT_EQ(read_text(rt / "sub/f"), "content");
  }
}

// The contract of the header, one case per row. Each case starts from a fresh
// root "rt" beside a directory "outside" holding a file "secret"; whatever
// the call does, "secret" stays as it was.
TEST(ConfinedRoot, EveryCallKeepsToItsContract) {
  using Rel = std::vector<std::string>;
  struct Case {
    const char* name;
    std::function<void(const fs::path& rt, const fs::path& outside)> setup;
    std::function<Result<void>(ConfinedRoot& root)> call;
    // Nothing: the call succeeds. kAnyFailure: it fails, with whatever text
    // the system gives for that path (it differs between systems).
    std::optional<std::errc> error;
    std::function<void(const fs::path& rt, const fs::path& outside)> check;
  };
  const auto file = [](const Rel& rel, Parents parents, unsigned mode = 0644) {
    return [rel, parents, mode](ConfinedRoot& root) -> Result<void> {
      Result<ConfinedFile> f = root.create_file(rel, mode, parents);
      if (!f) return f.error();
      const std::string text = "new";
      if (auto w =
              f->write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
          !w) {
        return w;
      }
      return f->close();
    };
  };
  const auto dir = [](const Rel& rel, Parents parents) {
    return [rel, parents](ConfinedRoot& root) { return root.create_dir(rel, 0755, parents); };
  };
  const auto has = [](const char* rel, const std::string& text) {
    return [rel, text](const fs::path& rt, const fs::path&) {
      EXPECT_EQ(read_text(rt / rel), text) << rel;
    };
  };
  const auto nothing = [](const fs::path&, const fs::path&) {};
  const std::errc kAnyFailure = std::errc::state_not_recoverable;
  const auto rt_dir = [](const fs::path& rt, const fs::path&) { fs::create_directories(rt); };

  const std::vector<Case> cases = {
      {"missing parents are made when asked", nothing, file({"a", "b", "f"}, Parents::kCreate),
       std::nullopt, has("a/b/f", "new")},
      {"missing parents fail otherwise", rt_dir, file({"a", "f"}, Parents::kMustExist),
       std::errc::no_such_file_or_directory,
       [](const fs::path& rt, const fs::path&) { EXPECT_FALSE(fs::exists(rt / "a")); }},
      {"a missing root fails unless parents are made", nothing, file({"f"}, Parents::kMustExist),
       std::errc::no_such_file_or_directory,
       [](const fs::path& rt, const fs::path&) { EXPECT_FALSE(fs::exists(rt)); }},
      {"a file there is replaced, its other names keep the old content",
       [](const fs::path& rt, const fs::path& outside) {
         fs::create_directories(rt);
         testing::write_text(rt / "f", "old");
         fs::create_hard_link(rt / "f", outside / "other-name");
       },
       file({"f"}, Parents::kMustExist), std::nullopt,
       [](const fs::path& rt, const fs::path& outside) {
         EXPECT_EQ(read_text(rt / "f"), "new");
         EXPECT_EQ(read_text(outside / "other-name"), "old");
       }},
      {"a link there is replaced, never written through",
       [](const fs::path& rt, const fs::path& outside) {
         fs::create_directories(rt);
         fs::create_symlink(outside / "secret", rt / "f");
       },
       file({"f"}, Parents::kCreate), std::nullopt,
       [](const fs::path& rt, const fs::path&) {
         EXPECT_FALSE(fs::is_symlink(rt / "f"));
         EXPECT_EQ(read_text(rt / "f"), "new");
       }},
      {"a named pipe there is replaced without blocking",
       [](const fs::path& rt, const fs::path&) {
         fs::create_directories(rt);
         ASSERT_EQ(::mkfifo((rt / "f").c_str(), 0600), 0);
       },
       file({"f"}, Parents::kMustExist), std::nullopt, has("f", "new")},
      {"a directory there stays and the file fails",
       [](const fs::path& rt, const fs::path&) { fs::create_directories(rt / "f"); },
       file({"f"}, Parents::kCreate), std::errc::is_a_directory,
       [](const fs::path& rt, const fs::path&) { EXPECT_TRUE(fs::is_directory(rt / "f")); }},
      {"a link among the parents is not followed, parents made or not",
       [](const fs::path& rt, const fs::path& outside) {
         fs::create_directories(rt);
         fs::create_directory_symlink(outside, rt / "lnk");
       },
       file({"lnk", "secret"}, Parents::kCreate), kAnyFailure,
       [](const fs::path&, const fs::path& outside) {
         EXPECT_EQ(read_text(outside / "secret"), "secret");
       }},
      {"a directory over a file fails",
       [](const fs::path& rt, const fs::path&) {
         fs::create_directories(rt);
         testing::write_text(rt / "d", "a file");
       },
       dir({"d"}, Parents::kMustExist), std::errc::file_exists, has("d", "a file")},
      {"a directory over a link to a directory fails",
       [](const fs::path& rt, const fs::path& outside) {
         fs::create_directories(rt);
         fs::create_directory_symlink(outside, rt / "d");
       },
       dir({"d"}, Parents::kCreate), std::errc::file_exists,
       [](const fs::path& rt, const fs::path&) { EXPECT_TRUE(fs::is_symlink(rt / "d")); }},
      {"an existing directory is accepted",
       [](const fs::path& rt, const fs::path&) { fs::create_directories(rt / "d"); },
       dir({"d"}, Parents::kMustExist), std::nullopt,
       [](const fs::path& rt, const fs::path&) { EXPECT_TRUE(fs::is_directory(rt / "d")); }},
      {"a file needs a name", rt_dir, file({}, Parents::kCreate), std::errc::is_a_directory,
       nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path rt = tmp / "rt";
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    testing::write_text(outside / "secret", "secret");
    c.setup(rt, outside);
    ConfinedRoot root(rt);
    Result<void> r = c.call(root);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      if (*c.error != kAnyFailure) {
        EXPECT_EQ(r.error().message, testing::os_error_text(*c.error));
      }
    } else {
      EXPECT_TRUE(r.ok()) << r.error().message;
    }
    c.check(rt, outside);
    EXPECT_EQ(read_text(outside / "secret"), "secret");
  }
}

// Names that are not one plain component are refused whatever the call.
TEST(ConfinedRoot, OnlyPlainNamesAreComponents) {
  TempDir tmp;
  ConfinedRoot root(tmp / "rt");
  ASSERT_TRUE(root.create_dir({}, 0755, Parents::kMustExist));
  const std::string nul("a\0b", 3);
  for (const std::vector<std::string>& rel :
       std::vector<std::vector<std::string>>{{""}, {"."}, {".."}, {"a/b"}, {nul}, {"ok", ".."}}) {
    SCOPED_TRACE(rel.back());
    const auto invalid = testing::os_error_text(std::errc::invalid_argument);
    auto f = root.create_file(rel, 0644, Parents::kCreate);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error().message, invalid);
    auto d = root.create_dir(rel, 0755, Parents::kCreate);
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().message, invalid);
  }
  EXPECT_TRUE(fs::is_empty(tmp / "rt"));
}

// A new file gets the mode asked for, less the process's file mode mask.
TEST(ConfinedRoot, NewFilesTakeTheirMode) {
  TempDir tmp;
  ConfinedRoot root(tmp / "rt");
  const mode_t mask = ::umask(022);
  for (unsigned mode : {0644u, 0755u, 0600u, 0777u}) {
    const std::string name = "f" + std::to_string(mode);
    const std::vector<std::string> rel = {name};
    auto f = root.create_file(rel, mode, Parents::kCreate);
    ASSERT_TRUE(f) << f.error().message;
    ASSERT_TRUE(f->close());
    EXPECT_EQ(mode_of(tmp / "rt" / name), mode & ~022u) << std::oct << mode;
  }
  ::umask(mask);
}

}  // namespace
}  // namespace tervold::platform
