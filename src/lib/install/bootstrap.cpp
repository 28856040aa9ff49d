#include "lib/install/bootstrap.h"

#include <cstdint>

#include "base/utf8.h"
#include "config/layout.h"
#include "config/settings.h"
#include "download/launcher_start.h"
#include "download/runtime_download.h"
#include "lib/install/class_data.h"
#include "lib/install/extract.h"
#include "lib/install/release.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/fs.h"

namespace tervold {
namespace {

// The run up to the launcher's start; returns the first failure.
Result<void> install_and_launch(const EventSink& sink, const config::Env& env) {
  auto latest = fetch_latest_release(env);
  // The lookup's failure is deliberately dropped: a fixed known build is as
  // good a runtime, and the user has nothing to act on.
  JavaRelease release = latest ? std::move(*latest) : fallback_release(env);

  auto data_dir = env.data_dir();
  if (!data_dir) return data_dir.error();
  const auto runtime_dir = config::runtime_dir(*data_dir, release.feature_version);
  const auto archive = *data_dir / utf8::to_path(release.filename);
  const auto marker = runtime_dir / utf8::to_path(config::kCompletionMarker);
  if (auto created = platform::create_dirs(*data_dir); !created) return created.error();

  // Two runs writing the same archive, settings and runtime directory would
  // corrupt each other, in this process or another. A file system that
  // cannot lock at all (ENOLCK on some network homes) must not fail every
  // run, so then the run goes on without the lock.
  auto lock = platform::FileLock::try_acquire(*data_dir / utf8::to_path(config::kBootstrapLock));
  if (lock && !lock->acquired()) {
    return Error{"Another installation of the Java runtime is already running"};
  }

  config::Config settings{release.version, release.feature_version, platform::utc_now()};
  if (auto saved = config::save_config(settings, env); !saved) return saved.error();

  const auto download_progress = [&sink](std::uint64_t done, std::uint64_t total) {
    emit_download_progress(sink, DownloadProgress{done, total});
  };
  // A release that names its archive's checksum has it checked before
  // anything of it is unpacked; a mismatch ends the run here, with no
  // marker touched, so the next start downloads again.
  if (auto downloaded = download::download_runtime_archive(
          release.download_url, archive, release.size, release.sha1, download_progress, env);
      !downloaded) {
    return downloaded.error();
  }

  // Removing the marker before unpacking keeps a runtime that a failed
  // refresh left half-overwritten from counting as installed at the next
  // start.
  if (auto removed = platform::remove_file(marker); !removed) return removed.error();
  const auto extract_progress = [&sink](std::uint64_t done, std::uint64_t total) {
    emit_extract_progress(sink, ExtractProgress{done, total});
  };
  if (auto extracted =
          extract_runtime_archive(archive, runtime_dir, release.package_type, extract_progress);
      !extracted) {
    return extracted.error();
  }

  create_class_data_archive(runtime_dir);

  // Made afresh: nothing at its path, a link least of all, is written through.
  if (auto marked = platform::replace_with_empty_file(marker); !marked) {
    return marked.error();
  }
  emit_running(sink);
  return download::run_launcher(runtime_dir, env);
}

}  // namespace

void run_bootstrap(const EventSink& sink, const config::Env& env) {
  auto result = install_and_launch(sink, env);
  if (!result) {
    emit_error(sink, result.error().message);
    return;
  }
  emit_done(sink);
}

}  // namespace tervold
