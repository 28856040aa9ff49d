/*
 * Checks how decide_start chooses between a fast launch and the windowed start. The fixture builds
 * a temporary data directory in which a settings file names a feature version and an install date,
 * and a marker file sits in the JRE directory of a given version. The tests vary one of these at a
 * time and pass in a fixed current time, so results don't depend on the clock.
 */
#include "lib/start/app.h"

#include <gtest/gtest.h>

#include "config/settings.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using platform::UtcTime;

constexpr std::int64_t kDay = 86'400;
const UtcTime kNow{1'750'000'000, 500'000'000};

class DecideStartTest : public ::testing::Test {
 protected:
  void write_settings(UtcTime install_date, std::uint32_t feature = 25) {
    // A failed assertion here returns from this helper only, so the calling test carries on.
    ASSERT_TRUE(config::save_config({"25+37", feature, install_date}, env_).ok());
  }
  void write_marker(std::uint32_t feature = 25) {
    auto runtime = data_ / ("JRE-" + std::to_string(feature));
    fs::create_directories(runtime);
    testing::write_text(runtime / "success-extracted-mark", "");
  }

  // Members initialise in declaration order: data_ needs tmp_, and env_ needs data_.
  testing::TempDir tmp_;
  fs::path data_ = tmp_ / "TervoldLauncherStore";
  config::Env env_ = testing::test_env(data_);
};

// Borrows whole seconds when the nanoseconds go below zero: taking 600'000'000 ns from kNow gives
// -100'000'000, which becomes 900'000'000 with one second less.
UtcTime minus(UtcTime t, std::int64_t seconds, std::int64_t nanos = 0) {
  std::int64_t total = t.nanos - nanos;
  t.seconds -= seconds;
  while (total < 0) {
    total += 1'000'000'000;
    t.seconds -= 1;
  }
  t.nanos = static_cast<std::uint32_t>(total);
  return t;
}

TEST_F(DecideStartTest, AgeOfTheSettings) {
  struct Case {
    const char* name;
    UtcTime install_date;
    StartPath expected;
  } cases[] = {
      {"29 days", minus(kNow, 29 * kDay), StartPath::kFastLaunch},
      {"exactly 30 days", minus(kNow, 30 * kDay), StartPath::kFastLaunch},
      {"30 days and one nanosecond", minus(kNow, 30 * kDay, 1), StartPath::kWindowed},
      {"30 days and one second", minus(kNow, 30 * kDay + 1), StartPath::kWindowed},
      {"in the future", {kNow.seconds + 365 * kDay, 0}, StartPath::kFastLaunch},
      {"year 9999", {253'402'300'799, 999'999'999}, StartPath::kFastLaunch},
      {"year 0001", {-62'135'596'800, 0}, StartPath::kWindowed},
  };
  // Written once, so that only the install date differs between cases.
  write_marker();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_settings(c.install_date);
    auto decision = decide_start(env_, kNow);
    EXPECT_EQ(decision.path, c.expected);
    if (c.expected == StartPath::kFastLaunch) {
      EXPECT_EQ(decision.runtime_dir, data_ / "JRE-25");
    }
  }
}

TEST_F(DecideStartTest, MarkerOfTheRuntimeTheSettingsName) {
  write_settings(minus(kNow, kDay), 26);
  // A marker for 25 doesn't count while the settings name 26.
  write_marker(25);
  EXPECT_EQ(decide_start(env_, kNow).path, StartPath::kWindowed);
  write_marker(26);
  auto decision = decide_start(env_, kNow);
  EXPECT_EQ(decision.path, StartPath::kFastLaunch);
  EXPECT_EQ(decision.runtime_dir, data_ / "JRE-26");
}

TEST_F(DecideStartTest, UnusableSettingsMeanTheWindowAndAreLeftAlone) {
  // With the marker in place, only the settings can cause the windowed start. This also creates
  // data_, which the writes below need.
  write_marker();
  EXPECT_EQ(decide_start(env_, kNow).path, StartPath::kWindowed);  // no file at all

  const char* texts[] = {
      "",
      "{not json",
      "{\n  \"java_version\": \"25+37\",\n  \"java_feature_version\": 25\n}",
      "\xEF\xBB\xBF{\"java_version\":\"25+37\",\"java_feature_version\":25,"
      "\"install_date\":\"2025-06-01T08:30:15Z\"}",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    testing::write_text(data_ / "prestarter-config.json", text);
    EXPECT_EQ(decide_start(env_, kNow).path, StartPath::kWindowed);
    EXPECT_EQ(testing::read_text(data_ / "prestarter-config.json"), text);
  }
}

TEST_F(DecideStartTest, NoDataDirectoryMeansTheWindow) {
  write_settings(minus(kNow, kDay));
  write_marker();
  // Must follow both writes, since write_settings saves through env_.
  env_ = testing::TestEnv(env_).no_data_dir();
  EXPECT_EQ(decide_start(env_, kNow).path, StartPath::kWindowed);
}

}  // namespace
}  // namespace tervold
