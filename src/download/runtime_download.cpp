#include "download/runtime_download.h"

#include <array>
#include <cctype>
#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <thread>

#include "base/utf8.h"
#include "config/layout.h"
#include "http/client.h"
#include "http/range.h"
#include "http/status.h"
#include "platform/file_writer.h"
#include "platform/sha1.h"

namespace tervold::download {
namespace {

using Clock = std::chrono::steady_clock;

// The page smooths its speed over these reports; more often would only cost
// the main loop.
constexpr auto kProgressInterval = std::chrono::milliseconds(301);

Error with_url(std::string text, const std::string& url) {
  return Error{std::move(text) + " for url (" + url + ")"};
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The whole body's length as the server announces it, when the bytes we
// write will be exactly that many: a plain Content-Length and no content
// coding.
std::optional<std::uint64_t> announced_length(const http::Response& response) {
  auto coding = response.header("Content-Encoding");
  if (coding && *coding != "identity") return std::nullopt;
  auto length = response.header("Content-Length");
  if (!length) return std::nullopt;
  return http::parse_content_length(*length);
}

// What an If-Range for the rest of this answer can carry: its strong ETag,
// or its Last-Modified when it has no tag at all (a weak tag rules the date
// out too). Empty when the server refused ranges or gave nothing to check
// the rest against, so that a later attempt asks for the whole body rather
// than splicing on bytes of what may be another file.
std::string resume_validator(const http::Response& response) {
  if (auto ranges = response.header("Accept-Ranges");
      ranges && same_ignoring_case(*ranges, "none")) {
    return {};
  }
  if (auto tag = response.header("ETag")) return http::strong_etag(*tag) ? *tag : std::string();
  auto date = response.header("Last-Modified");
  if (!date || date->empty()) return {};
  for (char c : *date) {
    if (c < 0x20 || c > 0x7e) return {};
  }
  return *date;
}

// How one attempt ended.
struct Attempt {
  enum class End {
    kComplete,  // the whole archive is on disk
    kBroken,    // the transfer broke off: another attempt may mend it
    kFailed,    // a definite failure: no attempt would do better
  };
  End end;
  Error error;
};

// The download across its attempts: the file, how much of which answer it
// holds, and the progress reports.
class ArchiveDownload {
 public:
  ArchiveDownload(const std::string& url, const std::filesystem::path& archive,
                  std::optional<std::uint64_t> size, bool hashed, const Progress& progress,
                  std::chrono::milliseconds timeout)
      : url_(url),
        archive_(archive),
        size_(size),
        hashed_(hashed),
        progress_(progress),
        timeout_(timeout) {}

  // One request and as much of its body as comes.
  Attempt attempt(bool first) {
    const bool resuming = !first && written_ > 0 && !validator_.empty();
    http::Headers headers;
    if (resuming) {
      headers.emplace_back("Range", "bytes=" + std::to_string(written_) + "-");
      headers.emplace_back("If-Range", validator_);
    }
    auto response = http::get(url_, headers, http::Options{.timeout = timeout_});
    if (!response) return first ? failed(response.error()) : broken(response.error());
    const int status = response->status();
    if (auto failure = http::status_error(status, url_)) {
      // A 5xx to a later attempt is the server's passing trouble in the
      // middle of a transfer it was serving; a 4xx is its answer.
      return !first && status >= 500 ? broken(*failure) : failed(*failure);
    }

    if (resuming && status == 206) {
      if (!continues_the_part(*response)) return broken(unexpected(*response));
    } else if (resuming && (status != 200 || response->header("Content-Range"))) {
      // A 200 that names a range holds a part, whatever its status says.
      return broken(unexpected(*response));
    } else if (auto begun = begin_anew(*response); !begun) {
      return failed(begun.error());
    }
    return receive(*response, first);
  }

  Result<void> close() { return file_->close(); }

  // The SHA-1 of the bytes on disk; only for a download made with hashed.
  Result<platform::Sha1Digest> digest() { return hash_->finish(); }

 private:
  Error unexpected(const http::Response& response) const {
    return with_url("unexpected answer to a resumed download (" +
                        std::to_string(response.status()) + " " + response.reason() + ")",
                    url_);
  }

  // Whether a 206 holds exactly the rest asked for, of the same whole.
  bool continues_the_part(const http::Response& response) {
    auto field = response.header("Content-Range");
    auto range = field ? http::parse_content_range(*field) : std::nullopt;
    if (!range || range->first != written_ || range->last + 1 != range->complete) return false;
    if (length_ && range->complete != *length_) return false;
    if (auto length = response.header("Content-Length")) {
      if (http::parse_content_length(*length) != range->complete - range->first) return false;
    }
    length_ = range->complete;
    if (!size_ && total_ == 0) total_ = range->complete;
    return true;
  }

  // The answer is the whole body: the file starts over, and what the answer
  // says about itself is what later attempts go by.
  Result<void> begin_anew(const http::Response& response) {
    if (!file_) {
      // Only now, with an answer worth keeping, is an older archive truncated.
      // The name came from outside: whatever it turns out to open, it must
      // not be one of our own files (a short 8.3 name on Windows, a hard
      // link).
      auto created =
          platform::FileWriter::create(archive_, config::own_files(archive_.parent_path()));
      if (!created) return created.error();
      file_.emplace(std::move(*created));
    } else if (auto emptied = file_->truncate(); !emptied) {
      return emptied;
    }
    written_ = 0;
    if (hashed_) {
      auto hash = platform::Sha1::create();
      if (!hash) return hash.error();
      hash_.emplace(std::move(*hash));
    }
    length_ = announced_length(response);
    validator_ = resume_validator(response);
    // A release that names no size (the fixed fallback, whose archive for
    // this platform has no size we know in advance) is measured by the
    // server's announcement, so the page can still show how far it is.
    total_ = size_ ? *size_ : length_.value_or(0);
    return {};
  }

  Attempt receive(http::Response& response, bool first) {
    for (;;) {
      auto n = response.read(buffer_);
      if (!n) return first && written_ == 0 ? failed(n.error()) : broken(n.error());
      if (*n == 0) break;
      // Past the announced length the bytes belong to no archive: what fits
      // is kept, and the answer is not one to build on.
      const bool too_long = length_ && *n > *length_ - written_;
      const size_t keep = too_long ? static_cast<size_t>(*length_ - written_) : *n;
      const std::span<const char> kept(buffer_.data(), keep);
      if (auto w = file_->write(kept); !w) return failed(w.error());
      // The hash takes exactly what the file took, so whenever an attempt
      // continues the part on disk, the hash already covers it.
      if (hash_) {
        if (auto h = hash_->update(kept); !h) return failed(h.error());
      }
      written_ += keep;
      if (too_long) {
        return failed(with_url(
            "the download is longer than the " + std::to_string(*length_) + " bytes announced",
            url_));
      }
      report();
    }
    if (length_ && written_ < *length_) {
      Error shorter = with_url("the download ended after " + std::to_string(written_) + " of the " +
                                   std::to_string(*length_) + " bytes announced",
                               url_);
      return first && written_ == 0 ? failed(std::move(shorter)) : broken(std::move(shorter));
    }
    return {Attempt::End::kComplete, {}};
  }

  void report() {
    if (!progress_ || (last_sent_ && Clock::now() - *last_sent_ < kProgressInterval)) return;
    progress_(written_, total_);
    // Taken after the report, so that however long handing it on took,
    // whoever receives the events never sees two closer than the interval.
    last_sent_ = Clock::now();
  }

  static Attempt broken(Error error) { return {Attempt::End::kBroken, std::move(error)}; }
  static Attempt failed(Error error) { return {Attempt::End::kFailed, std::move(error)}; }

  const std::string& url_;
  const std::filesystem::path& archive_;
  const std::optional<std::uint64_t> size_;
  const bool hashed_;
  const Progress& progress_;
  const std::chrono::milliseconds timeout_;

  std::optional<platform::FileWriter> file_;
  // The SHA-1 of the bytes on disk, when asked for.
  std::optional<platform::Sha1> hash_;
  std::array<char, 8192> buffer_{};
  // Bytes on disk, all of one answer's body from its start.
  std::uint64_t written_ = 0;
  // That body's whole length, when it was announced.
  std::optional<std::uint64_t> length_;
  // What If-Range carries to ask for the rest of it; empty: ask for all.
  std::string validator_;
  std::uint64_t total_ = 0;
  std::optional<Clock::time_point> last_sent_;  // none yet: the first chunk is reported
};

}  // namespace

Result<void> download_runtime_archive(const std::string& url, const std::filesystem::path& archive,
                                      std::optional<std::uint64_t> size,
                                      const std::optional<std::string>& sha1,
                                      const Progress& progress, const config::Env& env) {
  ArchiveDownload download(url, archive, size, sha1.has_value(), progress, env.http_timeout);
  auto attempt = download.attempt(/*first=*/true);
  for (auto wait = env.download_retry_waits.begin();
       attempt.end == Attempt::End::kBroken && wait != env.download_retry_waits.end(); ++wait) {
    std::this_thread::sleep_for(*wait);
    attempt = download.attempt(/*first=*/false);
  }
  if (attempt.end != Attempt::End::kComplete) return attempt.error;
  if (auto closed = download.close(); !closed) return closed;
  if (!sha1) return {};

  auto digest = download.digest();
  if (!digest) return digest.error();
  const std::string received = platform::to_hex(*digest);
  if (!same_ignoring_case(received, *sha1)) {
    // The file stays as it came, for whoever wants to look at it; the next
    // run downloads it anew all the same.
    return Error{"the downloaded archive " + utf8::from_path(archive.filename()) +
                 " does not match its published checksum (SHA-1 " + *sha1 + " expected, " +
                 received + " received)"};
  }
  return {};
}

}  // namespace tervold::download
