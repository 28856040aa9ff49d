#include "download/launcher_jar.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "config/layout.h"
#include "download/jar_check.h"
#include "http/client.h"
#include "http/status.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/system_proxy.h"
#include "platform/temp_file.h"

namespace tervold::download {
namespace {

constexpr std::string_view kLauncherPath = "/Tervold.jar";

// Far above any tag a server sends; whatever sits at the tag's path can cost
// neither a wait nor memory.
constexpr std::size_t kMaxEtagFileSize = 64 * 1024;

// Real tags are a few dozen bytes. A longer one is not kept: sent back, it
// could make the host refuse the request for its size, and a refusal with a
// JAR on disk would start that JAR for good.
constexpr std::size_t kMaxEtagSize = 1024;

// Only tags that can travel back unchanged as a header value are kept.
bool usable_etag(std::string_view tag) {
  if (tag.size() > kMaxEtagSize) return false;
  for (unsigned char c : tag) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// The tag stored at path, trimmed, when it can be sent back.
std::optional<std::string> stored_etag(const std::filesystem::path& path) {
  auto tag = platform::read_file(path, kMaxEtagFileSize);
  if (!tag || !utf8::valid(*tag)) return std::nullopt;
  return std::string(utf8::trim_white_space(*tag));
}

// Streams the rest of the body into file. Each read is bounded by the
// client's timeout, and the whole body by deadline.
Result<void> receive_body(http::Response& response, platform::TempFile& file,
                          std::chrono::steady_clock::time_point deadline) {
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto n = response.read(buffer, deadline);
    if (!n) return n.error();
    if (*n == 0) break;
    if (auto w = file.write(std::span(buffer.data(), *n)); !w) return w.error();
  }
  return file.close();
}

// The data directory's launcher files: a JAR and the tag that describes it,
// once for Launcher.jar and once for a new JAR still waiting to take its
// place.
struct JarAndTag {
  std::filesystem::path jar;
  std::filesystem::path tag;
};

enum class Placed { kInPlace, kHeld };

// Puts the file at from in place of pair.jar with tag (none: no usable tag)
// as pair.tag. A tag file never describes another JAR than the one beside it:
// the old tag goes before the JAR is replaced, and the new one is stored
// after, so that whatever fails on the way leaves at worst no tag, which
// costs one whole download. kHeld when the JAR (or its tag) is held open by
// a process that lets nobody replace it (a running launcher): nothing has
// changed then but, perhaps, a tag less. Any other failure is an error.
Result<Placed> place(const std::filesystem::path& from, const JarAndTag& pair,
                     const std::optional<std::string>& tag) {
  if (platform::file_in_use(pair.jar)) return Placed::kHeld;
  if (auto removed = platform::remove_file(pair.tag); !removed) {
    if (platform::file_in_use(pair.tag)) return Placed::kHeld;
    return removed.error();
  }
  if (auto replaced = platform::replace_file(from, pair.jar); !replaced) {
    // Taken by a launcher that started in between.
    if (platform::file_in_use(pair.jar)) return Placed::kHeld;
    return replaced.error();
  }
  // Without the tag the JAR is fetched whole once more: not worth a
  // failure.
  if (tag) (void)platform::replace_with_contents(pair.tag, *tag);
  return Placed::kInPlace;
}

// A JAR that a running launcher kept from its place last time goes there now
// when it can. Failures leave everything for the next time.
void place_waiting_jar(const JarAndTag& current, const JarAndTag& waiting) {
  if (!platform::entry_exists(waiting.jar)) return;
  (void)place(waiting.jar, current, stored_etag(waiting.tag));
  if (!platform::entry_exists(waiting.jar)) (void)platform::remove_file(waiting.tag);
}

}  // namespace

Result<void> update_launcher_jar(const std::filesystem::path& data_dir, const config::Env& env) {
  const auto in_data_dir = [&data_dir](std::string_view name) {
    return data_dir / utf8::to_path(name);
  };
  const JarAndTag current{in_data_dir(config::kLauncherJar), in_data_dir(config::kLauncherEtag)};
  const JarAndTag waiting{in_data_dir(config::kLauncherJarPending),
                          in_data_dir(config::kLauncherEtagPending)};
  const std::string url = env.launcher_url + std::string(kLauncherPath);

  // The system's proxy for the host is looked up before the lock is taken
  // (a proxy script may take seconds to fetch), and kept for the request.
  (void)platform::system_proxies_for(url);

  // Two starts at once (two fast launches, or one beside a Bootstrap run)
  // take turns, so that the second revalidates what the first stored instead
  // of downloading it again. The wait is bounded: a holder that keeps the
  // lock longer than a real update takes has hung or is not ours, and must
  // not keep the launcher from starting. Where the lock cannot be had at all
  // (ENOLCK on some network homes) we go on without it too: each process
  // writes a temporary file of its own, so two updates at once still each
  // put a whole JAR in place.
  auto lock =
      platform::FileLock::acquire(in_data_dir(config::kLauncherLock), env.launcher_lock_wait);
  for (std::string_view stem :
       {config::kLauncherJarTempStem, config::kLauncherEtag, config::kLauncherEtagPending}) {
    platform::remove_stale_temp_files(data_dir, stem);
  }
  place_waiting_jar(current, waiting);

  http::Headers headers;
  // Without a JAR on disk a 304 would leave nothing to start, so a tag is
  // only offered for a JAR that is there. The newest JAR we hold is the one
  // waiting for its place, when there is one: the host need not send it
  // again.
  const JarAndTag& newest = platform::entry_exists(waiting.jar) ? waiting : current;
  if (platform::path_exists(newest.jar)) {
    if (auto tag = stored_etag(newest.tag)) headers.emplace_back("If-None-Match", *tag);
  }

  auto response = http::get(url, headers, http::Options{.timeout = env.http_timeout});
  if (!response) return response.error();

  const int status = response->status();
  if (status == 304) return {};
  if (status >= 200 && status <= 299) {
    // A slow link must still get a JAR of any size through: only a read that
    // stalls fails, and the whole body has a bound far above what a real one
    // needs.
    const auto deadline = std::chrono::steady_clock::now() + env.launcher_download_timeout;
    auto temp = platform::TempFile::create(data_dir, config::kLauncherJarTempStem);
    if (!temp) return temp.error();
    if (auto received = receive_body(*response, *temp, deadline); !received) {
      return received.error();
    }
    if (auto checked = check_launcher_jar(temp->path()); !checked) return checked.error();
    std::optional<std::string> tag = response->header("ETag");
    if (tag && !usable_etag(*tag)) tag.reset();
    // Only a tag that describes the JAR beside it is kept: stored for a body
    // that then failed, it would have the JAR revalidated as current and
    // never fetched again.
    auto placed = place(temp->path(), current, tag);
    if (!placed) return placed.error();
    if (*placed == Placed::kInPlace) {
      temp->release();
      // An older JAR that waited for its place is outdated now.
      (void)platform::remove_file(waiting.tag);
      (void)platform::remove_file(waiting.jar);
      return {};
    }
    // A running launcher holds Launcher.jar, which Windows then replaces
    // whatever the rename: the launcher starts on the JAR it has, and the
    // new one waits beside it for the next start that can put it in place.
    auto kept = place(temp->path(), waiting, tag);
    if (kept && *kept == Placed::kInPlace) temp->release();
    return {};
  }
  // A failing status still lets an earlier JAR start: the user gets their
  // launcher while the host is down.
  if (platform::path_exists(current.jar)) return {};
  return Error{"Failed to download launcher: HTTP " + std::to_string(status) + " " +
               std::string(http::reason_phrase(status))};
}

}  // namespace tervold::download
