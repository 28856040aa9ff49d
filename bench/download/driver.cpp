// Downloads one URL into a file through download_runtime_archive with a sink
// that counts events, as the Bootstrap run would; prints the count.
//
//   bench_download_driver URL FILE TOTAL

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "download/runtime_download.h"
#include "lib/install/events.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL FILE TOTAL\n", argv[0]);
    return 2;
  }
  unsigned long events = 0;
  tervold::EventSink sink = [&events](std::string_view, std::string) {
    ++events;
    return true;
  };
  // As the Bootstrap run does: every report becomes a download-progress event.
  auto progress = [&sink](std::uint64_t done, std::uint64_t total) {
    tervold::emit_download_progress(sink, tervold::DownloadProgress{done, total});
  };
  tervold::config::Env env;  // the production timeout; nothing else is used
  auto result = tervold::download::download_runtime_archive(
      argv[1], argv[2], std::strtoull(argv[3], nullptr, 10), progress, env);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "events %lu\n", events);
  return 0;
}
