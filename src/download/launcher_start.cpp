#include "download/launcher_start.h"

#include "base/utf8.h"
#include "config/layout.h"
#include "config/runtime_target.h"
#include "download/java_path.h"
#include "download/launcher_jar.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace tervold::download {

Result<void> run_launcher(const std::filesystem::path& runtime_dir, const config::Env& env) {
  const auto java = runtime_dir / utf8::to_path(config::runtime_target().launcher_program);
  auto data_dir = env.data_dir();
  if (!data_dir) return data_dir.error();
  if (auto created = platform::create_dirs(*data_dir); !created) return created.error();
  const auto jar = *data_dir / utf8::to_path(config::kLauncherJar);
  if (auto updated = update_launcher_jar(*data_dir, env); !updated) return updated.error();
  // Spelled so that Java reads them whatever the user's name and however
  // deep the folder; the program stays as written where it can.
  auto program = java_path(java);
  if (!program) return program.error();
  auto jar_argument = java_path(jar);
  if (!jar_argument) return jar_argument.error();
  return platform::spawn_detached(
      *program, {"-Dlauncher.noJavaCheck=true", "-jar", utf8::from_path(*jar_argument)});
}

}  // namespace tervold::download
