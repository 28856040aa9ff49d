// Unpacking real tar.gz archives made at run time by GNU tar and by python3's
// tarfile module (ustar, GNU and pax formats), hostile ones included.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/layout.h"
#include "lib/install/extract.h"
#include "support/os_error_text.h"
#include "support/temp_dir.h"
#include "support/tool.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// Builds each case named after its first two arguments (the output folder and
// the absolute path of a folder outside the runtime directory) as CASE.tar.gz.
// Every archive has the top-level folder "top" unless the case is about that.
constexpr const char* kMaker = R"PY(
import gzip, io, os, sys, tarfile

def build(case, out, OUTSIDE):
    formats = {"ustar": tarfile.USTAR_FORMAT, "gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}
    fmt = formats.get(case.split("-")[-1], tarfile.PAX_FORMAT)
    buf = io.BytesIO()
    cut = None  # where the tar stream ends, when not after its end blocks
    t = tarfile.open(fileobj=buf, mode="w", format=fmt)

    def add(name, data=b"", type=tarfile.REGTYPE, mode=0o644, mtime=1600000000, link=""):
        ti = tarfile.TarInfo(name)
        ti.type, ti.mode, ti.mtime, ti.linkname = type, mode, mtime, link
        ti.size = len(data) if type == tarfile.REGTYPE else 0
        t.addfile(ti, io.BytesIO(data) if ti.size else None)

    def d(name, mode=0o755):
        add(name, type=tarfile.DIRTYPE, mode=mode)

    def sym(name, link):
        add(name, type=tarfile.SYMTYPE, mode=0o777, link=link)

    def hard(name, link):
        add(name, type=tarfile.LNKTYPE, link=link)

    LONG = "top/" + "/".join(["directory-with-a-long-name-%02d" % i for i in range(4)])

    if case.startswith("formats-"):
        d("top/")
        d("top/bin/")
        add("top/bin/java", b"#!/bin/sh\necho java\n" * 100, mode=0o755, mtime=1500000000)
        add("top/readme", b"read only", mode=0o444)
        add("top/zero-time", b"z", mtime=0)
        d("top/ro/", mode=0o555)
        add("top/ro/inside", b"in a read-only directory")
        for i in range(1, 5):
            d("/".join(LONG.split("/")[:i + 1]) + "/")
        add(LONG + "/file-with-a-long-name-too.txt", b"long")
        sym("top/bin/j", "java")
        d("top/lib/")
        sym("top/lib/rel", "../bin/java")
        sym("top/lib/dir", "../bin")
        hard("top/bin/java2", "top/bin/java")
        add("top/fifo", type=tarfile.FIFOTYPE)
    elif case == "read-only-top":
        d("top/", mode=0o555)
        d("top/sub/", mode=0o555)
        add("top/sub/f", b"in a read-only folder", mode=0o444)
        add("top/f", b"at the top")
    elif case == "deep-chain":
        d("top/")
        p = "top"
        for i in range(DEEP_CHAIN):
            p += "/d"
            d(p + "/")
        add(p + "/bottom", b"bottom")
        add("top/after", b"after")
    elif case in ("no-end-block", "cut-in-data", "cut-in-padding", "cut-in-header", "cut-after-pax"):
        d("top/")
        add("top/a", b"a" * 1000)
        before_b = t.offset
        add("top/b", b"b" * 3000)
        before_long = t.offset
        add("top/" + "l" * 150, b"long")  # a pax header carries the long name
        cut = {"no-end-block": t.offset,
               "cut-in-data": before_b + 512 + 1500,
               "cut-in-padding": before_b + 512 + 3000 + 8,
               "cut-in-header": before_b + 100,
               "cut-after-pax": before_long + 1024}[case]
    elif case == "big":
        d("top/")
        add("top/random", os.urandom(300000))
        add("top/text", b"0123456789abcdef" * 20000)
    elif case == "pax-times":
        d("top/")
        add("top/frac", b"f", mtime=1600000000.75)
        ti = tarfile.TarInfo("top/huge-uid"); ti.uid = 1 << 40; ti.size = 1; ti.mtime = 12345
        t.addfile(ti, io.BytesIO(b"u"))
    elif case == "dotdot":
        d("top/")
        add("top/../escaped-1", b"x")
        add("top/a/../../escaped-2", b"x")
        add("top/sub/../../../escaped-3", b"x")
        add("../kept", b"inside")
    elif case == "absolute":
        d("/")
        d("/top/")
        add("/top/abs", b"a")
        add("/etc-like-name", b"b")
    elif case == "dot-prefix":
        d("./")
        d("./top/")
        add("./top/x", b"x")
        add("./y", b"y")
    elif case == "symlink-absolute":
        d("top/")
        sym("top/lib", OUTSIDE)
    elif case == "symlink-climbs":
        d("top/")
        d("top/a/")
        sym("top/a/lib", "../../outside")
    elif case == "symlink-then-write":
        d("top/")
        d("top/sub/")
        sym("top/lib", "sub")
        add("top/lib/file", b"through the link")
    elif case == "write-then-symlink":
        d("top/")
        add("top/f", b"plain")
        sym("top/f", OUTSIDE)
    elif case == "symlink-chain":
        d("top/")
        d("top/x/")
        sym("top/s", ".")
        sym("top/t", "s/x/../..")
    elif case == "hard-link-climbs":
        d("top/")
        hard("top/h", "top/../../outside/secret")
    elif case == "hard-link-absolute":
        d("top/")
        hard("top/h", OUTSIDE + "/secret")
    elif case == "hard-link-to-symlink":
        d("top/")
        d("top/a/")
        d("top/a/b/")
        sym("top/a/b/l", "../../x")
        hard("top/h", "top/a/b/l")
    elif case == "hard-link-empty":
        d("top/")
        hard("top/h", "")
    elif case == "symlink-empty":
        d("top/")
        sym("top/s", "")
    elif case == "missing-parent":
        d("top/")
        add("top/a/b", b"no parent")
    elif case == "no-top-entry":
        add("top/file", b"x")
    elif case == "bad-checksum":
        d("top/")
        add("top/a", b"a")
    else:
        sys.exit("unknown case " + case)
    t.close()
    data = buf.getvalue()
    if cut is not None:
        data = data[:cut]
    if case == "bad-checksum":
        data = data[:512] + b"X" + data[513:]  # first byte of the second header's name
    with open(out, "wb") as f:
        f.write(gzip.compress(data))

DEEP_CHAIN = 1000
out_dir, outside = sys.argv[1], sys.argv[2]
for case in sys.argv[3:]:
    build(case, os.path.join(out_dir, case + ".tar.gz"), outside)
)PY";

// Path -> what is there (type, mode, size, mtime, link count, a hash of the
// content or the link text) for everything under root except skip. Folders
// record only their mode: the runtime directory's parent changes its own
// times when the runtime directory appears.
std::map<std::string, std::string> snapshot(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode);
    if (!S_ISDIR(st.st_mode)) {
      what += " " + std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + " " +
              std::to_string(st.st_nlink);
    }
    if (S_ISLNK(st.st_mode)) what += " -> " + fs::read_symlink(it->path()).string();
    if (S_ISREG(st.st_mode)) {
      what += " " + std::to_string(std::hash<std::string>()(read_text(it->path())));
    }
    out[fs::relative(it->path(), root).string()] = what;
  }
  return out;
}

const char* const kCases[] = {
    "formats-ustar",
    "formats-gnu",
    "formats-pax",
    "pax-times",
    "dotdot",
    "absolute",
    "dot-prefix",
    "symlink-absolute",
    "symlink-climbs",
    "symlink-then-write",
    "write-then-symlink",
    "symlink-chain",
    "hard-link-climbs",
    "hard-link-absolute",
    "hard-link-to-symlink",
    "hard-link-empty",
    "symlink-empty",
    "missing-parent",
    "no-top-entry",
    "bad-checksum",
    "big",
    "read-only-top",
    "deep-chain",
    "no-end-block",
    "cut-in-data",
    "cut-in-padding",
    "cut-in-header",
    "cut-after-pax",
};

// Folders in the deep-chain case below "top".
constexpr size_t kDeepChain = 1000;

// Python starts slowly on a busy machine, so every archive is made by one run
// for the whole suite, into a folder next to the shared outside folder.
class ExtractTarGz : public ::testing::Test {
 protected:
  struct Shared {
    TempDir tmp;
    fs::path archives = tmp / "archives";
    fs::path outside = tmp / "outside";
    int next_work = 0;
  };

  static void SetUpTestSuite() {
    shared_ = new Shared;
    fs::create_directories(shared_->archives);
    fs::create_directories(shared_->outside);
    write_text(shared_->outside / "secret", "outside content");
    write_text(shared_->tmp / "maker.py", kMaker);
    std::vector<std::string> args = {"python3", (shared_->tmp / "maker.py").string(),
                                     shared_->archives.string(), shared_->outside.string()};
    args.insert(args.end(), std::begin(kCases), std::end(kCases));
    maker_ = testing::run_tool({.argv = args});
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(maker_ && maker_->ok()) << "the archive maker failed: " << maker_->describe();
    work_ = shared_->tmp / ("work-" + std::to_string(shared_->next_work++));
    data_ = work_ / "data";
    runtime_ = data_ / "JRE-25";
    fs::create_directories(data_);
  }

  // Each case gets a fresh data folder.
  void fresh() { SetUp(); }

  fs::path archive(const std::string& name) const { return shared_->archives / (name + ".tar.gz"); }
  Result<void> extract(const std::string& name) {
    return extract_tar_gz(archive(name), runtime_, {});
  }
  std::map<std::string, std::string> outside_runtime() const {
    return snapshot(shared_->tmp.path(), runtime_);
  }

  static Shared* shared_;
  static std::optional<testing::ToolResult> maker_;
  fs::path work_, data_, runtime_;
};

ExtractTarGz::Shared* ExtractTarGz::shared_ = nullptr;
std::optional<testing::ToolResult> ExtractTarGz::maker_;

mode_t mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

time_t mtime_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

TEST_F(ExtractTarGz, EveryFormatUnpacksTheSameTree) {
  for (const char* format : {"ustar", "gnu", "pax"}) {
    SCOPED_TRACE(format);
    fresh();
    // A file of an earlier run that the archive does not name stays.
    fs::create_directories(runtime_);
    write_text(runtime_ / "kept.txt", "kept");
    // Twice: the second run meets its own read-only files and directories.
    for (int pass = 0; pass < 2; ++pass) {
      Result<void> r = extract(std::string("formats-") + format);
      ASSERT_TRUE(r) << r.error().message;
    }
    const fs::path& rt = runtime_;
    std::string java;
    for (int i = 0; i < 100; ++i) java += "#!/bin/sh\necho java\n";
    EXPECT_EQ(read_text(rt / "bin/java"), java);
    EXPECT_EQ(mode_of(rt / "bin/java"), 0755u);
    EXPECT_EQ(mtime_of(rt / "bin/java"), 1500000000);
    EXPECT_EQ(read_text(rt / "readme"), "read only");
    EXPECT_EQ(mode_of(rt / "readme"), 0444u);
    EXPECT_EQ(mtime_of(rt / "zero-time"), 1);
    EXPECT_EQ(read_text(rt / "ro/inside"), "in a read-only directory");
    EXPECT_EQ(mode_of(rt / "ro"), 0755u);  // its owner keeps the right to write
    std::string long_dir =
        "directory-with-a-long-name-00/directory-with-a-long-name-01/"
        "directory-with-a-long-name-02/directory-with-a-long-name-03";
    EXPECT_EQ(read_text(rt / long_dir / "file-with-a-long-name-too.txt"), "long");
    EXPECT_EQ(fs::read_symlink(rt / "bin/j"), "java");
    EXPECT_EQ(read_text(rt / "bin/j"), java);
    EXPECT_EQ(fs::read_symlink(rt / "lib/rel"), "../bin/java");
    EXPECT_EQ(read_text(rt / "lib/rel"), java);
    EXPECT_TRUE(fs::equivalent(rt / "lib/dir", rt / "bin"));
    EXPECT_TRUE(fs::equivalent(rt / "bin/java2", rt / "bin/java"));
    EXPECT_FALSE(fs::is_symlink(rt / "bin/java2"));
    // Types without a meaning here are written as plain files.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(rt / "fifo")));
    EXPECT_EQ(mode_of(rt), 0755u);
    EXPECT_EQ(read_text(rt / "kept.txt"), "kept");
  }
}

TEST_F(ExtractTarGz, PaxTimesKeepWholeSeconds) {
  Result<void> r = extract("pax-times");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(mtime_of(runtime_ / "frac"), 1600000000);
  EXPECT_EQ(read_text(runtime_ / "huge-uid"), "u");
  EXPECT_EQ(mtime_of(runtime_ / "huge-uid"), 12345);
}

// Given a hostile archive, then extraction ends as expected and nothing
// outside the runtime directory was created or changed.
TEST_F(ExtractTarGz, HostileArchivesStayInside) {
  struct Case {
    const char* name;
    const char* error;                 // a part of the message; nullptr: succeeds
    std::vector<std::string> present;  // relative to the runtime directory
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"dotdot", nullptr, {"kept"}, {"escaped-1", "escaped-2", "escaped-3"}},
      {"absolute", nullptr, {"top/abs", "etc-like-name"}, {}},
      {"dot-prefix", nullptr, {"top/x", "y"}, {"x"}},
      {"symlink-absolute",
       "link target is outside the runtime directory when symlinking",
       {},
       {"lib"}},
      {"symlink-climbs",
       "link target is outside the runtime directory when symlinking",
       {},
       {"a/lib"}},
      {"symlink-then-write", "failed to unpack `top/lib/file` into", {"lib"}, {"sub/file"}},
      {"write-then-symlink", "when symlinking", {"f"}, {}},
      {"symlink-chain", nullptr, {"s", "t"}, {}},
      {"hard-link-climbs", "when hard linking top/../../outside/secret to", {}, {"h"}},
      {"hard-link-absolute",
       "link target is outside the runtime directory when hard linking",
       {},
       {"h"}},
      {"hard-link-to-symlink", "the link's source is a symbolic link when hard linking", {}, {"h"}},
      {"hard-link-empty", "hard link listed for top/h but no link name found", {}, {"h"}},
      {"symlink-empty", "symlink destination for top/s is empty", {}, {"s"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const auto before = outside_runtime();
    Result<void> r = extract(c.name);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
    } else {
      ASSERT_TRUE(r) << r.error().message;
    }
    EXPECT_EQ(outside_runtime(), before);
    for (const std::string& p : c.present) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(runtime_ / p))) << p;
    }
    for (const std::string& p : c.absent) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(runtime_ / p))) << p;
    }
    // Every link left in the runtime directory resolves inside it.
    if (fs::exists(runtime_)) {
      const fs::path root = fs::canonical(runtime_);
      for (const auto& e : fs::recursive_directory_iterator(runtime_)) {
        if (!e.is_symlink()) continue;
        std::error_code ec;
        fs::path target = fs::weakly_canonical(e.path(), ec);
        const std::string t = target.string();
        EXPECT_EQ(t.rfind(root.string(), 0), 0u) << e.path() << " -> " << t;
      }
    }
  }
}

TEST_F(ExtractTarGz, PlantedLinksInTheRuntimeDirectoryAreNotFollowed) {
  // Given links left in the runtime directory that point outside, then the
  // archive's entries replace or stop at them and never write through them.
  const fs::path& outside = shared_->outside;
  const auto before = outside_runtime();
  fs::create_directories(runtime_ / "bin");
  fs::create_symlink(outside, runtime_ / "lib");                // a directory on the way
  fs::create_symlink(outside / "secret", runtime_ / "readme");  // the file itself
  fs::create_hard_link(outside / "secret", runtime_ / "bin/java");
  Result<void> r = extract("formats-pax");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, testing::os_error_text(std::errc::file_exists) +
                                   " when creating dir " + (runtime_ / "lib").string());
  EXPECT_EQ(outside_runtime(), before);
  EXPECT_FALSE(fs::is_symlink(runtime_ / "readme"));
  EXPECT_EQ(read_text(runtime_ / "readme"), "read only");
  EXPECT_EQ(read_text(runtime_ / "bin/java").substr(0, 9), "#!/bin/sh");
  EXPECT_EQ(read_text(outside / "secret"), "outside content");
}

TEST_F(ExtractTarGz, SymlinkTargetsAreWrittenNormalised) {
  // t -> "s/x/../.." with s -> "." would climb out of the runtime directory
  // if its text were kept; read without links it stays at the top.
  ASSERT_TRUE(extract("symlink-chain"));
  EXPECT_EQ(fs::read_symlink(runtime_ / "s"), ".");
  EXPECT_EQ(fs::read_symlink(runtime_ / "t"), ".");
  EXPECT_TRUE(fs::equivalent(runtime_ / "t", runtime_));
}

TEST_F(ExtractTarGz, StructuralFailures) {
  struct Case {
    const char* name;
    std::string error;
  };
  const std::string rt = runtime_.string();
  const Case cases[] = {
      {"missing-parent", "failed to unpack `top/a/b` into `" + rt + "/a/b`"},
      {"no-top-entry", "failed to unpack `top/file` into `" + rt + "/file`"},
      {"bad-checksum", "archive header checksum mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<void> r = extract(c.name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    fs::remove_all(runtime_);
  }
}

std::string read_bytes(const fs::path& p) { return read_text(p); }

void write_bytes(const fs::path& p, const std::string& b) { write_text(p, b); }

TEST_F(ExtractTarGz, DamagedGzipStreams) {
  const std::string good = read_bytes(archive("big"));
  auto flip = [&](size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x55);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // nullptr: succeeds; "" any failure
  };
  const Case cases[] = {
      {"trailer crc", flip(good.size() - 8),
       "corrupt gzip stream does not have a matching checksum"},
      {"trailer length", flip(good.size() - 2),
       "corrupt gzip stream does not have a matching checksum"},
      {"magic", flip(0), "invalid gzip header"},
      {"flags", good.substr(0, 3) + "\xe0" + good.substr(4), "invalid gzip header"},
      {"garbage after the member", good + std::string(100000, 'g'), "invalid gzip header"},
      {"zeros after the member", good + std::string(512, '\0'), "invalid gzip header"},
      {"a second member after it", good + good, nullptr},
      {"cut short", good.substr(0, good.size() / 2), ""},
      {"cut before the trailer", good.substr(0, good.size() - 4), ""},
      {"deflate data", flip(good.size() / 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const fs::path file = data_ / "damaged.tar.gz";
    write_bytes(file, c.bytes);
    Result<void> r = extract_tar_gz(file, runtime_, {});
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(fs::file_size(runtime_ / "random"), 300000u);
    } else {
      ASSERT_FALSE(r);
      if (*c.error) {
        EXPECT_EQ(r.error().message, c.error);
      }
    }
  }
}

TEST_F(ExtractTarGz, ProgressCountsFileBytesAfterEachRead) {
  struct Call {
    std::uint64_t processed, total;
  };
  const std::string good = read_bytes(archive("big"));
  struct Case {
    const char* what;
    std::string bytes;
    bool ok;
  };
  const Case cases[] = {
      {"whole", good, true},
      {"another member after it", good + good, true},
      {"garbage after it", good + std::string(200000, 'g'), false},
      {"cut short", good.substr(0, 100000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    const fs::path file = data_ / "a.tar.gz";
    write_bytes(file, c.bytes);
    std::vector<Call> calls;
    Result<void> r = extract_tar_gz(file, runtime_, [&](std::uint64_t p, std::uint64_t t) {
      calls.push_back({p, t});
    });
    EXPECT_EQ(r.ok(), c.ok);
    ASSERT_FALSE(calls.empty());
    std::uint64_t last = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].total, c.bytes.size());
      EXPECT_GE(calls[i].processed, last);
      EXPECT_LE(calls[i].processed - last, 32u * 1024);
      // Only the end of the file gives a read of nothing.
      if (calls[i].processed == last) {
        EXPECT_EQ(i + 1, calls.size());
        EXPECT_EQ(last, c.bytes.size());
      }
      last = calls[i].processed;
    }
    if (c.ok) {
      // Every member is read, up to the end of the file.
      EXPECT_EQ(last, c.bytes.size());
    } else if (c.bytes.size() > good.size()) {
      // The first bytes after the member that begin no other end it.
      EXPECT_GT(last, good.size());
    } else {
      // The truncated file was read to its end, and that end was reported.
      EXPECT_EQ(calls.back().processed, c.bytes.size());
      ASSERT_GE(calls.size(), 2u);
      EXPECT_EQ(calls[calls.size() - 2].processed, c.bytes.size());
    }
  }
}

// Sparse files as GNU tar writes them: the default (old GNU) format and the
// three pax forms. Content must match byte for byte, holes included.
TEST_F(ExtractTarGz, SparseFilesFromGnuTar) {
  const fs::path src = work_ / "src";
  fs::create_directories(src / "top");
  const fs::path sparse = src / "top" / "sparse";
  {
    // 5 MiB with data at a few places and a hole at the end.
    std::string content(5 << 20, '\0');
    for (std::size_t at : {std::size_t{0}, std::size_t{1} << 20, std::size_t{(3 << 20) + 777}}) {
      for (std::size_t i = 0; i < 10000; ++i) content[at + i] = static_cast<char>('a' + i % 26);
    }
    write_bytes(src / "expected", content);
  }
  // Written with holes so that tar finds them.
  ASSERT_TRUE(
      testing::run_ok({"cp", "--sparse=always", (src / "expected").string(), sparse.string()}));
  const std::string expected = read_bytes(src / "expected");
  const std::vector<std::vector<std::string>> variants = {
      {},
      {"--format=pax", "--sparse-version=0.0"},
      {"--format=pax", "--sparse-version=0.1"},
      {"--format=pax", "--sparse-version=1.0"},
  };
  for (const auto& extra : variants) {
    SCOPED_TRACE(extra.empty() ? "gnu" : extra.back());
    fresh();
    const fs::path file = data_ / "sparse.tar.gz";
    std::vector<std::string> args = {"tar", "--sparse", "-czf", file.string(), "-C", src.string()};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back("top");
    ASSERT_TRUE(testing::run_ok(args));
    Result<void> r = extract_tar_gz(file, runtime_, {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(read_bytes(runtime_ / "sparse") == expected);
    EXPECT_FALSE(fs::exists(runtime_ / "GNUSparseFile.0"));
  }
}

TEST_F(ExtractTarGz, AWholeGzipStreamMayLackTheTarEndBlock) {
  // Given a tar stream in a gzip member whose CRC and length check, then its
  // end between two entries ends the archive; an end inside an entry's data,
  // its padding or a header, or after a pax header still fails.
  struct Case {
    const char* name;
    std::string error;  // a failure's exact text; empty: succeeds
  };
  for (const Case& c :
       {Case{"no-end-block", ""}, Case{"cut-in-data", "failed to unpack `top/b` into `{rt}/b`"},
        Case{"cut-in-padding", "unexpected end of tar archive"},
        Case{"cut-in-header", "unexpected end of tar archive"},
        Case{"cut-after-pax", "unexpected end of tar archive"}}) {
    SCOPED_TRACE(c.name);
    fresh();
    Result<void> r = extract(c.name);
    if (!c.error.empty()) {
      std::string expected = c.error;
      if (size_t at = expected.find("{rt}"); at != std::string::npos) {
        expected.replace(at, 4, runtime_.string());
      }
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, expected);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_text(runtime_ / "a"), std::string(1000, 'a'));
    EXPECT_EQ(read_text(runtime_ / "b"), std::string(3000, 'b'));
    EXPECT_EQ(read_text(runtime_ / std::string(150, 'l')), "long");
  }
}

// The tar stream inside a gzip file, as gzip -d gives it.
std::string gunzip(const fs::path& file) {
  testing::ToolResult r = testing::run_tool({.argv = {"gzip", "-dc", file.string()}});
  EXPECT_TRUE(r.ok()) << r.describe();
  return r.out;
}

// One gzip member of data, as gzip writes it.
std::string gzip_member(const fs::path& scratch, const std::string& data) {
  write_bytes(scratch, data);
  testing::ToolResult r = testing::run_tool({.argv = {"gzip", "-cn", scratch.string()}});
  EXPECT_TRUE(r.ok()) << r.describe();
  return r.out;
}

// Where each entry's header starts in a tar stream, and where its end block
// does.
std::vector<size_t> header_offsets(const std::string& tar) {
  std::vector<size_t> at;
  for (size_t pos = 0; pos + 512 <= tar.size();) {
    at.push_back(pos);
    if (tar.compare(pos, 512, std::string(512, '\0')) == 0) break;
    const size_t size = std::stoull(tar.substr(pos + 124, 12), nullptr, 8);
    pos += 512 + (size + 511) / 512 * 512;
  }
  return at;
}

// Given a tar stream cut into several gzip members (what "cat a.gz b.gz" and
// parallel compressors make), every entry is unpacked wherever the cuts fall,
// a cut between two entries included: the end of a member is not the end of
// the archive.
TEST_F(ExtractTarGz, EveryGzipMemberIsUnpacked) {
  const std::string tar = gunzip(archive("big"));
  const std::vector<size_t> headers = header_offsets(tar);  // top/, random, text, end
  ASSERT_EQ(headers.size(), 4u);
  const size_t random_at = headers[1], text_at = headers[2], end_at = headers[3];
  std::vector<size_t> every_4k;
  for (size_t at = 4096; at < tar.size(); at += 4096) every_4k.push_back(at);
  struct Case {
    const char* what;
    std::vector<size_t> cuts;
  };
  const Case cases[] = {
      {"between two entries", {text_at}},
      {"after every entry", {random_at, text_at, end_at}},
      {"inside a file's data", {random_at + 512 + 1000}},
      {"inside a header", {text_at + 100}},
      {"inside the end blocks", {end_at + 100}},
      {"every 4 KiB", every_4k},
      {"empty members first and last", {0, tar.size()}},
  };
  const std::string random = tar.substr(random_at + 512, 300000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    std::string file;
    size_t from = 0;
    std::vector<size_t> ends = c.cuts;
    ends.push_back(tar.size());
    for (size_t to : ends) {
      file += gzip_member(work_ / "part", tar.substr(from, to - from));
      from = to;
    }
    write_bytes(data_ / "members.tar.gz", file);
    Result<void> r = extract_tar_gz(data_ / "members.tar.gz", runtime_, {});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_TRUE(read_bytes(runtime_ / "random") == random);
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "0123456789abcdef";
    EXPECT_TRUE(read_bytes(runtime_ / "text") == text);
  }
}

// Given a tar stream without its end blocks, split between two entries into
// two members, the archive ends only at the end of the last member, and
// bytes after it that are no member are an error.
TEST_F(ExtractTarGz, OnlyTheLastMemberEndsAnArchiveWithoutEndBlocks) {
  const std::string tar = gunzip(archive("no-end-block"));
  const std::vector<size_t> headers = header_offsets(tar);
  ASSERT_GE(headers.size(), 3u);
  const std::string members = gzip_member(work_ / "part", tar.substr(0, headers[2])) +
                              gzip_member(work_ / "part", tar.substr(headers[2]));
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;  // empty: succeeds
  };
  const Case cases[] = {
      {"two members", members, ""},
      {"then garbage", members + "garbage", "invalid gzip header"},
      {"then a member cut short",
       members + gzip_member(work_ / "part", std::string(5000, 'x')).substr(0, 30),
       "unexpected end of gzip stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    write_bytes(data_ / "members.tar.gz", c.bytes);
    Result<void> r = extract_tar_gz(data_ / "members.tar.gz", runtime_, {});
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(read_text(runtime_ / "a"), std::string(1000, 'a'));
    EXPECT_EQ(read_text(runtime_ / "b"), std::string(3000, 'b'));
    EXPECT_EQ(read_text(runtime_ / std::string(150, 'l')), "long");
  }
}

const char* const kTool = TERVOLD_TAR_GZ_EXTRACT_TOOL;

TEST_F(ExtractTarGz, ReadOnlyFoldersStayWritableForTheirUser) {
  // Given an archive whose top folder and a subfolder are read-only (0555),
  // unpacked by a user without root's rights (root's hide the fault), then
  // the run's next steps can still create lib/server and the completion
  // marker in the runtime directory, and unpacking again over it works, also
  // over folders that an earlier version left read-only.
  std::vector<std::string> as_user;
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::chown(data_.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // Only searchable on the way down, as the user's home would be to others.
    fs::permissions(shared_->tmp.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(work_, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(shared_->archives, fs::perms::owner_all | fs::perms::others_exec);
    fs::permissions(archive("read-only-top"), fs::perms::owner_read | fs::perms::others_read);
    as_user = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--"};
  }
  auto unpack_and_finish = [&] {
    std::vector<std::string> args = as_user;
    args.insert(args.end(),
                {kTool, "--finish", archive("read-only-top").string(), runtime_.string()});
    const testing::ToolResult ran = testing::run_tool({.argv = args});
    EXPECT_EQ(ran.exit_status, 0) << ran.describe();
    EXPECT_EQ(mode_of(runtime_), 0755u);
    EXPECT_EQ(mode_of(runtime_ / "sub"), 0755u);
    EXPECT_EQ(mode_of(runtime_ / "sub/f"), 0444u);
    EXPECT_EQ(read_text(runtime_ / "sub/f"), "in a read-only folder");
    EXPECT_TRUE(fs::is_directory(runtime_ / "lib/server"));
    EXPECT_TRUE(fs::is_regular_file(runtime_ / config::kCompletionMarker));
  };
  {
    SCOPED_TRACE("first");
    unpack_and_finish();
  }
  if (::geteuid() == 0) {
    struct stat st;
    ASSERT_EQ(::stat(runtime_.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getpwnam("nobody")->pw_uid);
  }
  {
    SCOPED_TRACE("again");
    unpack_and_finish();
  }
  {
    SCOPED_TRACE("over folders left read-only");
    fs::permissions(runtime_ / "sub", static_cast<fs::perms>(0555));
    fs::permissions(runtime_, static_cast<fs::perms>(0555));
    unpack_and_finish();
  }
}

// Calls per system call, from the summary that strace -c writes.
std::map<std::string, long> syscall_counts(const fs::path& summary) {
  std::map<std::string, long> out;
  std::ifstream in(summary);
  for (std::string line; std::getline(in, line);) {
    std::istringstream split(line);
    std::vector<std::string> w;
    for (std::string word; split >> word;) w.push_back(word);
    // "% time  seconds  usecs/call  calls  [errors]  syscall"
    if (w.size() < 5 || w[3].find_first_not_of("0123456789") != std::string::npos) continue;
    out[w.back()] = std::stol(w[3]);
  }
  return out;
}

TEST_F(ExtractTarGz, DeepFolderChainsOpenEachFolderOnce) {
  // Given 1,000 folders each inside the one before, then unpacking opens
  // about one folder per entry instead of walking the chain from the top for
  // each, and holds only a few open at a time. Counted with strace: the number
  // of calls shows a walk per entry without timing anything.
  const fs::path summary = work_ / "strace.txt";
  // LeakSanitizer cannot run under a tracer; the other tests check for leaks.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_options = (asan ? std::string(asan) + ":" : "") + "detect_leaks=0";
  const testing::ToolResult ran =
      testing::run_tool({.argv = {"strace", "-f", "-c", "-o", summary.string(), "-e",
                                  "trace=open,openat,mkdir,mkdirat", "prlimit", "--nofile=128:128",
                                  kTool, archive("deep-chain").string(), runtime_.string()},
                         .env = {{"ASAN_OPTIONS", asan_options}}});
  ASSERT_TRUE(ran.ok()) << ran.describe();
  const std::map<std::string, long> calls = syscall_counts(summary);
  ASSERT_TRUE(calls.count("openat")) << read_text(summary);
  // Walks from the top for each entry come to a million.
  EXPECT_LT(calls.at("openat"), static_cast<long>(2 * kDeepChain)) << read_text(summary);
  fs::path bottom = runtime_;
  for (size_t i = 0; i < kDeepChain; ++i) bottom /= "d";
  EXPECT_EQ(read_text(bottom / "bottom"), "bottom");
  EXPECT_EQ(read_text(runtime_ / "after"), "after");
}

TEST_F(ExtractTarGz, WithoutASecondThreadTheSameComesOut) {
  // Given a process that may not start a thread (a limit of one task for its
  // user), then the writing is done in line and each archive unpacks exactly
  // as it does with the writer's thread: the same tree, or the same failure.
  if (::geteuid() != 0) GTEST_SKIP() << "runs the tool as another user, which needs root";
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  fs::permissions(shared_->tmp.path(), fs::perms::others_exec, fs::perm_options::add);
  const std::vector<std::string> limited = {
      "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
      "--",      "prlimit",        "--nproc=1:1"};
  {
    // The limit is real: not even a child process can be made under it.
    std::vector<std::string> args = limited;
    args.insert(args.end(), {"sh", "-c", "/bin/true & wait $!"});
    ASSERT_NE(testing::run_tool({.argv = args}).exit_status, 0) << "the task limit did not hold";
  }
  // Times the archive did not set are those of the run itself: a symbolic
  // link's own, or a file whose data broke off before its time was set.
  const auto started = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 5;
  auto without_run_times = [started](std::map<std::string, std::string> tree) {
    for (auto& [path, what] : tree) {
      std::istringstream split(what);
      std::vector<std::string> w;
      for (std::string word; split >> word;) w.push_back(word);
      if (w.size() < 3 || std::stoll(w[2]) < started) continue;
      w[2] = "(now)";
      what.clear();
      for (const std::string& word : w) what += word + " ";
    }
    return tree;
  };
  for (const char* name :
       {"big", "formats-pax", "formats-gnu", "symlink-chain", "write-then-symlink",
        "hard-link-climbs", "missing-parent", "cut-in-data", "cut-after-pax"}) {
    SCOPED_TRACE(name);
    fresh();
    Result<void> threaded = extract(name);
    const auto threaded_tree = without_run_times(snapshot(data_, {}));

    const fs::path inline_data = work_ / "inline";
    fs::create_directories(inline_data);
    ASSERT_EQ(::chown(inline_data.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    std::vector<std::string> args = limited;
    args.insert(args.end(), {kTool, archive(name).string(), (inline_data / "JRE-25").string()});
    // LeakSanitizer, in a sanitizer build, needs a thread of its own at exit,
    // which the limit denies; the leak check is the threaded run's business.
    const testing::ToolResult run = testing::run_tool(
        {.argv = args, .env = {{"ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1"}}});
    EXPECT_EQ(run.exit_status, threaded ? 0 : 1) << run.describe();
    if (!threaded) {
      std::string message = run.err;
      if (!message.empty() && message.back() == '\n') message.pop_back();
      // The same text but for where the runtime directory is.
      std::string expected = threaded.error().message;
      for (size_t at; (at = expected.find(data_.string())) != std::string::npos;) {
        expected.replace(at, data_.string().size(), inline_data.string());
      }
      EXPECT_EQ(message, expected);
    }
    EXPECT_EQ(without_run_times(snapshot(inline_data, {})), threaded_tree);
  }
}

}  // namespace
}  // namespace tervold
