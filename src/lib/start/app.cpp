#include "lib/start/app.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/utf8.h"
#include "config/layout.h"
#include "config/settings.h"
#include "download/launcher_start.h"
#include "lib/start/app_setup.h"
#include "lib/start/windowed_start.h"
#include "platform/error_box.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace tervold {
namespace {

constexpr std::int64_t kRefreshIntervalSeconds = 2'592'000;  // 30 days

// Whether now - date is more than the refresh interval, to the nanosecond. A
// date in the future gives a negative age, which passes.
bool older_than_refresh_interval(const platform::UtcTime& date, const platform::UtcTime& now) {
  std::int64_t seconds = now.seconds - date.seconds;
  std::int64_t nanos = static_cast<std::int64_t>(now.nanos) - date.nanos;
  if (nanos < 0) {
    seconds -= 1;
    nanos += 1'000'000'000;
  }
  return seconds > kRefreshIntervalSeconds || (seconds == kRefreshIntervalSeconds && nanos > 0);
}

}  // namespace

StartDecision decide_start(const config::Env& env, platform::UtcTime now) {
  auto config = config::load_config(env);
  if (!config) return {};
  auto data_dir = env.data_dir();
  if (!data_dir) return {};
  auto runtime_dir = config::runtime_dir(*data_dir, config->java_feature_version);
  if (older_than_refresh_interval(config->install_date, now)) return {};
  if (!platform::path_exists(runtime_dir / utf8::to_path(config::kCompletionMarker))) return {};
  return {StartPath::kFastLaunch, runtime_dir};
}

void fast_launch(const std::filesystem::path& runtime_dir, const config::Env& env) {
  auto launched = download::run_launcher(runtime_dir, env);
  if (!launched) {
    std::fputs((launched.error().message + "\n").c_str(), stdout);
    std::fflush(stdout);
    // Started from Explorer or a shortcut, a windowed program's output
    // reaches nobody, and a launch that failed would look like a click that
    // did nothing. Where the system has a message box, the user reads the
    // line there too; the status stays as it is.
    const std::string title = AppIdentity{}.product_name;
    (void)platform::show_error_box(title,
                                   title + " could not be started.\n\n" + launched.error().message);
  }
}

[[noreturn]] void run_app() {
  platform::restrict_library_search();
  // Whoever started us may have closed the reading end of our output (a
  // terminal that went away, a pipe into a program that has ended); writing
  // the fast launch's message there must not turn its status 0 into a death.
  platform::ignore_broken_pipes();
  auto env = config::production_env();
  auto decision = decide_start(env, platform::utc_now());
  if (decision.path == StartPath::kFastLaunch) {
    fast_launch(decision.runtime_dir, env);
    // Every file is closed and the launcher runs on its own: the libraries'
    // exit handlers (OpenSSL's clean-up is the largest) would only add to a
    // start that the user is waiting for.
    platform::end_process_now(0);
  }
  run_windowed_start(env);
}

}  // namespace tervold
