#pragma once

// The one way tests make a config::Env: the data directory in the test's
// temporary directory, and every host on a loopback port that refuses
// connections, so that a host a test forgot to stand up fails at once instead
// of reaching out to the internet; a broken runtime download is tried again
// after waits of 10, 20 and 40 ms instead of seconds. Overrides chain:
//
//   config::Env env = testing::test_env(data_).launcher(server_.base_url())
//                         .http_timeout(1500ms);

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "config/env.h"

namespace tervold::testing {

// Port 1 on loopback: nothing listens there on a test machine.
inline constexpr const char* kRefusedUrl = "http://127.0.0.1:1";

class TestEnv {
 public:
  // For a step that needs no data directory: asking for one fails.
  TestEnv() {
    no_data_dir("this test has no data directory");
    env_.release_api_url = kRefusedUrl;
    env_.fallback_download_url = kRefusedUrl;
    env_.launcher_url = kRefusedUrl;
    // The program's schedule of waits, a hundred times shorter, so that a
    // test of a broken download does not sit out seconds.
    env_.download_retry_waits = {std::chrono::milliseconds(10), std::chrono::milliseconds(20),
                                 std::chrono::milliseconds(40)};
  }
  explicit TestEnv(std::filesystem::path data_dir) : TestEnv() {
    this->data_dir(std::move(data_dir));
  }

  // Further overrides of an Env made before.
  explicit TestEnv(config::Env env) : env_(std::move(env)) {}

  TestEnv& data_dir(std::filesystem::path dir) {
    env_.data_dir = [dir = std::move(dir)]() -> Result<std::filesystem::path> { return dir; };
    return *this;
  }
  // As on a machine where the data directory cannot be found.
  TestEnv& no_data_dir(std::string message = "Cannot find AppData directory") {
    env_.data_dir = [message = std::move(message)]() -> Result<std::filesystem::path> {
      return Error{message};
    };
    return *this;
  }
  TestEnv& release_api(std::string url) {
    env_.release_api_url = std::move(url);
    return *this;
  }
  TestEnv& fallback_download(std::string url) {
    env_.fallback_download_url = std::move(url);
    return *this;
  }
  TestEnv& launcher(std::string url) {
    env_.launcher_url = std::move(url);
    return *this;
  }
  TestEnv& http_timeout(std::chrono::milliseconds timeout) {
    env_.http_timeout = timeout;
    return *this;
  }
  TestEnv& launcher_download_timeout(std::chrono::milliseconds timeout) {
    env_.launcher_download_timeout = timeout;
    return *this;
  }
  TestEnv& release_lookup_timeout(std::chrono::milliseconds timeout) {
    env_.release_lookup_timeout = timeout;
    return *this;
  }
  TestEnv& download_retry_waits(std::vector<std::chrono::milliseconds> waits) {
    env_.download_retry_waits = std::move(waits);
    return *this;
  }

  const config::Env& env() const { return env_; }
  operator config::Env() const { return env_; }  // NOLINT: a builder converts implicitly

 private:
  config::Env env_;
};

inline TestEnv test_env() { return TestEnv(); }
inline TestEnv test_env(std::filesystem::path data_dir) { return TestEnv(std::move(data_dir)); }

}  // namespace tervold::testing
