#pragma once

// Keeping Launcher.jar current with one conditional request.

#include <filesystem>

#include "base/result.h"
#include "config/env.h"

namespace tervold::download {

// One GET of "/Tervold.jar" on the launcher host, with If-None-Match from
// .launcher-etag when Launcher.jar exists. Success means Launcher.jar is ready
// to start. data_dir must exist.
//
// Callers in any thread or process take turns on .launcher.lock in data_dir
// (a caller waits while another updates; where the file system cannot lock,
// each goes on alone). A 2xx body is streamed to a temporary file of this
// process's own (platform/temp_file.h), each read within env.http_timeout
// and the whole within env.launcher_download_timeout; it replaces
// Launcher.jar only when it is complete and is a JAR that Java can start
// (check_launcher_jar), and the response's ETag is stored after that, never
// for a body that failed. Temporary JARs that ended processes left behind
// are removed.
Result<void> update_launcher_jar(const std::filesystem::path& data_dir, const config::Env& env);

}  // namespace tervold::download
