// The Windows program as a user runs it, under Wine: the .exe's fast launch
// and its windowed start without a window module, and a whole Bootstrap run
// started through the command handler, as the window's "start_download"
// starts it. java.exe and javaw.exe are stand-ins that record how they were
// started. The user's AppData folder is redirected to a folder whose path has
// spaces and letters outside ASCII, as under a user name like
// "Jürgen Ørsted"; that is a user setting of the shared Wine prefix, so these
// tests run alone.

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/env.h"
#include "config/layout.h"
#include "config/settings.h"
#include "lib/install/bootstrap.h"
#include "lib/start/commands.h"
#include "platform/clock.h"
#include "support/digest.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "windows/windows_support.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::recorded_path;
using testing::small_jar;
using testing::write_text;

// A windowed program's standard output is in text mode: a line ends as lines
// do on Windows.
constexpr const char* kLineEnd = "\r\n";

// "Jürgen Ørsted Сергей": spaces, Latin letters beyond ASCII and Cyrillic.
const fs::path kUserFolder =
    fs::path(L"J\u00fcrgen \u00d8rsted \u0421\u0435\u0440\u0433\u0435\u0439");

fs::path windows_path(const std::string& built_in) { return fs::path(built_in).make_preferred(); }

std::string utf8(const fs::path& path) {
  auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

class WindowsProgramTest : public ::testing::Test {
 protected:
  fs::path data() const { return app_data_ / "TervoldLauncherStore"; }
  fs::path runtime() const { return data() / "JRE-25"; }

  config::Env data_env() const { return testing::test_env(data()); }

  std::map<std::wstring, std::wstring> program_env() const {
    return {{L"TERVOLD_TEST_STAND_IN_RECORDS", records_.wstring()}};
  }

  testing::ExeRun run_program(testing::StdHandles handles = testing::StdHandles::kFiles) {
    return testing::run_exe(windows_path(TERVOLD_TEST_PROGRAM), {}, program_env(), work_, handles);
  }

  std::vector<json> records(size_t count) { return testing::stand_in_records(records_, count); }

  testing::TempDir tmp_;
  fs::path app_data_ = tmp_.path() / kUserFolder / "AppData" / "Roaming";
  testing::AppDataFolder redirect_{app_data_};
  fs::path records_ = tmp_ / "records";
  fs::path work_ = tmp_ / "work dir";

  void SetUp() override {
    fs::create_directories(records_);
    fs::create_directories(work_);
  }
};

// The fast launch against the launcher host compiled into the test build.
class FastLaunchTest : public WindowsProgramTest {
 protected:
  void SetUp() override {
    WindowsProgramTest::SetUp();
    port_ = testing::loopback_port(TERVOLD_TEST_LAUNCHER_URL);
    if (port_ == 0) GTEST_SKIP() << "this build's launcher host is not on loopback";
    launcher_.server().Get(
        "/Tervold.jar", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          if_none_match_.push_back(req.get_header_value("If-None-Match"));
          res.status = status_;
          if (status_ == 200 && req.get_header_value("If-None-Match") == "\"jar-1\"") {
            res.status = 304;
          } else if (status_ == 200) {
            res.set_header("ETag", "\"jar-1\"");
            res.set_content(small_jar(), "application/java-archive");
          }
        });
  }

  // Settings from a day ago and a complete runtime of stand-ins.
  void install_runtime() {
    auto now = platform::utc_now();
    ASSERT_TRUE(
        config::save_config({"25+37", 25, {now.seconds - 86'400, now.nanos}}, data_env()).ok());
    testing::install_stand_ins(runtime());
    write_text(runtime() / "success-extracted-mark", "");
  }

  // The launcher's command line, exactly three arguments after the program.
  void expect_launcher_started(const json& record) {
    EXPECT_EQ(record.at("program"), "javaw");
    ASSERT_EQ(record.at("args").size(), 4u) << record.at("command_line");
    EXPECT_EQ(recorded_path(record["args"][0]),
              (runtime() / "bin" / "javaw.exe").lexically_normal());
    EXPECT_EQ(record["args"][1], "-Dlauncher.noJavaCheck=true");
    EXPECT_EQ(record["args"][2], "-jar");
    EXPECT_EQ(recorded_path(record["args"][3]), data() / "Launcher.jar");
    // The launcher keeps the program's working directory.
    EXPECT_EQ(recorded_path(record.at("cwd")), work_.lexically_normal());
    EXPECT_EQ(testing::inherited_handles(record), std::vector<json>{}) << record.dump(2);
  }

  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::vector<std::string> if_none_match_;
  testing::LoopbackServer launcher_;  // last: stops before what its handler reads
};

TEST_F(FastLaunchTest, NewJarThenNotModifiedBothStartTheLauncher) {
  install_runtime();
  launcher_.start(port_);

  auto first = run_program();
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  auto started = records(1);
  ASSERT_EQ(started.size(), 1u);
  expect_launcher_started(started[0]);
  EXPECT_EQ(read_text(data() / "Launcher.jar"), small_jar());
  EXPECT_EQ(read_text(data() / ".launcher-etag"), "\"jar-1\"");

  auto second = run_program();
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  started = records(2);
  ASSERT_EQ(started.size(), 2u);
  expect_launcher_started(started[1]);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(if_none_match_, (std::vector<std::string>{"", "\"jar-1\""}));
}

// A fast launch that cannot start the launcher writes one line to standard
// output, still ends with status 0 and starts nothing; a windowed program has
// no console, but its output redirected to a file carries the line.
TEST_F(FastLaunchTest, FailuresPrintOneLineAndStartNothing) {
  struct Case {
    const char* name;
    int status;  // the host's answer; 0: no host at all
    bool jar_on_disk;
    bool javaw_missing;
    std::string expected;  // the line, or its end for a system message
  } cases[] = {
      {"unreachable", 0, true, false,
       "error sending request for url (" TERVOLD_TEST_LAUNCHER_URL "/Tervold.jar)"},
      {"503 without a jar", 503, false, false,
       "Failed to download launcher: HTTP 503 Service Unavailable"},
      {"599 without a jar", 599, false, false,
       "Failed to download launcher: HTTP 599 <unknown status code>"},
      {"javaw.exe missing", 200, false, true, " (os error 2)"},
  };
  install_runtime();
  bool serving = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(data() / "Launcher.jar");
    fs::remove(data() / ".launcher-etag");
    if (c.jar_on_disk) write_text(data() / "Launcher.jar", "old jar");
    testing::install_stand_ins(runtime());
    if (c.javaw_missing) fs::remove(runtime() / "bin" / "javaw.exe");
    {
      std::lock_guard lock(mutex_);
      status_ = c.status;
    }
    if (c.status != 0 && !serving) {  // the cases without a host come first
      launcher_.start(port_);
      serving = true;
    }

    auto run = run_program();
    EXPECT_EQ(run.exit_status, 0) << run.err;
    const std::string line = c.expected + kLineEnd;
    if (c.javaw_missing) {
      // The system's own text (Wine's differs from Windows') before the code.
      ASSERT_GT(run.out.size(), line.size());
      EXPECT_EQ(run.out.substr(run.out.size() - line.size()), line) << run.out;
      EXPECT_EQ(run.out.find('\n'), run.out.size() - 1) << run.out;
    } else {
      EXPECT_EQ(run.out, line);
    }
    EXPECT_EQ(run.err, "");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a late launcher would show
  EXPECT_EQ(records(0).size(), 0u);
}

// Started from Explorer, the program has no standard output at all: the
// message has nowhere to go, and the fast launch still ends as always.
TEST_F(FastLaunchTest, FailureWithoutStandardHandlesStillEndsWithStatusZero) {
  install_runtime();
  fs::remove(runtime() / "bin" / "javaw.exe");
  launcher_.start(port_);

  auto run = run_program(testing::StdHandles::kNone);
  EXPECT_EQ(run.exit_status, 0);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(if_none_match_.size(), 1u);  // it got as far as the launcher host
}

// The release's program after signing: release_signing_test.py signs it and
// runs this case alone, naming it in TERVOLD_TEST_SIGNED_PROGRAM (left out of
// the listed tests for that). The signature appended to the file must leave
// the fast launch as it was.
class SignedFastLaunchTest : public FastLaunchTest {};

TEST_F(SignedFastLaunchTest, StartsTheLauncher) {
  wchar_t signed_program[MAX_PATH];
  const DWORD n = GetEnvironmentVariableW(L"TERVOLD_TEST_SIGNED_PROGRAM", signed_program, MAX_PATH);
  ASSERT_TRUE(n > 0 && n < MAX_PATH) << "TERVOLD_TEST_SIGNED_PROGRAM names no program";
  const fs::path program = fs::path(signed_program).make_preferred();
  ASSERT_TRUE(fs::is_regular_file(program)) << program;
  install_runtime();
  launcher_.start(port_);

  auto run = testing::run_exe(program, {}, program_env(), work_);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  auto started = records(1);
  ASSERT_EQ(started.size(), 1u);
  expect_launcher_started(started[0]);
  EXPECT_EQ(read_text(data() / "Launcher.jar"), small_jar());
}

// The window is part of the program. Where no window can be made (here: no
// display), the start says so in one line that names what failed, never a
// "success", and fails; it never pretends to have started, and writes
// nothing.
TEST_F(WindowsProgramTest, WindowedStartWithoutADisplayFailsWithOneLine) {
  // With a display the window would open, and wait for its user.
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 1) GTEST_SKIP() << "a display is here";
  // No settings: the windowed start.
  auto run = run_program();
  EXPECT_EQ(run.exit_status, 1) << run.err;
  EXPECT_EQ(run.out, "");
  ASSERT_FALSE(run.err.empty());
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(run.err.rfind("cannot build the window: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find("Success"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("completed successfully"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("0x00000000"), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(data() / "JRE-25"));
  EXPECT_EQ(records(0).size(), 0u);
}

struct Event {
  std::string name, payload;
};

// The Bootstrap run as the window starts it, without the window: the command
// handler's start_download, against a release API, a download host and a
// launcher host on loopback, into the redirected AppData folder.
class WindowsBootstrapTest : public WindowsProgramTest {
 protected:
  void SetUp() override {
    WindowsProgramTest::SetUp();
    archive_ = testing::stand_in_runtime_zip();
    // The vendor's checksum, in capitals as some publish it: the run checks
    // the archive with the system's SHA-1 (CNG) before it unpacks it.
    sha1_ = testing::sha1_hex(archive_);
    for (auto& c : sha1_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    api_.server().Get(
        "/v1/liberica/releases", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          query_ = req.params;
          res.set_content(R"([{"downloadUrl":")" + download_.base_url() +
                              R"(/files/runtime.zip",)"
                              R"("featureVersion":25,"packageType":"zip","version":"25.0.1+11",)"
                              R"("filename":"runtime.zip","size":)" +
                              std::to_string(archive_.size()) + R"(,"sha1":")" + sha1_ +
                              R"(","bundleType":"jre-full","latestLTS":true}])",
                          "application/json");
        });
    download_.server().Get("/files/runtime.zip",
                           [this](const httplib::Request&, httplib::Response& res) {
                             res.set_content(archive_, "application/zip");
                           });
    launcher_.server().Get("/Tervold.jar", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("ETag", "\"jar-1\"");
      res.set_content(small_jar(), "application/java-archive");
    });
    api_.start();
    download_.start();
    launcher_.start();
  }

  // Starts the run the way the window's command does and waits for its end.
  std::vector<Event> start_download() {
    std::vector<Event> events;
    std::mutex mutex;
    std::condition_variable ended;
    bool over = false;
    CommandContext context;
    context.sink = [&](std::string_view name, std::string payload) {
      std::lock_guard lock(mutex);
      events.push_back({std::string(name), std::move(payload)});
      if (name == "done" || name == "error") {
        over = true;
        ended.notify_all();
      }
      return true;
    };
    // The data directory from the known folder, as the program finds it.
    context.env = testing::TestEnv(config::production_env())
                      .release_api(api_.base_url())
                      .fallback_download(download_.base_url())
                      .launcher(launcher_.base_url());
    context.run = run_bootstrap;
    context.request_exit = [](int) { return false; };
    context.exit_now = [](int) { FAIL() << "the run must not end the process"; };

    CommandOutcome outcome = handle_command(kStartDownloadCommand, context);
    EXPECT_EQ(outcome.status, CommandStatus::kAnswered);
    EXPECT_EQ(outcome.text, "null");
    std::unique_lock lock(mutex);
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(120), [&] { return over; }));
    return events;
  }

  std::string archive_, sha1_;
  std::mutex mutex_;
  httplib::Params query_;
  testing::LoopbackServer api_, download_, launcher_;
};

TEST_F(WindowsBootstrapTest, InstallsFromAZipAndStartsTheLauncher) {
  // A handle this process lets children inherit: the run's children must not
  // get it, nor any handle of the run's own (its lock, its files, sockets).
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE canary = ::CreateFileW((tmp_ / "canary").c_str(), GENERIC_WRITE, 0, &inherit,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(canary, INVALID_HANDLE_VALUE);
  ::SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_RECORDS", records_.c_str());
  const auto before = platform::utc_now();

  auto events = start_download();
  ::SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_RECORDS", nullptr);
  ::CloseHandle(canary);

  std::vector<std::string> names;
  for (const auto& e : events) {
    if (names.empty() || names.back() != e.name) names.push_back(e.name);
  }
  ASSERT_EQ(names,
            (std::vector<std::string>{"download-progress", "extract-progress", "running", "done"}))
      << events.back().payload;
  {
    std::lock_guard lock(mutex_);
    auto param = [this](const char* name) {
      auto it = query_.find(name);
      return it == query_.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(param("os"), "windows");
    EXPECT_EQ(param("package-type"), "zip");
  }

  // The data directory, in the redirected AppData folder.
  auto settings = config::load_config(data_env());
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->java_version, "25.0.1+11");
  EXPECT_EQ(settings->java_feature_version, 25u);
  EXPECT_GE(settings->install_date, before);
  EXPECT_EQ(read_text(data() / "runtime.zip"), archive_);
  EXPECT_EQ(read_text(runtime() / "release"), "JAVA_VERSION=\"25.0.1\"\n");
  EXPECT_EQ(read_text(runtime() / "bin" / "javaw.exe"), read_text(TERVOLD_TEST_JAVAW_STAND_IN));
  EXPECT_EQ(read_text(runtime() / "lib" / "server" / "classes.jsa"), "stand-in archive");
  EXPECT_FALSE(fs::exists(runtime() / "bin" / "server"));
  EXPECT_TRUE(fs::exists(runtime() / "success-extracted-mark"));
  EXPECT_EQ(read_text(data() / "Launcher.jar"), small_jar());
  EXPECT_EQ(read_text(data() / ".launcher-etag"), "\"jar-1\"");
  EXPECT_FALSE(fs::exists(data() / ".Launcher.jar.tmp"));

  // One dump, then the launcher; both with exactly their arguments.
  auto started = records(2);
  ASSERT_EQ(started.size(), 2u);
  const json& dump = started[0];
  EXPECT_EQ(dump.at("program"), "java");
  ASSERT_EQ(dump.at("args").size(), 3u) << dump.at("command_line");
  EXPECT_EQ(recorded_path(dump["args"][0]), runtime() / "bin" / "java.exe");
  EXPECT_EQ(dump["args"][1], "-Xshare:dump");
  EXPECT_EQ(dump["args"][2],
            "-XX:SharedArchiveFile=" + utf8(runtime() / "lib" / "server" / "classes.jsa"));
  // The dump's input is closed and its output discarded, never this
  // process's own.
  EXPECT_NE(dump["std"]["input"]["kind"], "file") << dump["std"].dump();
  EXPECT_NE(dump["std"]["output"]["kind"], "file") << dump["std"].dump();
  EXPECT_EQ(testing::inherited_handles(dump), std::vector<json>{}) << dump.dump(2);

  const json& launcher = started[1];
  EXPECT_EQ(launcher.at("program"), "javaw");
  ASSERT_EQ(launcher.at("args").size(), 4u) << launcher.at("command_line");
  EXPECT_EQ(recorded_path(launcher["args"][0]),
            (runtime() / "bin" / "javaw.exe").lexically_normal());
  EXPECT_EQ(launcher["args"][1], "-Dlauncher.noJavaCheck=true");
  EXPECT_EQ(launcher["args"][2], "-jar");
  EXPECT_EQ(recorded_path(launcher["args"][3]), data() / "Launcher.jar");
  EXPECT_EQ(recorded_path(launcher.at("cwd")), fs::current_path().lexically_normal());
  EXPECT_EQ(testing::inherited_handles(launcher), std::vector<json>{}) << launcher.dump(2);
}

TEST_F(WindowsBootstrapTest, AnArchiveUnlikeItsChecksumIsNotUnpacked) {
  // Given a published SHA-1 one digit off: the run ends with the message that
  // names the archive, unpacks nothing and starts nothing.
  std::string expected;
  {
    std::lock_guard lock(mutex_);
    sha1_[5] = sha1_[5] == 'A' ? 'B' : 'A';
    // The run names it as the release reader keeps it: in lower case.
    for (char c : sha1_) {
      expected += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  auto events = start_download();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().name, "download-progress");
  EXPECT_EQ(events.back().name, "error");
  EXPECT_EQ(events.back().payload,
            "\"the downloaded archive runtime.zip does not match its published checksum (SHA-1 " +
                expected + " expected, " + testing::sha1_hex(archive_) + " received)\"");
  EXPECT_EQ(read_text(data() / "runtime.zip"), archive_);
  EXPECT_FALSE(fs::exists(runtime()));
  EXPECT_FALSE(fs::exists(data() / "Launcher.jar"));
}

}  // namespace
}  // namespace tervold
