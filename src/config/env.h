#pragma once

// What differs between the installed program and a test or demo run: where
// the data directory is, the three hosts and the HTTP timeout. Operations that
// touch the data directory or the network take one of these, so a test can run
// them against loopback servers in a temporary directory.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace tervold::config {

struct Env {
  // Finds the data directory; creates nothing. The installed program asks the
  // known folder (data_dir()).
  std::function<Result<std::filesystem::path>()> data_dir;
  // Base URL of the release API, without a trailing slash.
  std::string release_api_url;
  // Base URL that serves the fallback runtime archive.
  std::string fallback_download_url;
  // Base URL of the launcher host.
  std::string launcher_url;
  // Bounds the response head, then each single read of a body.
  std::chrono::milliseconds http_timeout{30'000};
  // Bounds the whole body of a new launcher JAR, from its first read. Each
  // read is bounded by http_timeout already, so this only ends a body that
  // trickles in for good; no real JAR takes this long on any link that can
  // fetch the runtime at all (64 MiB at 110 kB/s). Past it the JAR on disk,
  // if any, is not replaced and the update fails.
  std::chrono::milliseconds launcher_download_timeout{600'000};
  // Bounds the whole release lookup, from connecting to the last byte of the
  // answer. An answer that keeps trickling in never stalls a single read, so
  // without this the window would wait for it for good; past it the fixed
  // fallback release is taken. Generous: a real answer takes well under a
  // second.
  std::chrono::milliseconds release_lookup_timeout{60'000};
  // The runtime download's further attempts after its transfer broke off:
  // one wait before each, so their number is the number of attempts a run
  // adds to its first. Counted per run and never refilled by progress, so a
  // peer that keeps breaking off cannot keep the run going.
  std::vector<std::chrono::milliseconds> download_retry_waits{
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};
};

// The installed program's: the known folder and the hosts compiled in.
Env production_env();

}  // namespace tervold::config
