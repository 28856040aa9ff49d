#include "support/program.h"

#include <cstdlib>

namespace tervold::testing {

ToolRun program_run(const std::map<std::string, std::string>& env,
                    const std::filesystem::path& work_dir) {
  return {.argv = {TERVOLD_TEST_PROGRAM}, .work_dir = work_dir, .env = env};
}

int loopback_port(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return 0;
  return std::atoi(url.c_str() + prefix.size());
}

}  // namespace tervold::testing
