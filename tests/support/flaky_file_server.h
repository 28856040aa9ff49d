#pragma once

// A loopback download host that serves a file as a static file server does,
// Range and If-Range included, and breaks its answers on cue: each request
// to the file takes the next Answer of the script (the last one repeats),
// and the host records what every request asked for and when its answer
// stopped.
//
//   FlakyFileServer host({{body, "\"v1\""}});
//   host.script({{.cut_at = body.size() / 2}, {}});  // a reset, then the rest
//   download(host.url()) ...; host.requests()

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/loopback_server.h"
#include "support/server_helpers.h"

namespace tervold::testing {

class FlakyFileServer {
 public:
  using Clock = std::chrono::steady_clock;

  // One version of the file; an empty validator is not sent.
  struct File {
    std::string body;
    std::string etag;
    std::string last_modified;
  };

  // A 206 that is not the range asked for, or not what its head says.
  enum class Wrong {
    kNone,
    kFromZero,    // the whole file, labelled bytes 0-(L-1)/L
    kOtherTotal,  // the rest and one more byte, labelled as of a whole one longer
    kOneByte,     // one byte, labelled N-N/L
    kEndsEarly,   // the right head, chunked, and a body that ends 1000 bytes short
    kRunsLong,    // the right head, chunked, and 1000 bytes too many
  };

  // How one request to the file is answered.
  struct Answer {
    size_t file = 0;  // which version, an index into the files
    // Ranges as a file server does them: the rest when Range comes with a
    // matching If-Range (or none), the whole otherwise. false: Range is
    // ignored and "Accept-Ranges: none" sent.
    bool ranges = true;
    // A 206 of this kind instead of the right one, whenever a range is asked.
    Wrong wrong = Wrong::kNone;
    // Only this status, with a short text body.
    int status = 0;
    // The offset in the file at which the body stops: the host hangs up
    // there, or with stall goes quiet until the host stops.
    std::optional<std::size_t> cut_at{};
    bool stall = false;
    // No head at all until the host stops.
    bool stall_head = false;
    // The body in chunks, without Content-Length.
    bool chunked = false;
  };

  // One request as it arrived.
  struct Request {
    std::string path, range, if_range;
    Clock::time_point arrived;
    // The last moment known to come before the client saw the answer end:
    // where the host hung up or went quiet, the end of a chunked body, or
    // else when the handler let the head go.
    Clock::time_point ended;
  };

  explicit FlakyFileServer(std::vector<File> files) : files_(std::move(files)) {
    auto& s = server_.server();
    // The library would cut a handler's answer to the asked range on its
    // own; here the handlers answer a range themselves, right or wrong.
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
      const_cast<httplib::Request&>(req).ranges.clear();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get(R"(/redirect(/.*))", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_redirect(req.matches[1].str(), 302);
      end(requests_.size() - 1);
    });
    s.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.start();
  }

  ~FlakyFileServer() {
    quiet_.release();
    server_.stop();
  }

  FlakyFileServer(const FlakyFileServer&) = delete;
  FlakyFileServer& operator=(const FlakyFileServer&) = delete;

  // The answers for the requests to come, in order; the last one repeats.
  void script(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    script_ = std::move(answers);
    next_ = 0;
  }

  std::string url(std::string_view path = "/archive.tar.gz") const {
    return server_.base_url() + std::string(path);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  size_t record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.path,
                         req.get_header_value("Range"),
                         req.get_header_value("If-Range"),
                         Clock::now(),
                         {}});
    return requests_.size() - 1;
  }

  void end(size_t request) {
    std::lock_guard lock(mutex_);
    requests_[request].ended = Clock::now();
  }

  // The offset a "bytes=N-" asks from, when the file's version lets it be
  // served: If-Range absent or equal to one of its validators.
  static std::optional<std::size_t> asked_from(const httplib::Request& req, const File& file) {
    const std::string range = req.get_header_value("Range");
    constexpr std::string_view kUnit = "bytes=";
    if (!range.starts_with(kUnit) || !range.ends_with('-')) return std::nullopt;
    const std::string digits = range.substr(kUnit.size(), range.size() - kUnit.size() - 1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    if (req.has_header("If-Range")) {
      const std::string tag = req.get_header_value("If-Range");
      const bool strong = !file.etag.empty() && !file.etag.starts_with("W/") && tag == file.etag;
      const bool dated = !file.last_modified.empty() && tag == file.last_modified;
      if (!strong && !dated) return std::nullopt;
    }
    return std::stoul(digits);
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    const size_t request = record(req);
    Answer a;
    {
      std::lock_guard lock(mutex_);
      if (!script_.empty()) a = script_[std::min(next_++, script_.size() - 1)];
    }
    if (a.stall_head) {
      end(request);
      quiet_.wait();
      res.status = 503;
      return;
    }
    if (a.status != 0) {
      res.status = a.status;
      res.set_content("not the file", "text/plain");
      end(request);
      return;
    }
    const File& file = files_.at(a.file);
    const std::size_t length = file.body.size();
    if (!file.etag.empty()) res.set_header("ETag", file.etag);
    if (!file.last_modified.empty()) res.set_header("Last-Modified", file.last_modified);
    res.set_header("Accept-Ranges", a.ranges ? "bytes" : "none");

    std::optional<std::size_t> from = a.ranges ? asked_from(req, file) : std::nullopt;
    if (from && *from >= length) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(length));
      end(request);
      return;
    }
    // What goes out: the bytes of the file from `first`, plus any extra.
    std::size_t first = 0, count = length;
    std::string extra;
    bool chunked = a.chunked;
    res.status = 200;
    if (from) {
      res.status = 206;
      first = *from;
      count = length - first;
      std::string label =
          std::to_string(first) + "-" + std::to_string(length - 1) + "/" + std::to_string(length);
      switch (a.wrong) {
        case Wrong::kNone:
          break;
        case Wrong::kFromZero:
          first = 0;
          count = length;
          label = "0-" + std::to_string(length - 1) + "/" + std::to_string(length);
          break;
        case Wrong::kOtherTotal:
          extra = "x";
          label = std::to_string(first) + "-" + std::to_string(length) + "/" +
                  std::to_string(length + 1);
          break;
        case Wrong::kOneByte:
          count = 1;
          label =
              std::to_string(first) + "-" + std::to_string(first) + "/" + std::to_string(length);
          break;
        case Wrong::kEndsEarly:
          count -= std::min<std::size_t>(count, 1000);
          chunked = true;
          break;
        case Wrong::kRunsLong:
          extra = std::string(1000, 'x');
          chunked = true;
          break;
      }
      res.set_header("Content-Range", "bytes " + label);
    }
    std::string out = file.body.substr(first, count) + extra;
    const std::size_t size = out.size();
    // The cut, as an offset into what goes out.
    std::optional<std::size_t> cut;
    if (a.cut_at) cut = *a.cut_at > first ? std::min(*a.cut_at - first, size) : 0;

    auto provide = [this, request, out = std::move(out), cut, stall = a.stall](
                       std::size_t offset, httplib::DataSink& sink) {
      const std::size_t stop = cut ? *cut : out.size();
      if (offset >= stop) {
        end(request);
        if (!cut) {
          sink.done();
          return true;
        }
        if (stall) quiet_.wait();
        return false;
      }
      return sink.write(out.data() + offset, std::min<std::size_t>(16 * 1024, stop - offset));
    };
    // The head goes out after this handler returns; a body that is not cut
    // and not chunked ends wherever the client stops reading, so this is
    // the last moment known to come before the client saw its end.
    end(request);
    if (chunked) {
      res.set_chunked_content_provider(
          "application/gzip",
          [provide](std::size_t offset, httplib::DataSink& sink) { return provide(offset, sink); });
    } else {
      res.set_content_provider(size, "application/gzip",
                               [provide](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 return provide(offset, sink);
                               });
    }
  }

  const std::vector<File> files_;
  mutable std::mutex mutex_;
  std::vector<Answer> script_;
  std::size_t next_ = 0;
  std::vector<Request> requests_;
  Gate quiet_;
  // Last, so that it stops before the state its handlers read goes.
  LoopbackServer server_;
};

}  // namespace tervold::testing
