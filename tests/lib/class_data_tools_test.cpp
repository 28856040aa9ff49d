#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lib/install/class_data.h"
#include "support/temp_dir.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

// One start of the stand-in java: its arguments as they arrived.
using Start = std::vector<std::string>;

class ClassDataTest : public ::testing::Test {
 protected:
  // The path has spaces, as a data directory under a user profile may.
  fs::path runtime() const { return dir_ / "Tervold Store" / "JRE-25"; }
  fs::path java() const { return runtime() / "bin" / "java"; }
  fs::path first() const { return runtime() / "lib" / "server" / "classes.jsa"; }
  fs::path second() const { return runtime() / "bin" / "server" / "classes.jsa"; }
  fs::path log() const { return dir_ / "starts.log"; }

  // Installs bin/java as a shell script that records each start in the log
  // (argument count and arguments, one start per line) and then runs body.
  void install_java(const std::string& body) {
    fs::create_directories(java().parent_path());
    write_text(java(),
               "#!/bin/sh\n"
               "{ printf '%s' \"$#\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
               "printf '\\n'; } >> '" +
                   log().string() + "'\n" + body + "\n");
    ::chmod(java().c_str(), 0755);
  }

  std::vector<Start> starts() const {
    std::vector<Start> out;
    if (!fs::exists(log())) return out;
    std::istringstream lines(read_text(log()));
    for (std::string line; std::getline(lines, line);) {
      Start start;
      std::istringstream fields(line);
      std::string count;
      std::getline(fields, count, '|');
      for (std::string field; std::getline(fields, field, '|');) start.push_back(field);
      EXPECT_EQ(std::to_string(start.size()), count) << "an argument was split or merged";
      out.push_back(start);
    }
    return out;
  }

  static Start dump_args(const fs::path& target) {
    return {"-Xshare:dump", "-XX:SharedArchiveFile=" + target.string()};
  }

  TempDir dir_;
};

// Writes the file that -XX:SharedArchiveFile= names, then exits with the code.
std::string writes_target_then_exits(int code) {
  return "t=\"${2#-XX:SharedArchiveFile=}\"\necho archive > \"$t\"\nexit " + std::to_string(code);
}

TEST_F(ClassDataTest, RealJavaWritesTheFirstTarget) {
  // Given a runtime whose bin/java is the machine's own java, one dump makes
  // a real archive at the first target and nothing at the second.
  ASSERT_TRUE(fs::exists("/usr/bin/java")) << "the machine's java is needed";
  install_java("exec /usr/bin/java \"$@\"");
  create_class_data_archive(runtime());

  ASSERT_TRUE(fs::is_regular_file(first()));
  EXPECT_GT(fs::file_size(first()), 4096u);
  EXPECT_EQ(starts(), std::vector<Start>{dump_args(first())});
  EXPECT_FALSE(fs::exists(second().parent_path()));
}

TEST_F(ClassDataTest, AnythingAtTheFirstTargetStartsNoProcess) {
  install_java(writes_target_then_exits(0));
  struct Kind {
    const char* name;
    void (*make)(const fs::path&);
  };
  const Kind kinds[] = {
      {"file", [](const fs::path& p) { write_text(p, "old archive"); }},
      {"empty file", [](const fs::path& p) { write_text(p, ""); }},
      {"directory", [](const fs::path& p) { fs::create_directories(p); }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere.jsa", p); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    fs::remove_all(first().parent_path());
    fs::create_directories(first().parent_path());
    kind.make(first());
    create_class_data_archive(runtime());
    EXPECT_TRUE(starts().empty());
    EXPECT_FALSE(fs::exists(second().parent_path()));
  }
}

TEST_F(ClassDataTest, OnlyTheFileAtTheFirstTargetDecides) {
  // Whatever the exit status, a file at the first target is the archive, and
  // no file there means a second attempt at the second target.
  struct Case {
    const char* name;
    std::string body;
    bool second_attempt;
  };
  const Case cases[] = {
      {"writes, exits 0", writes_target_then_exits(0), false},
      {"writes, exits 1", writes_target_then_exits(1), false},
      {"writes nothing, exits 0", "exit 0", true},
      {"writes nothing, exits 2", "exit 2", true},
      {"killed", "kill -9 $$", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "Tervold Store");
    fs::remove(log());
    install_java(c.body);

    create_class_data_archive(runtime());

    std::vector<Start> expected = {dump_args(first())};
    if (c.second_attempt) expected.push_back(dump_args(second()));
    EXPECT_EQ(starts(), expected);
    EXPECT_EQ(fs::exists(second().parent_path()), c.second_attempt);
    EXPECT_TRUE(fs::is_directory(first().parent_path()));
  }
}

TEST_F(ClassDataTest, MissingJavaTriesBothAndCreatesBothDirectories) {
  fs::create_directories(runtime());
  create_class_data_archive(runtime());
  EXPECT_TRUE(fs::is_directory(first().parent_path()));
  EXPECT_TRUE(fs::is_directory(second().parent_path()));
  EXPECT_FALSE(fs::exists(first()));
  EXPECT_FALSE(fs::exists(second()));
}

TEST_F(ClassDataTest, UncreatableDirectoryStillReachesTheSecondAttempt) {
  // lib is a file, so lib/server cannot be made and the first dump cannot
  // write; the step goes on to bin/server and never fails.
  install_java(writes_target_then_exits(0));
  write_text(runtime() / "lib", "not a directory");
  create_class_data_archive(runtime());
  EXPECT_EQ(starts(), (std::vector<Start>{dump_args(first()), dump_args(second())}));
  EXPECT_TRUE(fs::is_regular_file(second()));
}

TEST_F(ClassDataTest, RunDumpReportsStartAndWaitNotExitStatus) {
  install_java("exit 7");
  EXPECT_TRUE(run_class_data_dump(java(), first(), kClassDataTimeLimit));
  EXPECT_FALSE(run_class_data_dump(runtime() / "bin" / "nojava", first(), kClassDataTimeLimit));
  EXPECT_EQ(starts(), std::vector<Start>{dump_args(first())});
}

// The short names of this process's children, zombies included.
std::vector<std::string> child_names() {
  std::vector<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::istringstream pids(read_text(task.path() / "children"));
    for (std::string pid; pids >> pid;) {
      auto name = read_text(fs::path("/proc") / pid / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
  }
  return names;
}

TEST_F(ClassDataTest, HangingJavaIsStoppedAndTheRunGoesOn) {
  // Given a java that hangs (and ignores polite requests to stop), the step
  // returns once the time limit has passed, leaving no java running. After a
  // hang it does not try the second target: the same java would hang again.
  // The stand-in may be stopped before it has logged its start, so only the
  // starts that can be relied on are checked.
  const std::string hang = "trap '' TERM INT HUP\nexec sleep 86400";
  struct Case {
    const char* name;
    std::string body;
    bool second_attempt;
  };
  const Case cases[] = {
      {"hangs every time", hang, false},
      {"first ends without a file, second hangs",
       "case \"$2\" in *lib/server*) exit 0;; esac\n" + hang, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_.path() / "Tervold Store");
    fs::remove(log());
    install_java(c.body);

    create_class_data_archive(runtime(), std::chrono::seconds(2));

    for (const auto& name : child_names()) {
      EXPECT_NE(name, "java");
      EXPECT_NE(name, "sleep");
    }
    EXPECT_EQ(fs::exists(second().parent_path()), c.second_attempt);
    auto made = starts();
    EXPECT_LE(made.size(), c.second_attempt ? 2u : 1u);
    if (c.second_attempt) {
      EXPECT_EQ(made.at(0), dump_args(first()));
    }
    EXPECT_FALSE(fs::exists(first()));
  }
}

}  // namespace
}  // namespace tervold
