#include "download/runtime_download.h"

#include <array>
#include <chrono>
#include <optional>
#include <span>

#include "config/layout.h"
#include "http/client.h"
#include "http/status.h"
#include "platform/file_writer.h"

namespace tervold::download {
namespace {

using Clock = std::chrono::steady_clock;

// The page smooths its speed over these reports; more often would only cost
// the main loop.
constexpr auto kProgressInterval = std::chrono::milliseconds(301);

// The body's length as the server announces it, when the bytes we write will
// be exactly that many: plain decimal digits and no content coding. 0 when
// it cannot be trusted.
std::uint64_t announced_length(const http::Response& response) {
  auto coding = response.header("Content-Encoding");
  if (coding && *coding != "identity") return 0;
  auto length = response.header("Content-Length");
  if (!length || length->empty() || length->size() > 19) return 0;
  std::uint64_t value = 0;
  for (char c : *length) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

}  // namespace

Result<void> download_runtime_archive(const std::string& url, const std::filesystem::path& archive,
                                      std::optional<std::uint64_t> size, const Progress& progress,
                                      const config::Env& env) {
  auto response = http::get(url, {}, http::Options{.timeout = env.http_timeout});
  if (!response) return response.error();
  if (auto failure = http::status_error(response->status(), url)) return *failure;
  // A release that names no size (the fixed fallback, whose archive for this
  // platform has no size we know in advance) is measured by the server's
  // announcement, so the page can still show how far the download is.
  const std::uint64_t total = size ? *size : announced_length(*response);

  // Only now, with an answer worth keeping, is an older archive truncated.
  // The name came from outside: whatever it turns out to open, it must not
  // be one of our own files (a short 8.3 name on Windows, a hard link).
  auto file = platform::FileWriter::create(archive, config::own_files(archive.parent_path()));
  if (!file) return file.error();

  std::array<char, 8192> buffer{};
  std::uint64_t downloaded = 0;
  std::optional<Clock::time_point> last_sent;  // none yet: the first chunk is reported
  for (;;) {
    auto n = response->read(buffer);
    if (!n) return n.error();
    if (*n == 0) break;
    if (auto written = file->write(std::span(buffer.data(), *n)); !written) return written;
    downloaded += *n;
    if (progress && (!last_sent || Clock::now() - *last_sent >= kProgressInterval)) {
      progress(downloaded, total);
      // Taken after the report, so that however long handing it on took,
      // whoever receives the events never sees two closer than the interval.
      last_sent = Clock::now();
    }
  }

  return file->close();
}

}  // namespace tervold::download
