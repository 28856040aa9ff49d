// The Windows program's whole windowed first start under Wine, as a user
// gets it: the real tervold-launcher.exe alone in a folder of its own, and
// the stand-in runtime laid out as an installed Evergreen runtime (its
// version folder recorded in the registry, per user or per machine, with
// the stand-in as EBWebView\x64\EmbeddedBrowserWebView.dll), which plays
// the page (it invokes start_download, and close_app on done). The hosts are
// the ones compiled into this build, on loopback; the runtime archive holds
// stand-ins for java.exe and javaw.exe that record how they were started.
// A window needs a display: this runs in the display's own Wine prefix.

#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "platform/clock.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"
#include "support/test_env.h"
#include "windows/windows_support.h"

namespace tervold {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::loopback_port;
using testing::read_text;
using testing::recorded_path;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// The runtime's record, as its updater writes it: the version folder, in the
// registry's 32-bit view of root. Removed when the test ends.
class RuntimeRecord {
 public:
  RuntimeRecord(HKEY root, const fs::path& folder) : root_(root) {
    if (RegCreateKeyExW(root, kKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      ADD_FAILURE() << "cannot write the runtime's record";
      return;
    }
    const std::wstring value = folder.wstring();
    RegSetValueExW(key_, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~RuntimeRecord() {
    if (!key_) return;
    RegCloseKey(key_);
    RegDeleteKeyExW(root_, kKey, KEY_WOW64_32KEY, 0);
  }
  RuntimeRecord(const RuntimeRecord&) = delete;
  RuntimeRecord& operator=(const RuntimeRecord&) = delete;

 private:
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
  HKEY root_;
  HKEY key_ = nullptr;
};

class WindowsFirstStart : public ::testing::TestWithParam<bool> {};

TEST_P(WindowsFirstStart, PagePlayedByTheStandInInstallsTheRuntimeAndStartsTheLauncher) {
  const int api_port = loopback_port(TERVOLD_TEST_RELEASE_API_URL);
  const int launcher_port = loopback_port(TERVOLD_TEST_LAUNCHER_URL);
  if (api_port == 0 || launcher_port == 0) {
    GTEST_SKIP() << "this build's hosts are not on loopback";
  }
  const bool per_machine = GetParam();

  testing::TempDir tmp;
  // Where a user unpacked the release: the program alone.
  const fs::path folder = tmp / "Tervold Launcher";
  fs::create_directories(folder);
  fs::copy_file(fs::path(TERVOLD_TEST_PROGRAM).make_preferred(), folder / "tervold-launcher.exe");
  // The WebView2 runtime as its installer leaves it.
  const fs::path webview = tmp / "EdgeWebView" / "Application" / "120.0.2210.91";
  fs::create_directories(webview / "EBWebView" / "x64");
  fs::copy_file(fs::path(TERVOLD_TEST_WEBVIEW2_STAND_IN).make_preferred(),
                webview / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  RuntimeRecord record(per_machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, webview);
  const fs::path app_data = tmp.path() / L"J\u00fcrgen \u00d8rsted" / "AppData" / "Roaming";
  testing::AppDataFolder redirect(app_data);
  const fs::path data = app_data / "TervoldLauncherStore";
  const fs::path runtime = data / "JRE-25";
  const fs::path records = tmp / "records";
  const fs::path work = tmp / "work dir";
  fs::create_directories(records);
  fs::create_directories(work);

  const std::string archive = testing::stand_in_runtime_zip();
  std::mutex mutex;
  httplib::Params query;
  testing::LoopbackServer api, download, launcher;
  download.server().Get("/files/runtime.zip", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(archive, "application/zip");
  });
  api.server().Get(
      "/v1/liberica/releases", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        query = req.params;
        res.set_content(R"([{"downloadUrl":")" + download.base_url() +
                            R"(/files/runtime.zip",)"
                            R"("featureVersion":25,"packageType":"zip","version":"25.0.1+11",)"
                            R"("filename":"runtime.zip","size":)" +
                            std::to_string(archive.size()) +
                            R"(,"bundleType":"jre-full","latestLTS":true}])",
                        "application/json");
      });
  launcher.server().Get("/Tervold.jar", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("ETag", "\"jar-1\"");
    res.set_content(testing::small_jar(), "application/java-archive");
  });
  download.start();
  api.start(api_port);
  launcher.start(launcher_port);

  const fs::path log = tmp / "standin.log";
  const auto before = platform::utc_now();
  auto run = testing::run_exe(folder / "tervold-launcher.exe", {},
                              {{L"TERVOLD_STANDIN_PLAY", L"first-start"},
                               {L"TERVOLD_STANDIN_LOG", log.wstring()},
                               {L"TERVOLD_TEST_STAND_IN_RECORDS", records.wstring()}},
                              work);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(query.count("os") ? query.find("os")->second : "(none)", "windows");
  }

  // The page saw the run from its start to its end, in order, and the web
  // view kept its data under the data directory.
  const auto lines = lines_of(read_text(log));
  ASSERT_GE(lines.size(), 2u) << read_text(log);
  EXPECT_EQ(recorded_path(json(lines[0].substr(lines[0].find(' ') + 1))),
            (data / "EBWebView").lexically_normal());
  EXPECT_EQ(lines[1], "page 200");
  std::vector<std::string> phases;
  json last_extract;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind("item ", 0), 0u) << lines[i];
    const json item = json::parse(lines[i].substr(5));
    if (!item.contains("event")) continue;
    const std::string name = item["event"];
    if (phases.empty() || phases.back() != name) phases.push_back(name);
    if (name == "extract-progress") last_extract = item["payload"];
  }
  EXPECT_EQ(phases,
            (std::vector<std::string>{"download-progress", "extract-progress", "running", "done"}));
  EXPECT_EQ(last_extract, json({{"processed", 4}, {"total", 4}}));

  // The installation, recorded.
  auto settings = config::load_config(testing::test_env(data));
  ASSERT_TRUE(settings.has_value());
  EXPECT_EQ(settings->java_version, "25.0.1+11");
  EXPECT_GE(settings->install_date, before);
  EXPECT_TRUE(fs::exists(runtime / "success-extracted-mark"));
  EXPECT_EQ(read_text(runtime / "bin" / "javaw.exe"), read_text(TERVOLD_TEST_JAVAW_STAND_IN));
  EXPECT_EQ(read_text(runtime / "lib" / "server" / "classes.jsa"), "stand-in archive");
  EXPECT_EQ(read_text(data / "Launcher.jar"), testing::small_jar());

  // The class-data dump, then the launcher from the new runtime.
  const auto started = testing::stand_in_records(records, 2);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].at("program"), "java");
  EXPECT_EQ(started[0]["args"][1], "-Xshare:dump");
  const json& started_launcher = started[1];
  EXPECT_EQ(started_launcher.at("program"), "javaw");
  ASSERT_EQ(started_launcher.at("args").size(), 4u) << started_launcher.at("command_line");
  EXPECT_EQ(recorded_path(started_launcher["args"][0]),
            (runtime / "bin" / "javaw.exe").lexically_normal());
  EXPECT_EQ(started_launcher["args"][2], "-jar");
  EXPECT_EQ(recorded_path(started_launcher["args"][3]), (data / "Launcher.jar").lexically_normal());
  EXPECT_EQ(recorded_path(started_launcher.at("cwd")), work.lexically_normal());
  // Nothing came beside the program.
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(folder)) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"tervold-launcher.exe"});
}

INSTANTIATE_TEST_SUITE_P(Runtime, WindowsFirstStart, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "PerMachine" : "PerUser");
                         });

}  // namespace
}  // namespace tervold
