// Unpacks arbitrary input as a runtime tar.gz archive and checks that nothing
// appeared or changed outside the runtime directory and that no link left in
// it resolves to a place outside. Input that does not start with the gzip
// magic is taken as a tar stream and compressed first, so that the fuzzer
// reaches the tar reader and the writer without having to find valid deflate
// data: into 1 to 4 gzip members of about equal size, as many as the last
// byte says (a tar stream ends in zero padding, where a change is harmless),
// so that member boundaries fall anywhere in the tar stream.

#include <stdlib.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_workspace.h"
#include "lib/install/extract.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> gzip(const std::uint8_t* data, size_t size) {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) abort();
  std::vector<std::uint8_t> out(deflateBound(&z, size) + 64);
  z.next_in = const_cast<std::uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const fs::path work = tervold::fuzzing::scratch_dir("tar-gz-fuzz") / "w";
  tervold::fuzzing::remove_tree(work);
  const fs::path data_dir = work / "data";
  const fs::path runtime = data_dir / "JRE-25";
  const fs::path outside = work / "outside";
  fs::create_directories(data_dir);
  fs::create_directories(outside);
  { std::ofstream(outside / "secret") << "outside"; }

  std::vector<std::uint8_t> archive;
  if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
    archive.assign(data, data + size);
  } else {
    const size_t members = size == 0 ? 1 : 1 + data[size - 1] % 4;
    for (size_t m = 0; m < members; ++m) {
      const size_t from = size * m / members, to = size * (m + 1) / members;
      std::vector<std::uint8_t> member = gzip(data + from, to - from);
      archive.insert(archive.end(), member.begin(), member.end());
    }
  }
  const fs::path file = data_dir / "runtime.tar.gz";
  {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()),
              static_cast<std::streamsize>(archive.size()));
  }

  (void)tervold::extract_tar_gz(file, runtime, {});

  // Outside the runtime directory: exactly what was there before.
  std::vector<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(work); it != fs::end(it); ++it) {
    if (it->path() == runtime) {
      it.disable_recursion_pending();
      continue;
    }
    seen.push_back(fs::relative(it->path(), work).string());
  }
  std::sort(seen.begin(), seen.end());
  const std::vector<std::string> expected = {"data", "data/runtime.tar.gz", "outside",
                                             "outside/secret"};
  if (seen != expected) {
    for (const auto& s : seen) fprintf(stderr, "found %s\n", s.c_str());
    abort();
  }
  struct stat st;
  if (lstat((outside / "secret").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_size != 7) {
    abort();
  }

  // Every link inside resolves inside, whatever links it passes through.
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(runtime))) {
    const std::string root = fs::canonical(runtime).string() + "/";
    for (auto it = fs::recursive_directory_iterator(runtime, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      if (!it->is_symlink()) continue;
      std::error_code rec;
      fs::path target = fs::weakly_canonical(it->path(), rec);
      if (rec) continue;  // a loop of links leads nowhere
      const std::string t = target.string() + "/";
      if (t.rfind(root, 0) != 0) {
        fprintf(stderr, "%s -> %s\n", it->path().c_str(), target.c_str());
        abort();
      }
    }
  }
  return 0;
}
