#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/tool.h"

namespace tervold::testing {

// A run of the program built by this tree (tervold-launcher) in work_dir,
// with these environment variables set (an empty value removes one), its
// output captured; run it with run_tool, or with StartedTool while the test
// goes on.
ToolRun program_run(const std::map<std::string, std::string>& env,
                    const std::filesystem::path& work_dir);

// The port of a compiled-in "http://127.0.0.1:PORT" URL, or 0 when the build
// uses another host (then the whole-program tests cannot stand in for it).
int loopback_port(const std::string& url);

}  // namespace tervold::testing
