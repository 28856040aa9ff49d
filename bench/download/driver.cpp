// Downloads one URL into a file through download_runtime_archive, turning
// every progress report into a download-progress event as the Bootstrap run
// does, into a sink that counts them; prints the count. With SHA1, the file
// is checked against it as a release's published checksum is.
//
//   bench_download_driver URL FILE TOTAL [SHA1]

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "download/runtime_download.h"
#include "lib/install/events.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s URL FILE TOTAL [SHA1]\n", argv[0]);
    return 2;
  }
  unsigned long events = 0;
  tervold::EventSink sink = [&events](std::string_view, std::string) {
    ++events;
    return true;
  };
  auto progress = [&sink](std::uint64_t done, std::uint64_t total) {
    tervold::emit_download_progress(sink, tervold::DownloadProgress{done, total});
  };
  tervold::config::Env env;  // the production timeout; nothing else is used
  std::optional<std::string> sha1;
  if (argc == 5) sha1 = argv[4];
  auto result = tervold::download::download_runtime_archive(
      argv[1], argv[2], std::strtoull(argv[3], nullptr, 10), sha1, progress, env);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message.c_str());
    return 1;
  }
  std::fprintf(stderr, "events %lu\n", events);
  return 0;
}
