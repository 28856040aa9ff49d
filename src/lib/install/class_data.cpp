#include "lib/install/class_data.h"

#include <chrono>
#include <string>

#include "base/utf8.h"
#include "config/runtime_target.h"
#include "download/java_path.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace tervold {

void create_class_data_archive(const std::filesystem::path& runtime_dir,
                               std::chrono::milliseconds time_limit) {
  const auto java = runtime_dir / utf8::to_path(config::runtime_target().class_data_program);
  const auto [first, second] = class_data_targets(runtime_dir);
  if (platform::entry_exists(first)) return;

  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  auto time_left = [&deadline] {
    return std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                        std::chrono::steady_clock::now());
  };

  // A directory that cannot be made shows up as a dump that made nothing.
  (void)platform::create_dirs(first.parent_path());
  if (run_class_data_dump(java, first, time_left()) && platform::entry_exists(first)) return;
  // No time left means the first dump hung; the same Java would hang again
  // with the other target, and the user has waited long enough.
  if (time_left() <= std::chrono::milliseconds::zero()) return;

  (void)platform::create_dirs(second.parent_path());
  (void)run_class_data_dump(java, second, time_left());
}

std::array<std::filesystem::path, 2> class_data_targets(const std::filesystem::path& runtime_dir) {
  return {runtime_dir / "lib" / "server" / "classes.jsa",
          runtime_dir / "bin" / "server" / "classes.jsa"};
}

bool run_class_data_dump(const std::filesystem::path& java, const std::filesystem::path& target,
                         std::chrono::milliseconds time_limit) {
  // A path Java would misread makes a dump that goes wrong in its own way;
  // the installation has made sure there is a spelling it reads.
  auto program = download::java_path(java);
  auto archive = download::java_path(target);
  if (!program || !archive) return false;
  return platform::run_and_wait(
             *program, {"-Xshare:dump", "-XX:SharedArchiveFile=" + utf8::from_path(*archive)},
             time_limit)
      .ok();
}

}  // namespace tervold
