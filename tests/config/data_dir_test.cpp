#include "config/data_dir.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "config/env.h"
#include "config/settings.h"
#include "support/temp_dir.h"

namespace tervold::config {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Sets or unsets an environment variable for the scope and puts the old value
// back at the end.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnvVar() { set(old_); }
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> old_;
};

// The home directory as the password database gives it, which takes
// precedence over $HOME.
fs::path account_home() {
  const struct passwd* pw = ::getpwuid(::getuid());
  if (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') return pw->pw_dir;
  return std::getenv("HOME");
}

TEST(DataDir, AbsoluteXdgDataHomeIsUsedAndNothingIsCreated) {
  TempDir tmp;
  const fs::path xdg = tmp / "not yet" / "share";
  ScopedEnvVar var("XDG_DATA_HOME", xdg.string());
  auto first = data_dir();
  auto second = data_dir();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, xdg / "TervoldLauncherStore");
  EXPECT_EQ(*second, *first);
  // Reading the settings through the installed program's lookup creates
  // nothing either.
  EXPECT_EQ(load_config(production_env()), std::nullopt);
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(DataDir, FallsBackToTheHomeDirectoryWithoutAnAbsoluteXdgDataHome) {
  // $HOME points elsewhere to show that the account's home comes first.
  TempDir tmp;
  ScopedEnvVar home("HOME", (tmp / "other-home").string());
  const fs::path expected = account_home() / ".local" / "share" / "TervoldLauncherStore";
  const std::vector<std::optional<std::string>> values = {std::nullopt, "", "relative/share",
                                                          "./share", "~/share"};
  for (const auto& value : values) {
    ScopedEnvVar var("XDG_DATA_HOME", value);
    auto dir = data_dir();
    ASSERT_TRUE(dir) << value.value_or("(unset)");
    EXPECT_EQ(*dir, expected) << value.value_or("(unset)");
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(DataDir, InstalledProgramsEnvUsesIt) {
  TempDir tmp;
  ScopedEnvVar var("XDG_DATA_HOME", tmp.path().string());
  auto dir = production_env().data_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, tmp / "TervoldLauncherStore");
  auto path = config_path(production_env());
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, tmp / "TervoldLauncherStore" / "prestarter-config.json");
}

}  // namespace
}  // namespace tervold::config
