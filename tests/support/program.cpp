#include "support/program.h"

#include <sys/wait.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace tervold::testing {

ProgramRun run_program(const std::map<std::string, std::string>& env,
                       const std::filesystem::path& work_dir) {
  std::string command = "cd '" + work_dir.string() + "' && env";
  for (const auto& [name, value] : env) command += " '" + name + "=" + value + "'";
  auto out = work_dir / ".program-out", err = work_dir / ".program-err";
  command += " '" TERVOLD_TEST_PROGRAM "' > '" + out.string() + "' 2> '" + err.string() + "'";
  int status = std::system(command.c_str());
  ProgramRun run;
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  run.out = read_text(out);
  run.err = read_text(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

int loopback_port(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return 0;
  return std::atoi(url.c_str() + prefix.size());
}

}  // namespace tervold::testing
