#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "config/config_printer.h"
#include "base/utf8.h"
#include "config/settings.h"
#include "support/os_error_text.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tervold::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

const Config kRecord{"25+37", 25, {1'748'766'615, 123'456'700}};

Env env_at(const fs::path& data_dir) { return testing::test_env(data_dir); }

Env env_without_data_dir() { return testing::test_env().no_data_dir(); }

TEST(ConfigPath, DataDirJoinedWithTheFileNameOrItsError) {
  auto path = config_path(env_at("/some/store"));
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, fs::path("/some/store/prestarter-config.json"));

  auto missing = config_path(env_without_data_dir());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Cannot find AppData directory");
}

TEST(SaveConfig, CreatesMissingParentsAndWritesTheExactText) {
  TempDir tmp;
  const fs::path store = tmp / "a" / "b" / "TervoldLauncherStore";
  ASSERT_TRUE(save_config(kRecord, env_at(store)).ok());
  EXPECT_EQ(testing::read_text(store / "prestarter-config.json"), *serialize_config(kRecord));
  EXPECT_EQ(load_config(env_at(store)), std::optional<Config>(kRecord));
}

TEST(SaveConfig, TruncatesALongerOldFile) {
  TempDir tmp;
  testing::write_text(tmp / "prestarter-config.json", std::string(4096, 'x'));
  ASSERT_TRUE(save_config(kRecord, env_at(tmp.path())).ok());
  EXPECT_EQ(testing::read_text(tmp / "prestarter-config.json"), *serialize_config(kRecord));
}

TEST(SaveConfig, RecordsReadBackEqualToTheNanosecond) {
  const std::vector<Config> records = {
      {"25+37", 25, {1'748'766'615, 0}},
      {"25+37", 25, {1'748'766'615, 5'000'000}},
      {"25+37", 25, {1'748'766'615, 100}},
      {"25+37", 25, {1'748'766'615, 999'999'999}},
      {"Liberica 25 «full» — 版本", 4'294'967'295, {-62'135'596'800, 0}},  // 0001-01-01
      {"\"quoted\"\\\n\t", 0, {253'402'300'799, 999'999'999}},             // 9999-12-31
  };
  TempDir tmp;
  for (const auto& record : records) {
    ASSERT_TRUE(save_config(record, env_at(tmp.path())).ok());
    EXPECT_EQ(load_config(env_at(tmp.path())), std::optional<Config>(record));
  }
}

// What each system says when a path runs through a file, and when a file is
// to be written where a directory is. Windows reports the first as the file
// standing where a folder of the path must be made.
#ifdef _WIN32
const std::string kNotADirectoryText = testing::windows_error_text(183);  // ERROR_ALREADY_EXISTS
const std::string kIsADirectoryText = testing::windows_error_text(5);     // ERROR_ACCESS_DENIED
#else
const std::string kNotADirectoryText = testing::os_error_text(std::errc::not_a_directory);
const std::string kIsADirectoryText = testing::os_error_text(std::errc::is_a_directory);
#endif

TEST(SaveConfig, FailuresCarryTheSystemsMessageAndLeaveNoFile) {
  // Given: a data directory path that runs through a regular file, a
  // directory standing where the settings file goes, an unknown data
  // directory, and a record that cannot be written.
  TempDir tmp;
  testing::write_text(tmp / "plain-file", "not a directory");
  fs::create_directories(tmp / "occupied" / "prestarter-config.json");
  struct Case {
    const char* name;
    Env env;
    Config config;
    std::string message;
    fs::path must_not_exist;
  };
  const std::vector<Case> cases = {
      {"path through a regular file", env_at(tmp / "plain-file" / "TervoldLauncherStore"), kRecord,
       kNotADirectoryText, tmp / "plain-file" / "TervoldLauncherStore"},
      {"directory at the settings path",
       env_at(tmp / "occupied"),
       kRecord,
       "Cannot write " + utf8::from_path(tmp / "occupied" / "prestarter-config.json") + ": " +
           kIsADirectoryText,
       {}},
      {"no data directory", env_without_data_dir(), kRecord, "Cannot find AppData directory", {}},
      {"record that cannot be read back",
       env_at(tmp / "new"),
       {"\xff", 25, {0, 0}},
       "The Java version to record is not valid UTF-8",
       tmp / "new"},
  };
  for (const auto& c : cases) {
    auto saved = save_config(c.config, c.env);
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_EQ(saved.error().message, c.message) << c.name;
    if (!c.must_not_exist.empty()) {
      EXPECT_FALSE(fs::exists(c.must_not_exist)) << c.name;
    }
  }
  EXPECT_EQ(testing::read_text(tmp / "plain-file"), "not a directory");
}

TEST(LoadConfig, NothingForAMissingOrUnreadableFileAndNoWrite) {
  TempDir tmp;
  struct Case {
    const char* name;
    fs::path data_dir;
    std::string file_text;  // written when not empty
    bool make_directory = false;
    bool make_fifo = false;  // a named pipe with no writer: opening it would block
    fs::path symlink_to{};   // a link to this at the settings path
  };
  const std::vector<Case> cases = {
      {"no data directory", tmp / "absent", ""},
      {"data directory without the file", tmp / "empty", ""},
      {"directory at the settings path", tmp / "dir", "", true},
      {"invalid UTF-8", tmp / "utf8",
       "{\n  \"java_version\": \"25\xc3\",\n  \"java_feature_version\": 25,\n"
       "  \"install_date\": \"2025-06-01T08:30:15Z\"\n}"},
      {"byte-order mark", tmp / "bom", "\xEF\xBB\xBF" + *serialize_config(kRecord)},
      {"truncated write", tmp / "truncated", serialize_config(kRecord)->substr(0, 40)},
      {"valid record padded past the size cap", tmp / "padded",
       *serialize_config(kRecord) + std::string(1024 * 1024, ' ')},
#ifndef _WIN32
      {"named pipe at the settings path", tmp / "fifo", "", false, true},
      {"link to an endless device", tmp / "zero", "", false, false, "/dev/zero"},
#endif
  };
  fs::create_directories(tmp / "empty");
  for (const auto& c : cases) {
    const fs::path file = c.data_dir / "prestarter-config.json";
    if (c.make_directory) fs::create_directories(file);
    if (c.make_fifo || !c.symlink_to.empty()) fs::create_directories(c.data_dir);
#ifndef _WIN32
    if (c.make_fifo) {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    }
#endif
    if (!c.symlink_to.empty()) fs::create_symlink(c.symlink_to, file);
    if (!c.file_text.empty()) {
      fs::create_directories(c.data_dir);
      testing::write_text(file, c.file_text);
    }
    EXPECT_EQ(load_config(env_at(c.data_dir)), std::nullopt) << c.name;
    if (!c.file_text.empty()) {
      EXPECT_EQ(testing::read_text(file), c.file_text) << c.name << ": the file was changed";
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "absent"));
  EXPECT_TRUE(fs::is_empty(tmp / "empty"));
  EXPECT_EQ(load_config(env_without_data_dir()), std::nullopt);
}

TEST(LoadConfig, ReadsAFileWrittenByHand) {
  TempDir tmp;
  testing::write_text(tmp / "prestarter-config.json",
                      "{\"install_date\": \"2025-06-01 08:30:15+02:00\", \"comment\": [1, 2],\n"
                      " \"java_feature_version\": 21, \"java_version\": \"21.0.5+11\"}\n");
  EXPECT_EQ(load_config(env_at(tmp.path())),
            std::optional<Config>(Config{"21.0.5+11", 21, {1'748'766'615 - 7200, 0}}));
}

}  // namespace
}  // namespace tervold::config
