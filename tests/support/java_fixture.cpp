#include "support/java_fixture.h"

#include <stdlib.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/tool.h"

namespace tervold::testing {
namespace {

void run(const std::vector<std::string>& argv, const std::filesystem::path& dir) {
  if (auto ran = run_ok(argv, dir); !ran) throw std::runtime_error(ran.message());
}

}  // namespace

const std::filesystem::path& recording_launcher_jar() {
  static const std::filesystem::path jar = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "tervold-jar-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    std::filesystem::path dir = pattern;
    write_text(dir / "Main.java", R"(
import java.nio.file.*;
public class Main {
  public static void main(String[] args) throws Exception {
    String out = System.getenv("TERVOLD_TEST_LAUNCHER_RECORD");
    if (out == null) return;
    String jar = Path.of(Main.class.getProtectionDomain().getCodeSource().getLocation().toURI()).toString();
    String text = "noJavaCheck=" + System.getProperty("launcher.noJavaCheck") + "\nargs=" + args.length + "\njar=" + jar + "\n";
    Files.writeString(Path.of(out + ".tmp"), text);
    Files.move(Path.of(out + ".tmp"), Path.of(out), StandardCopyOption.ATOMIC_MOVE);
  }
}
)");
    run({"javac", "-d", "classes", "Main.java"}, dir);
    run({"jar", "cfe", "Launcher.jar", "Main", "-C", "classes", "."}, dir);
    return dir / "Launcher.jar";
  }();
  return jar;
}

void make_recording_runtime(const std::filesystem::path& runtime_dir) {
  std::filesystem::create_directories(runtime_dir / "bin");
  auto java = runtime_dir / "bin" / "java";
  write_text(java,
             "#!/bin/sh\n"
             "if [ -n \"$TERVOLD_TEST_JAVA_ARGS\" ]; then\n"
             "  printf '%s\\n' \"$@\" > \"$TERVOLD_TEST_JAVA_ARGS.tmp\"\n"
             "  mv \"$TERVOLD_TEST_JAVA_ARGS.tmp\" \"$TERVOLD_TEST_JAVA_ARGS\"\n"
             "fi\n"
             "exec java \"$@\"\n");
  std::filesystem::permissions(java, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
}

std::string wait_for_file(const std::filesystem::path& path) {
  for (int i = 0; i < 2000; ++i) {
    if (std::filesystem::exists(path)) return read_text(path);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

}  // namespace tervold::testing
