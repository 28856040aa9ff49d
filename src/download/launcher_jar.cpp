#include "download/launcher_jar.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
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

}  // namespace

Result<void> update_launcher_jar(const std::filesystem::path& data_dir, const config::Env& env) {
  const auto jar = data_dir / utf8::to_path(config::kLauncherJar);
  const auto etag_file = data_dir / utf8::to_path(config::kLauncherEtag);

  // Two starts at once (two fast launches, or one beside a Bootstrap run)
  // take turns, so that the second revalidates what the first stored instead
  // of downloading it again. The holder's wait is bounded by the HTTP
  // timeouts. A file system that cannot lock at all (ENOLCK on some network
  // homes) must not keep the launcher from starting, so then we go on
  // without it: each process writes a temporary file of its own, so two
  // updates at once still each put a whole JAR in place.
  auto lock = platform::FileLock::acquire(data_dir / utf8::to_path(config::kLauncherLock));
  platform::remove_stale_temp_files(data_dir, config::kLauncherJarTempStem);

  http::Headers headers;
  // Without a JAR on disk a 304 would leave nothing to start, so the tag is
  // only offered when there is a JAR it describes.
  if (platform::path_exists(jar)) {
    auto tag = platform::read_file(etag_file, kMaxEtagFileSize);
    if (tag && utf8::valid(*tag)) {
      headers.emplace_back("If-None-Match", std::string(utf8::trim_white_space(*tag)));
    }
  }

  auto response = http::get(env.launcher_url + std::string(kLauncherPath), headers,
                            http::Options{.timeout = env.http_timeout});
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
    if (auto replaced = temp->commit(jar); !replaced) return replaced.error();
    // Only a tag that describes the JAR now in place is kept: stored any
    // earlier, a body that then failed would be revalidated as current and
    // never fetched again.
    auto tag = response->header("ETag");
    if (tag && usable_etag(*tag)) (void)platform::write_file(etag_file, *tag);
    return {};
  }
  // A failing status still lets an earlier JAR start: the user gets their
  // launcher while the host is down.
  if (platform::path_exists(jar)) return {};
  return Error{"Failed to download launcher: HTTP " + std::to_string(status) + " " +
               std::string(http::reason_phrase(status))};
}

}  // namespace tervold::download
