#include "lib/class_data.h"

#include <string>
#include <system_error>

#include "platform/fs.h"
#include "platform/process.h"

namespace tervold {
namespace {

// Anything at all, including a link that leads nowhere: the dump is skipped
// for whatever an earlier installation left there.
bool anything_at(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

}  // namespace

void create_class_data_archive(const std::filesystem::path& runtime_dir) {
  const auto java = runtime_dir / "bin" / "java";
  const auto first = runtime_dir / "lib" / "server" / "classes.jsa";
  if (anything_at(first)) return;

  // A directory that cannot be made shows up as a dump that made nothing.
  (void)platform::create_dirs(first.parent_path());
  if (run_class_data_dump(java, first) && anything_at(first)) return;

  const auto second = runtime_dir / "bin" / "server" / "classes.jsa";
  (void)platform::create_dirs(second.parent_path());
  (void)run_class_data_dump(java, second);
}

bool run_class_data_dump(const std::filesystem::path& java, const std::filesystem::path& target) {
  return platform::run_and_wait(java, {"-Xshare:dump", "-XX:SharedArchiveFile=" + target.string()})
      .ok();
}

}  // namespace tervold
