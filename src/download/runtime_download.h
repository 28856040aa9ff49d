#pragma once

// Streaming the runtime archive into the data directory.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/progress.h"
#include "base/result.h"
#include "config/env.h"

namespace tervold::download {

// GET url; status 400 to 599 is a failure; otherwise the body is written to
// archive (created or truncated) through one 8192-byte buffer. archive must
// be a regular file of its own name (no link is followed) and none of the
// data directory's own files (config::own_files of its folder) under
// another name; otherwise it fails before anything is written. Reports
// progress (bytes written, total) for the first chunk and then whenever
// 301 ms or more have passed since the last report. size, the release's, is
// passed through as total, 0 included; when it is not known, the body's
// announced Content-Length stands in for it when the server gives a plain
// one, and total is 0 otherwise.
Result<void> download_runtime_archive(const std::string& url, const std::filesystem::path& archive,
                                      std::optional<std::uint64_t> size, const Progress& progress,
                                      const config::Env& env);

}  // namespace tervold::download
