// The Windows program as a user runs it, under Wine: the .exe's fast launch
// and its windowed start without a window module, and a whole Bootstrap run
// started through the command handler, as the window's "start_download"
// starts it. java.exe and javaw.exe are stand-ins that record how they were
// started and read their command line as the JDK's launcher does, in the
// system's 8-bit code page. The user's AppData folder is redirected to a
// folder whose path has spaces and letters that no 8-bit code page holds all
// of, as under a user name like "Jürgen Ørsted Сергей 李娜 שרה", or to one
// longer than Windows programs take; that is a user setting of the shared
// Wine prefix, so these tests run alone.

#include <gtest/gtest.h>
#include <windows.h>

#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "config/env.h"
#include "config/layout.h"
#include "config/settings.h"
#include "download/launcher_jar.h"
#include "lib/install/bootstrap.h"
#include "lib/start/commands.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "platform/fs.h"
#include "platform/process.h"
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

// "Jürgen Ørsted Сергей 李娜 שרה": spaces, Latin letters beyond ASCII,
// Cyrillic, Chinese and Hebrew. No 8-bit code page holds all of them, so
// Java's launcher would read every path below it with question marks.
const fs::path kUserFolder = fs::path(
    L"J\u00fcrgen \u00d8rsted \u0421\u0435\u0440\u0433\u0435\u0439 \u674e\u5a1c "
    L"\u05e9\u05e8\u05d4");

// A user folder deep enough that the runtime's programs lie beyond the 260
// characters that Windows starts a program from and Java opens a file by.
const fs::path kLongUserFolder =
    fs::path(std::wstring(110, L'x')) / fs::path(std::wstring(110, L'y'));

fs::path windows_path(const std::string& built_in) { return fs::path(built_in).make_preferred(); }

class WindowsProgramTest : public ::testing::Test {
 protected:
  explicit WindowsProgramTest(const fs::path& user_folder = kUserFolder)
      : app_data_(tmp_.path() / user_folder / "AppData" / "Roaming"), redirect_(app_data_) {}

  fs::path data() const { return app_data_ / "TervoldLauncherStore"; }
  fs::path runtime() const { return data() / "JRE-25"; }

  config::Env data_env() const { return testing::test_env(data()); }

  std::map<std::wstring, std::wstring> program_env() const {
    return {{L"TERVOLD_TEST_STAND_IN_RECORDS", records_.wstring()}};
  }

  // The environment in which a started javaw stand-in plays a launcher that
  // keeps running (holding its JAR and its runtime's modules) until
  // release_launchers().
  std::map<std::wstring, std::wstring> running_launcher_env() const {
    auto env = program_env();
    env[L"TERVOLD_TEST_STAND_IN_HOLD"] = launchers_end_.wstring();
    return env;
  }
  void release_launchers() { write_text(launchers_end_, "end"); }

  testing::ExeRun run_program(testing::StdHandles handles = testing::StdHandles::kFiles) {
    return testing::run_exe(windows_path(TERVOLD_TEST_PROGRAM), {}, program_env(), work_, handles);
  }
  testing::ExeRun run_program(const std::map<std::wstring, std::wstring>& env) {
    return testing::run_exe(windows_path(TERVOLD_TEST_PROGRAM), {}, env, work_);
  }

  std::vector<json> records(size_t count) { return testing::stand_in_records(records_, count); }

  testing::TempDir tmp_;
  fs::path app_data_;
  testing::AppDataFolder redirect_;
  fs::path records_ = tmp_ / "records";
  fs::path work_ = tmp_ / "work dir";
  fs::path launchers_end_ = tmp_ / "launchers may end";

  void SetUp() override {
    fs::create_directories(records_);
    fs::create_directories(work_);
  }
  // A launcher left running by a failed test ends with it.
  void TearDown() override { release_launchers(); }
};

// The launcher's command line: exactly three arguments after the program,
// each path readable by Java's launcher through the 8-bit command line, so
// that it finds its runtime and opens its JAR.
void expect_launcher_command(const json& record, const fs::path& runtime, const fs::path& data) {
  EXPECT_EQ(record.at("program"), "javaw");
  ASSERT_EQ(record.at("args").size(), 4u) << record.at("command_line");
  EXPECT_EQ(recorded_path(record["args"][0]), (runtime / "bin" / "javaw.exe").lexically_normal());
  EXPECT_EQ(record["args"][1], "-Dlauncher.noJavaCheck=true");
  EXPECT_EQ(record["args"][2], "-jar");
  EXPECT_EQ(recorded_path(record["args"][3]), data / "Launcher.jar");
  EXPECT_EQ(record.at("ansi_args"), record.at("args")) << record.dump(2);
  EXPECT_TRUE(record.at("home_found")) << record.dump(2);
  ASSERT_TRUE(record.contains("jar")) << record.dump(2);
  EXPECT_TRUE(record["jar"].at("opened")) << record.dump(2);
  EXPECT_EQ(recorded_path(record["jar"].at("path")), data / "Launcher.jar");
  EXPECT_EQ(testing::inherited_handles(record), std::vector<json>{}) << record.dump(2);
}

// The fast launch against the launcher host compiled into the test build.
class FastLaunchTest : public WindowsProgramTest {
 protected:
  explicit FastLaunchTest(const fs::path& user_folder = kUserFolder)
      : WindowsProgramTest(user_folder) {}

  void SetUp() override {
    WindowsProgramTest::SetUp();
    port_ = testing::loopback_port(TERVOLD_TEST_LAUNCHER_URL);
    if (port_ == 0) GTEST_SKIP() << "this build's launcher host is not on loopback";
    launcher_.server().Get(
        "/Tervold.jar", [this](const httplib::Request& req, httplib::Response& res) {
          std::lock_guard lock(mutex_);
          if_none_match_.push_back(req.get_header_value("If-None-Match"));
          res.status = status_;
          if (status_ == 200 && req.get_header_value("If-None-Match") == tag_) {
            res.status = 304;
          } else if (status_ == 200) {
            res.set_header("ETag", tag_);
            res.set_content(*jar_, "application/java-archive");
          }
        });
  }

  // What the host serves from now on.
  void serve(const std::string& tag, const std::string& jar) {
    std::lock_guard lock(mutex_);
    tag_ = tag;
    jar_ = &jar;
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
    expect_launcher_command(record, runtime(), data());
    // The launcher keeps the program's working directory.
    EXPECT_EQ(recorded_path(record.at("cwd")), work_.lexically_normal());
  }

  int port_ = 0;
  std::mutex mutex_;
  int status_ = 200;
  std::string tag_ = "\"jar-1\"";
  const std::string* jar_ = &small_jar();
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
// message has nowhere to go but its box (which needs a display: the
// display tests show it), and the fast launch still ends as always.
TEST_F(FastLaunchTest, FailureWithoutStandardHandlesStillEndsWithStatusZero) {
  install_runtime();
  fs::remove(runtime() / "bin" / "javaw.exe");
  launcher_.start(port_);

  auto run = run_program(testing::StdHandles::kNone);
  EXPECT_EQ(run.exit_status, 0);
  std::lock_guard lock(mutex_);
  EXPECT_EQ(if_none_match_.size(), 1u);  // it got as far as the launcher host
}

// A running launcher holds its JAR open as every Java VM does, sharing
// reading and writing but not deletion, and Windows then lets no rename
// replace it. The launcher still starts, on the JAR that is there, and the
// new JAR waits beside it with its tag; the tag beside Launcher.jar keeps
// describing Launcher.jar. Once the old launcher has ended, the next start
// puts the new JAR in place without fetching it again.
TEST_F(FastLaunchTest, ANewJarWaitsWhileARunningLauncherHoldsTheOldOne) {
  install_runtime();
  launcher_.start(port_);
  const auto holding = running_launcher_env();

  auto first = run_program(holding);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  ASSERT_EQ(records(1).size(), 1u);

  serve("\"jar-2\"", testing::newer_jar());
  auto second = run_program(holding);
  EXPECT_EQ(second.exit_status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  auto started = records(2);
  ASSERT_EQ(started.size(), 2u);
  expect_launcher_started(started[1]);
  EXPECT_EQ(read_text(data() / "Launcher.jar"), small_jar());
  EXPECT_EQ(read_text(data() / ".launcher-etag"), "\"jar-1\"");
  EXPECT_EQ(read_text(data() / ".Launcher.jar.pending"), testing::newer_jar());
  EXPECT_EQ(read_text(data() / ".launcher-etag.pending"), "\"jar-2\"");

  // While both launchers run, the host is asked about the JAR that waits.
  auto third = run_program(holding);
  EXPECT_EQ(third.exit_status, 0) << third.err;
  EXPECT_EQ(third.out, "");
  ASSERT_EQ(records(3).size(), 3u);

  release_launchers();
  ASSERT_TRUE(testing::wait_until_released(data() / "Launcher.jar"));
  auto fourth = run_program();
  EXPECT_EQ(fourth.exit_status, 0) << fourth.err;
  EXPECT_EQ(fourth.out, "");
  started = records(4);
  ASSERT_EQ(started.size(), 4u);
  expect_launcher_started(started[3]);
  EXPECT_EQ(read_text(data() / "Launcher.jar"), testing::newer_jar());
  EXPECT_EQ(read_text(data() / ".launcher-etag"), "\"jar-2\"");
  EXPECT_FALSE(fs::exists(data() / ".Launcher.jar.pending"));
  EXPECT_FALSE(fs::exists(data() / ".launcher-etag.pending"));
  std::lock_guard lock(mutex_);
  EXPECT_EQ(if_none_match_, (std::vector<std::string>{"", "\"jar-1\"", "\"jar-2\"", "\"jar-2\""}));
}

// A scanner or a backup that holds the settings file for a moment, sharing
// nothing, is waited for: the start is still a fast launch, not a window.
TEST_F(FastLaunchTest, SettingsHeldForAMomentStillGiveAFastLaunch) {
  install_runtime();
  launcher_.start(port_);
  const fs::path held = tmp_ / "held";
  ASSERT_TRUE(
      platform::spawn_detached(TERVOLD_TEST_WINDOWS_CHILD,
                               {"hold-file", utf8::from_path(data() / "prestarter-config.json"),
                                utf8::from_path(held), "1500"})
          .ok());
  for (int i = 0; i < 3000 && !fs::exists(held); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(held));

  auto run = run_program();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  auto started = records(1);
  ASSERT_EQ(started.size(), 1u);
  expect_launcher_started(started[0]);
}

// A DLL planted beside the program under the name of a system DLL that is
// none of Windows' known ones (here with Wine told to prefer such a DLL, as
// Windows does) is never loaded: the program takes those from System32.
TEST_F(FastLaunchTest, DllsPlantedBesideTheProgramAreNotLoaded) {
  install_runtime();
  launcher_.start(port_);
  const fs::path downloads = tmp_ / "Downloads";
  const fs::path loaded = tmp_ / "loaded";
  fs::create_directories(downloads);
  fs::create_directories(loaded);
  fs::copy_file(windows_path(TERVOLD_TEST_PROGRAM), downloads / "tervold-launcher.exe");
  for (const char* dll : {"winhttp.dll", "crypt32.dll", "bcrypt.dll"}) {
    fs::copy_file(windows_path(TERVOLD_TEST_PLANTED_DLLS) / dll, downloads / dll);
  }
  auto env = program_env();
  env[L"TERVOLD_TEST_PLANTED_RECORDS"] = loaded.wstring();
  wchar_t overrides[4096] = L"";
  ::GetEnvironmentVariableW(L"WINEDLLOVERRIDES", overrides, 4096);
  env[L"WINEDLLOVERRIDES"] = std::wstring(overrides) + L";winhttp,crypt32,bcrypt=n,b";

  auto run = testing::run_exe(downloads / "tervold-launcher.exe", {}, env, work_);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.out, "");
  std::vector<std::string> planted_loaded;
  for (const auto& entry : fs::directory_iterator(loaded)) {
    planted_loaded.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(planted_loaded, std::vector<std::string>{});
  auto started = records(1);
  ASSERT_EQ(started.size(), 1u);
  expect_launcher_started(started[0]);
}

// A launcher update that finds .launcher.lock held, by anything, waits for
// it only so long, then goes on without it: the holder need not be ours,
// and each further start would otherwise wait behind it too.
TEST_F(WindowsProgramTest, AHeldLauncherLockIsWaitedForOnlySoLong) {
  testing::LoopbackServer host;
  host.server().Get("/Tervold.jar", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"jar-1\"");
    res.set_content(small_jar(), "application/java-archive");
  });
  host.start();
  fs::create_directories(data());
  const fs::path lock = data() / ".launcher.lock";
  const fs::path ready = tmp_ / "locked";
  const fs::path release = tmp_ / "unlock";
  ASSERT_TRUE(platform::spawn_detached(TERVOLD_TEST_WINDOWS_CHILD,
                                       {"hold-lock", utf8::from_path(lock), utf8::from_path(ready),
                                        utf8::from_path(release)})
                  .ok());
  for (int i = 0; i < 3000 && !fs::exists(ready); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(ready));

  auto updated = download::update_launcher_jar(
      data(), testing::test_env(data())
                  .launcher(host.base_url())
                  .launcher_lock_wait(std::chrono::milliseconds(500)));
  // The holder still has the lock: the update did not wait for it to let go.
  auto probe = platform::FileLock::try_acquire(lock);
  write_text(release, "go");
  ASSERT_TRUE(updated.ok()) << updated.error().message;
  EXPECT_EQ(read_text(data() / "Launcher.jar"), small_jar());
  ASSERT_TRUE(probe.ok()) << probe.error().message;
  EXPECT_FALSE(probe->acquired());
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
  explicit WindowsBootstrapTest(const fs::path& user_folder = kUserFolder)
      : WindowsProgramTest(user_folder) {}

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
                              R"("filename":")" +
                              filename_ + R"(","size":)" + std::to_string(archive_.size()) +
                              R"(,"sha1":")" + sha1_ +
                              R"(","bundleType":"jre-full","latestLTS":true}])",
                          "application/json");
        });
    download_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      downloads_.push_back(req.path);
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
    // The data directory from the known folder, as the program finds it
    // (unless the test names it).
    context.env = testing::TestEnv(config::production_env());
    if (named_data_dir_) context.env.data_dir = [this] { return Result<fs::path>(data()); };
    context.env = testing::TestEnv(context.env)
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

  // The settings of a runtime installed days ago, with the runtime itself
  // (stand-ins, its modules, its marker) and a launcher JAR.
  void install_runtime(std::int64_t days_ago) {
    auto now = platform::utc_now();
    ASSERT_TRUE(
        config::save_config({"25+37", 25, {now.seconds - days_ago * 86'400, now.nanos}}, data_env())
            .ok());
    testing::install_stand_ins(runtime());
    fs::create_directories(runtime() / "lib");
    write_text(runtime() / "lib" / "modules", "old modules");
    write_text(runtime() / "success-extracted-mark", "");
    write_text(data() / "Launcher.jar", small_jar());
  }

  std::vector<std::string> downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }

  std::string archive_, sha1_;
  std::string filename_ = "runtime.zip";
  bool named_data_dir_ = false;  // the run is given data(), not the known folder
  std::mutex mutex_;
  httplib::Params query_;
  std::vector<std::string> downloads_;
  testing::LoopbackServer api_, download_, launcher_;
};

// The names of the events in order, a run of one kind counted once.
std::vector<std::string> event_names(const std::vector<Event>& events) {
  std::vector<std::string> names;
  for (const auto& e : events) {
    if (names.empty() || names.back() != e.name) names.push_back(e.name);
  }
  return names;
}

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

  const std::vector<std::string> names = event_names(events);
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
  EXPECT_EQ(recorded_path(dump["args"][0]), (runtime() / "bin" / "java.exe").lexically_normal());
  EXPECT_EQ(dump["args"][1], "-Xshare:dump");
  const std::string option = "-XX:SharedArchiveFile=";
  const std::string archive_arg = dump["args"][2];
  ASSERT_EQ(archive_arg.rfind(option, 0), 0u) << archive_arg;
  EXPECT_EQ(recorded_path(archive_arg.substr(option.size())),
            runtime() / "lib" / "server" / "classes.jsa");
  // Java reads them from its 8-bit command line, and could write there.
  EXPECT_EQ(dump.at("ansi_args"), dump.at("args")) << dump.dump(2);
  EXPECT_TRUE(dump.at("home_found")) << dump.dump(2);
  EXPECT_TRUE(dump.at("archive")) << dump.dump(2);
  // The dump's input is closed and its output discarded, never this
  // process's own.
  EXPECT_NE(dump["std"]["input"]["kind"], "file") << dump["std"].dump();
  EXPECT_NE(dump["std"]["output"]["kind"], "file") << dump["std"].dump();
  EXPECT_EQ(testing::inherited_handles(dump), std::vector<json>{}) << dump.dump(2);

  const json& launcher = started[1];
  expect_launcher_command(launcher, runtime(), data());
  EXPECT_EQ(recorded_path(launcher.at("cwd")), fs::current_path().lexically_normal());
}

// A refresh while the launcher runs from the runtime it would unpack over:
// Windows would refuse to replace the running programs halfway through,
// leaving a runtime that starts nothing. The run says so before it changes
// anything: the settings, the runtime and its marker stay as they were, so
// the next start still launches from them. Once the launcher has ended, the
// same run installs.
TEST_F(WindowsBootstrapTest, ARefreshWhileTheLauncherRunsLeavesTheRuntimeAsItWas) {
  install_runtime(31);
  const std::string settings_before = read_text(data() / "prestarter-config.json");
  for (const auto& [name, value] : running_launcher_env()) {
    ::SetEnvironmentVariableW(name.c_str(), value.c_str());
  }
  // Started as the program starts it, so that it finds its runtime and
  // holds what a Java VM holds.
  auto program = platform::path_for_child(runtime() / "bin" / "javaw.exe");
  auto jar = platform::path_for_child(data() / "Launcher.jar");
  ASSERT_TRUE(program.ok() && jar.ok());
  Result<void> launched = platform::spawn_detached(*program, {"-jar", utf8::from_path(*jar)});
  ASSERT_TRUE(launched.ok()) << launched.error().message;
  ASSERT_EQ(records(1).size(), 1u);

  auto events = start_download();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "error");
  EXPECT_EQ(events.back().payload,
            "\"The Java runtime is in use by a running Tervold Launcher: close the Tervold "
            "Launcher and try again\"");
  EXPECT_EQ(downloads(), std::vector<std::string>{});
  EXPECT_EQ(read_text(data() / "prestarter-config.json"), settings_before);
  EXPECT_TRUE(fs::exists(runtime() / "success-extracted-mark"));
  EXPECT_EQ(read_text(runtime() / "lib" / "modules"), "old modules");
  EXPECT_EQ(read_text(runtime() / "bin" / "javaw.exe"), read_text(TERVOLD_TEST_JAVAW_STAND_IN));

  release_launchers();
  ASSERT_TRUE(testing::wait_until_released(runtime() / "lib" / "modules"));
  events = start_download();
  ::SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_RECORDS", nullptr);
  ::SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_HOLD", nullptr);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().payload;
  EXPECT_EQ(read_text(runtime() / "lib" / "modules"), std::string(100'000, 'm'));
}

// A release whose file name Windows takes for a device ("nul.zip" is the
// null device in any folder) is not downloaded under that name: the lookup
// counts as failed and the fixed release is installed.
TEST_F(WindowsBootstrapTest, AReleaseNamedLikeADeviceIsNotDownloadedUnderThatName) {
  for (const char* name : {"nul.zip", "NUL", "Com1.zip"}) {
    SCOPED_TRACE(name);
    {
      std::lock_guard lock(mutex_);
      filename_ = name;
      downloads_.clear();
    }
    auto events = start_download();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "done") << events.back().payload;
    EXPECT_EQ(downloads(), std::vector<std::string>{"/bell-sw/Liberica/releases/download/25+37/"
                                                    "bellsoft-jre25+37-windows-amd64-full.zip"});
    EXPECT_EQ(read_text(data() / "bellsoft-jre25+37-windows-amd64-full.zip"), archive_);
    // The launcher each case starts has ended before the next case's run
    // looks whether the runtime is in use.
    ASSERT_TRUE(testing::wait_until_released(runtime() / "bin" / "javaw.exe"));
  }
}

// The whole installation in a data folder whose paths are longer than a
// program can be started from: unpacked, its class data made and the
// launcher started, each path Java gets in its short 8.3 spelling.
// The run is given the data folder itself: Wine's known-folder lookup does
// not take a folder that long.
class LongPathBootstrapTest : public WindowsBootstrapTest {
 protected:
  LongPathBootstrapTest() : WindowsBootstrapTest(kLongUserFolder) { named_data_dir_ = true; }
};

// The test's own readers know no long paths: they are given the "\\?\"
// spelling.
fs::path reachable(const fs::path& path) { return fs::path(L"\\\\?\\" + path.wstring()); }

TEST_F(LongPathBootstrapTest, InstallsAndStartsTheLauncherByShortPaths) {
  ASSERT_GE((runtime() / "bin" / "javaw.exe").native().size(), 260u);
  ::SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_RECORDS", records_.c_str());
  auto events = start_download();
  ::SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_RECORDS", nullptr);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "done") << events.back().payload;
  EXPECT_EQ(read_text(reachable(runtime() / "lib" / "server" / "classes.jsa")), "stand-in archive");
  EXPECT_TRUE(fs::exists(reachable(runtime() / "success-extracted-mark")));
  auto started = records(2);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_TRUE(started[0].at("archive")) << started[0].dump(2);
  EXPECT_TRUE(started[0].at("home_found")) << started[0].dump(2);
  // What CreateProcessW was given for the program, and what Java reads.
  for (const json& record : started) {
    EXPECT_LT(record["args"][0].get<std::string>().size(), 260u) << record.dump(2);
  }
  expect_launcher_command(started[1], runtime(), data());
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
