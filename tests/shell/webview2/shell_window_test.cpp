// The WebView2 window module against the stand-in runtime, in real Win32
// windows under Wine (a display is needed: the test runs under Xvfb). The
// module and the stand-in (WebView2Loader.dll) lie beside this program, as
// the module and the real loader lie beside the installed program.
//
// What this proves is our side of the contract: which window we make, what
// we ask of the web view, how we answer its resource requests, messages,
// navigations and new windows, and what we hand the page. Whether a real
// WebView2 runtime then draws the page is not tested here (none runs under
// Wine).

#include <gtest/gtest.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <tlhelp32.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/first_frame.h"
#include "shell/protocol.h"
#include "shell/shell_api.h"
#include "shell/webview2/com_handler.h"
#include "shell/webview2/window.h"
#include "standin/standin.h"

namespace tervold::shell {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using wv2::narrow;
using wv2::widen;

fs::path exe_path() {
  wchar_t buf[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return fs::path(std::wstring(buf, n));
}

const tervold_shell_api* load_api(const fs::path& module) {
  HMODULE m = LoadLibraryExW(module.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (!m) return nullptr;
  auto entry = reinterpret_cast<tervold_shell_entry_fn>(
      reinterpret_cast<void*>(GetProcAddress(m, TERVOLD_SHELL_ENTRY)));
  return entry ? entry() : nullptr;
}

const StandinApi* standin() {
  HMODULE m = GetModuleHandleW(L"WebView2Loader.dll");
  if (!m) return nullptr;
  auto fn =
      reinterpret_cast<StandinApiFn>(reinterpret_cast<void*>(GetProcAddress(m, "standin_api")));
  return fn ? fn() : nullptr;
}

std::string take(char* text) {
  std::string out = text ? text : "";
  CoTaskMemFree(text);
  return out;
}

// Runs the thread's messages until pred holds or timeout_ms have passed.
template <class Pred>
bool pump_until(Pred pred, int timeout_ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (pred()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void pump_a_while(int ms = 100) {
  pump_until([] { return false; }, ms);
}

fs::path fresh_dir(const char* name) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  auto dir = fs::path(temp) /
             (std::string("tervold-wv2-") + name + "-" + std::to_string(GetCurrentProcessId()));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir);
  return dir;
}

tervold_window_config window_record() {
  tervold_window_config c{};
  c.label = "main";
  c.title = "Tervold Launcher";
  c.page = "index.html";
  c.width = 512;
  c.height = 300;
  c.centred = 1;
  c.resizable = 0;
  c.decorated = 0;
  c.transparent = 1;
  c.skip_taskbar = 0;
  c.takes_focus = 1;
  c.private_browsing = 1;
  c.zoom_shortcuts = 0;
  c.developer_tools = 0;
  c.grant_minimize = 1;
  c.grant_start_dragging = 1;
  c.grant_toggle_maximize = 1;
  // No scheme: a test must never open the system's browser.
  c.open_link_schemes = "";
  return c;
}

std::string page_uri(std::string_view path = "/index.html") {
  return std::string(kOrigin) + std::string(path);
}

class ShellWindow : public ::testing::Test {
 public:
  void SetUp() override {
    api_ = load_api(exe_path().parent_path() / "tervold-shell-test.dll");
    ASSERT_NE(api_, nullptr) << "cannot load tervold-shell-test.dll";
    ASSERT_EQ(api_->abi_version, TERVOLD_SHELL_ABI_VERSION);
    data_ = fresh_dir("data");
    web_data_ = narrow((data_ / "EBWebView").wstring());
    config_ = window_record();
    config_.web_data_dir = web_data_.c_str();
    char error[512] = {};
    shell_ = api_->create(&config_, &ShellWindow::on_command, this, error, sizeof error);
    ASSERT_NE(shell_, nullptr) << error;
    standin_ = standin();
    ASSERT_NE(standin_, nullptr);
    // The runtime's late completions (the added script's) come in here.
    pump_a_while(50);
    window_ = reinterpret_cast<HWND>(state()["parent"].get<std::uintptr_t>());
    ASSERT_TRUE(IsWindow(window_));
  }

  void TearDown() override {
    if (shell_) api_->destroy(shell_);
    if (standin_) standin_->reset();
    std::error_code ec;
    fs::remove_all(data_, ec);
  }

  json state() const { return json::parse(take(standin_->state())); }

  // The secret, as the page knows it: from the script injected into it.
  std::string nonce() const {
    const json s = state();
    for (const auto& script : s["document_scripts"]) {
      std::smatch m;
      const std::string text = script.get<std::string>();
      if (std::regex_search(text, m, std::regex("const nonce = '([^']*)'"))) return m[1];
    }
    return {};
  }

  HRESULT post(const json& message, const std::string& source = page_uri()) {
    return standin_->post_message(widen(source).c_str(), widen(message.dump()).c_str(), 1);
  }

  json invoke(std::uint64_t id, const std::string& name) const {
    return {{"id", id},
            {"kind", "invoke"},
            {"nonce", nonce()},
            {"name", name},
            {"args", json::object()}};
  }

  // Every script the window executed, and the items of those that deliver.
  std::vector<std::string> executed() const {
    std::vector<std::string> out;
    const json s = state();
    for (const auto& script : s["executed"]) out.push_back(script.get<std::string>());
    return out;
  }
  std::vector<json> delivered() const {
    std::vector<json> items;
    const std::string prefix = "window.__tervold_deliver(";
    for (const auto& script : executed()) {
      if (script.rfind(prefix, 0) != 0) continue;
      auto batch = json::parse(script.substr(prefix.size(), script.rfind(");") - prefix.size()));
      for (auto& item : batch) items.push_back(item);
    }
    return items;
  }
  bool pump_until_delivered(std::size_t count) {
    return pump_until([&] { return delivered().size() >= count; });
  }

  static tervold_command_status on_command(void* user, tervold_shell* shell, const char* name,
                                           size_t name_size, const char*,
                                           void (*set_answer)(void*, const char*),
                                           void* answer_ctx) {
    auto* self = static_cast<ShellWindow*>(user);
    const std::string command(name, name_size);
    self->commands_.push_back(command);
    if (command == "close_app") {
      self->exit_accepted_ = self->api_->request_exit(shell, 0) != 0;
      return TERVOLD_COMMAND_ANSWERED;
    }
    if (command == "start_download") {
      set_answer(answer_ctx, "null");
      return TERVOLD_COMMAND_ANSWERED;
    }
    return TERVOLD_COMMAND_NOT_FOUND;
  }

  const tervold_shell_api* api_ = nullptr;
  const StandinApi* standin_ = nullptr;
  tervold_shell* shell_ = nullptr;
  HWND window_ = nullptr;
  fs::path data_;
  std::string web_data_;
  tervold_window_config config_{};
  std::vector<std::string> commands_;
  bool exit_accepted_ = false;
};

UINT expected_dpi() {
  char buf[16];
  DWORD n = GetEnvironmentVariableA("TERVOLD_TEST_EXPECT_DPI", buf, sizeof buf);
  return n > 0 && n < sizeof buf ? static_cast<UINT>(std::stoul(std::string(buf, n))) : 96;
}

SIZE bitmap_size(HICON icon) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {0, 0};
  BITMAP bm{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return {bm.bmWidth, bm.bmHeight};
}

// Given a monitor at the scale this process was started with (96 DPI, or 144
// in the child of AtScale150), then the window reads back as the record says.
TEST_F(ShellWindow, RecordReadsBackThroughWin32) {
  const UINT dpi = expected_dpi();
  ASSERT_EQ(GetDpiForWindow(window_), dpi);

  // Frameless popup: no caption, no resizing frame, no shadow, a taskbar
  // button (an unowned app window).
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const auto ex = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_TRUE(style & WS_VISIBLE);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_EQ(style & (WS_CAPTION | WS_THICKFRAME | WS_MAXIMIZEBOX | WS_BORDER), 0u);
  EXPECT_TRUE(ex & WS_EX_APPWINDOW);
  EXPECT_EQ(ex & (WS_EX_TOOLWINDOW | WS_EX_DLGMODALFRAME | WS_EX_WINDOWEDGE | WS_EX_CLIENTEDGE |
                  WS_EX_TOPMOST),
            0u);
  EXPECT_EQ(GetWindow(window_, GW_OWNER), nullptr);
  EXPECT_EQ(GetClassLongPtrW(window_, GCL_STYLE) & CS_DROPSHADOW, 0u);

  // 512 x 300 logical pixels at the monitor's scale, centred in its work area.
  RECT r{};
  GetWindowRect(window_, &r);
  RECT client{};
  GetClientRect(window_, &client);
  const int width = MulDiv(512, static_cast<int>(dpi), 96);
  const int height = MulDiv(300, static_cast<int>(dpi), 96);
  EXPECT_EQ(r.right - r.left, width);
  EXPECT_EQ(r.bottom - r.top, height);
  EXPECT_EQ(client.right, width);
  EXPECT_EQ(client.bottom, height);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTOPRIMARY), &mi);
  EXPECT_EQ(r.left, mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - width) / 2);
  EXPECT_EQ(r.top, mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - height) / 2);
  // Its edges are page, not a frame to resize by.
  const LPARAM corner = MAKELPARAM(r.right - 1, r.bottom - 1);
  EXPECT_EQ(SendMessageW(window_, WM_NCHITTEST, 0, corner), HTCLIENT);

  wchar_t title[64] = {};
  GetWindowTextW(window_, title, 64);
  EXPECT_STREQ(title, L"Tervold Launcher");

  // The logo at the sizes of this scale, for the title bar's and the
  // taskbar's places.
  auto big = reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, ICON_BIG, 0));
  auto small = reinterpret_cast<HICON>(SendMessageW(window_, WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(bitmap_size(big).cx, GetSystemMetricsForDpi(SM_CXICON, dpi));
  EXPECT_EQ(bitmap_size(small).cx, GetSystemMetricsForDpi(SM_CXSMICON, dpi));
  EXPECT_NE(GetClassLongPtrW(window_, GCLP_HICON), 0u);

  // The web view fills the window and is see-through where the page paints
  // nothing.
  auto s = state();
  EXPECT_EQ(s["bounds"], json({0, 0, width, height}));
  EXPECT_EQ(s["visible"], true);
  EXPECT_EQ(s["background"], json({0, 0, 0, 0}));
  HWND view = standin_->view_window();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(GetParent(view), window_);
}

// Wine takes the scale of a process from the LogPixels setting it finds when
// it starts; the same test then runs in a child started at 144 DPI.
TEST(ShellWindowScale, RecordAtScale150) {
  if (GetEnvironmentVariableA("TERVOLD_TEST_EXPECT_DPI", nullptr, 0) > 0) GTEST_SKIP();
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  DWORD old = 0;
  DWORD size = sizeof old;
  const bool had = RegQueryValueExW(key, L"LogPixels", nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(&old), &size) == ERROR_SUCCESS;
  DWORD dpi = 144;
  RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi);

  SetEnvironmentVariableW(L"TERVOLD_TEST_EXPECT_DPI", L"144");
  std::wstring command =
      L"\"" + exe_path().wstring() + L"\" --gtest_filter=ShellWindow.RecordReadsBackThroughWin32";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                      nullptr, &si, &pi);
  SetEnvironmentVariableW(L"TERVOLD_TEST_EXPECT_DPI", nullptr);
  DWORD status = 1;
  if (started) {
    WaitForSingleObject(pi.hProcess, 120'000);
    GetExitCodeProcess(pi.hProcess, &status);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
  }
  if (had) {
    RegSetValueExW(key, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old),
                   sizeof old);
  } else {
    RegDeleteValueW(key, L"LogPixels");
  }
  RegCloseKey(key);
  ASSERT_TRUE(started);
  EXPECT_EQ(status, 0u) << "the window at 144 DPI: see the child's output above";
}

TEST_F(ShellWindow, WebViewIsSetUpAsTheRecordSays) {
  auto s = state();
  EXPECT_EQ(s["entry"], "loader");  // a loader beside the module comes first
  EXPECT_EQ(s["user_data_folder"], web_data_);
  EXPECT_EQ(s["browser_folder"], "");  // the installed runtime, found by the loader
  // The browser starts with a see-through ground, before the controller's
  // colour applies: no white flash.
  EXPECT_EQ(s["default_background_env"], "0");
  EXPECT_EQ(s["private_mode"], true);
  const json settings = s["settings"];
  const std::pair<const char*, bool> expected[] = {
      {"IsScriptEnabled", true},
      {"IsWebMessageEnabled", true},
      {"AreDefaultContextMenusEnabled", false},
      {"IsZoomControlEnabled", false},  // Ctrl with +/-/0 and the wheel
      {"AreDevToolsEnabled", false},
      {"AreBrowserAcceleratorKeysEnabled", false},  // reload, find, print, F12
      {"AreHostObjectsAllowed", false},
      {"IsStatusBarEnabled", false},
  };
  for (const auto& [name, value] : expected) EXPECT_EQ(settings[name], value) << name;
  EXPECT_EQ(s["external_drop"], false);
  // Every request comes to the window.
  EXPECT_EQ(s["filters"], json({"*|0"}));
  for (const char* handler : {"NavigationStarting", "NewWindowRequested", "WebResourceRequested",
                              "WebMessageReceived", "ProcessFailed"}) {
    EXPECT_EQ(s["handlers"][handler], 1) << handler;
  }
  EXPECT_EQ(s["navigations"], json({page_uri()}));
  // The bridge: the page's channel, only in the top frame of the origin.
  ASSERT_EQ(s["document_scripts"].size(), 1u);
  const std::string script = s["document_scripts"][0];
  EXPECT_NE(script.find("'chrome.webview'"), std::string::npos);
  EXPECT_NE(script.find("window === window.top && window.location.origin === '" +
                        std::string(kOrigin) + "'"),
            std::string::npos);
  EXPECT_EQ(nonce().size(), 32u);
}

// The runtime completes the added script later; a page loaded before that
// would have no bridge.
TEST_F(ShellWindow, BridgeIsInPlaceBeforeThePageLoads) {
  const json order = state()["order"];
  const auto at = [&](const char* step) {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] == step) return static_cast<int>(i);
    }
    return -1;
  };
  ASSERT_GE(at("AddScriptToExecuteOnDocumentCreated completed"), 0) << order.dump();
  ASSERT_GE(at("Navigate"), 0) << order.dump();
  EXPECT_LT(at("AddScriptToExecuteOnDocumentCreated"),
            at("AddScriptToExecuteOnDocumentCreated completed"));
  EXPECT_LT(at("AddScriptToExecuteOnDocumentCreated completed"), at("Navigate")) << order.dump();
}

// The page's files under the embedded origin, with their content types;
// anything else, on any origin, is a 404.
TEST_F(ShellWindow, PageFilesAreServedAndAnythingElseIs404) {
  struct Case {
    std::string uri;
    int status;
    const char* type;
    const char* file;  // the embedded file whose bytes come back
  };
  const Case cases[] = {
      {page_uri("/index.html"), 200, "text/html", "/index.html"},
      {page_uri("/"), 200, "text/html", "/index.html"},
      {page_uri(""), 200, "text/html", "/index.html"},
      {page_uri("/index.html?run=1#top"), 200, "text/html", "/index.html"},
      {page_uri("/style.css"), 200, "text/css", "/style.css"},
      {page_uri("/harness.js"), 200, "text/javascript", "/harness.js"},
      {page_uri("/nested/deep.js"), 200, "text/javascript", "/nested/deep.js"},
      {page_uri("/nested%2Fdeep.js"), 200, "text/javascript", "/nested/deep.js"},
      {page_uri("/data.json"), 200, "application/json", "/data.json"},
      {page_uri("/logo.svg"), 200, "image/svg+xml", "/logo.svg"},
      {page_uri("/pixel.png"), 200, "image/png", "/pixel.png"},
      {page_uri("/probe.ttf"), 200, "font/ttf", "/probe.ttf"},
      {page_uri("/missing.js"), 404, "text/plain", nullptr},
      {page_uri("/../index.html"), 404, "text/plain", nullptr},
      {page_uri("/nested"), 404, "text/plain", nullptr},
      {page_uri("/INDEX.HTML"), 404, "text/plain", nullptr},
      {"https://example.com/index.html", 404, "text/plain", nullptr},
      {std::string(kOrigin) + ".evil.example/index.html", 404, "text/plain", nullptr},
      {"http://localhost/index.html", 404, "text/plain", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    int matched = 0;
    int status = 0;
    char* headers = nullptr;
    char* body = nullptr;
    std::size_t body_size = 0;
    ASSERT_EQ(
        standin_->request(widen(c.uri).c_str(), &matched, &status, &headers, &body, &body_size),
        S_OK);
    const std::string h = take(headers);
    const std::string b(body, body_size);
    CoTaskMemFree(body);
    EXPECT_EQ(matched, 1);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(h, std::string("Content-Type: ") + c.type);
    if (c.file) {
      const EmbeddedFile* file = find_file(page_files(), c.file);
      ASSERT_NE(file, nullptr);
      auto bytes = inflate_file(*file);
      ASSERT_TRUE(bytes);
      EXPECT_TRUE(b == *bytes) << "body of " << b.size() << " bytes differs";
    }
  }
}

// Only the embedded page's top document, holding the secret, is heard.
TEST_F(ShellWindow, MessagesNeedTheOriginAndTheSecret) {
  struct Case {
    const char* what;
    std::string source;
    std::string nonce;  // "" : none sent
    bool heard;
  };
  const std::string right = nonce();
  ASSERT_FALSE(right.empty());
  const Case cases[] = {
      {"the page", page_uri("/index.html"), right, true},
      {"another document of the origin", page_uri("/other.html?x"), right, true},
      {"no secret", page_uri(), "", false},
      {"a wrong secret", page_uri(), std::string(32, '0'), false},
      {"another origin", "https://example.com/index.html", right, false},
      {"a look-alike host", std::string(kOrigin) + ".evil/index.html", right, false},
      {"the origin on another port", std::string(kOrigin) + ":8080/index.html", right, false},
      {"no document", "", right, false},
  };
  std::uint64_t id = 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    commands_.clear();
    const std::size_t before = delivered().size();
    json message = {
        {"id", ++id}, {"kind", "invoke"}, {"name", "start_download"}, {"args", json::object()}};
    if (!c.nonce.empty()) message["nonce"] = c.nonce;
    ASSERT_EQ(post(message, c.source), S_OK);
    ASSERT_TRUE(pump_until_delivered(before + 1));
    const json reply = delivered().back();
    EXPECT_EQ(reply["id"], id);
    if (c.heard) {
      EXPECT_EQ(commands_, std::vector<std::string>{"start_download"});
      EXPECT_EQ(reply["ok"], true);
      EXPECT_EQ(reply["value"], nullptr);
    } else {
      EXPECT_TRUE(commands_.empty());
      EXPECT_EQ(reply["ok"], false);
      EXPECT_NE(reply["error"].get<std::string>().find("not from the embedded page"),
                std::string::npos);
    }
  }
  // A message that is not a string never came from the injected script.
  commands_.clear();
  const std::size_t before = executed().size();
  ASSERT_EQ(standin_->post_message(widen(page_uri()).c_str(),
                                   widen(invoke(99, "start_download").dump()).c_str(), 0),
            S_OK);
  pump_a_while();
  EXPECT_TRUE(commands_.empty());
  EXPECT_EQ(executed().size(), before);
}

// Events from another thread reach the page in emission order, many to one
// script, each script delivering items in order.
TEST_F(ShellWindow, EventsFromAnyThreadArriveInOrderBatched) {
  ASSERT_EQ(
      post({{"id", 1}, {"kind", "listen"}, {"nonce", nonce()}, {"name", "download-progress"}}),
      S_OK);
  ASSERT_TRUE(pump_until_delivered(1));
  const std::size_t scripts_before = executed().size();

  constexpr int kEvents = 500;
  std::thread run([this] {
    for (int i = 0; i < kEvents; ++i) {
      const std::string payload =
          R"({"downloaded":)" + std::to_string(i) + R"(,"total":)" + std::to_string(kEvents) + "}";
      api_->emit(shell_, "download-progress", payload.c_str());
    }
    api_->emit(shell_, "done", "null");
  });
  run.join();
  ASSERT_TRUE(pump_until_delivered(1 + kEvents + 1));
  const auto items = delivered();
  for (int i = 0; i < kEvents; ++i) {
    const json& item = items[static_cast<std::size_t>(1 + i)];
    ASSERT_EQ(item["event"], "download-progress");
    ASSERT_EQ(item["payload"]["downloaded"], i);
  }
  EXPECT_EQ(items.back()["event"], "done");
  // Emitted before the window's thread looked: one script took them all.
  EXPECT_EQ(executed().size(), scripts_before + 1);
  // A payload that is not one JSON value never becomes code.
  EXPECT_EQ(api_->emit(shell_, "error", "1); alert(1"), 0);
}

TEST_F(ShellWindow, CloseAppEndsTheLoopWithZero) {
  // The page's close_app arrives while the loop runs: from a timer of the
  // window, which the loop dispatches.
  static ShellWindow* self = nullptr;
  self = this;
  // Should it never come, the loop ends with a status of its own.
  SetTimer(window_, 79, 10'000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); });
  ASSERT_NE(SetTimer(window_, 78, 20,
                     [](HWND window, UINT, UINT_PTR id, DWORD) {
                       KillTimer(window, id);
                       self->post(self->invoke(5, "close_app"));
                     }),
            0u);
  EXPECT_EQ(api_->run(shell_), 0);
  KillTimer(window_, 79);
  EXPECT_EQ(commands_, std::vector<std::string>{"close_app"});
  EXPECT_TRUE(exit_accepted_);
  // Without a running loop there is nobody to take the request.
  EXPECT_EQ(api_->request_exit(shell_, 0), 0);
}

TEST_F(ShellWindow, ClosingTheWindowBySystemEndsTheLoopWithZero) {
  SetTimer(window_, 79, 10'000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); });
  PostMessageW(window_, WM_CLOSE, 0, 0);
  EXPECT_EQ(api_->run(shell_), 0);
  KillTimer(window_, 79);
  EXPECT_TRUE(IsWindow(window_));  // it goes with the process
}

TEST_F(ShellWindow, NavigationLeavesNeitherTheOriginNorTheWindow) {
  const std::pair<std::string, bool> navigations[] = {
      {page_uri("/index.html"), false},
      {page_uri("/other.html"), false},
      {"about:blank", false},
      {"https://example.com/", true},
      {"http://localhost/index.html", true},
      {std::string(kOrigin) + ".evil/", true},
      {"file:///C:/windows/win.ini", true},
      {"javascript:alert(1)", true},
  };
  for (const auto& [uri, cancelled] : navigations) {
    int was_cancelled = -1;
    ASSERT_EQ(standin_->navigation(widen(uri).c_str(), &was_cancelled), S_OK);
    EXPECT_EQ(was_cancelled, cancelled ? 1 : 0) << uri;
  }
  // No new window, whatever asks for it: the request is handled without one.
  for (const char* uri :
       {"https://example.com/", "http://tervold.localhost/index.html", "about:blank"}) {
    for (int by_user : {0, 1}) {
      int handled = 0;
      ASSERT_EQ(standin_->new_window(widen(uri).c_str(), by_user, &handled), S_OK);
      EXPECT_EQ(handled, 1) << uri << " by user " << by_user;
    }
  }
  EXPECT_EQ(state()["navigations"].size(), 1u);
}

TEST_F(ShellWindow, GrantedWindowRequests) {
  ASSERT_EQ(post({{"id", 1}, {"kind", "minimize"}, {"nonce", nonce()}}), S_OK);
  ASSERT_TRUE(pump_until_delivered(1));
  EXPECT_EQ(delivered()[0]["ok"], true);
  EXPECT_TRUE(pump_until([&] { return IsIconic(window_) != FALSE; }));
  ShowWindow(window_, SW_RESTORE);
  // A fixed-size window is not maximized by a double click on its handle.
  ASSERT_EQ(post({{"id", 2}, {"kind", "toggleMaximize"}, {"nonce", nonce()}}), S_OK);
  ASSERT_TRUE(pump_until_delivered(2));
  EXPECT_EQ(delivered()[1]["ok"], true);
  EXPECT_FALSE(IsZoomed(window_));
  // No button is held: no drag starts.
  ASSERT_EQ(post({{"id", 3}, {"kind", "startDragging"}, {"nonce", nonce()}}), S_OK);
  ASSERT_TRUE(pump_until_delivered(3));
  EXPECT_EQ(delivered()[2]["ok"], false);
}

// A test host's window on the page: the script runs in the page, and its
// value comes back on the main thread as a string.
TEST_F(ShellWindow, EvaluateRunsInThePageFromAnyThread) {
  struct Outcome {
    bool called = false;
    std::string text;
    bool null_text = false;
  } outcome;
  std::thread([&] {
    EXPECT_EQ(api_->evaluate(
                  "document.title",
                  [](void* user, const char* text) {
                    auto* o = static_cast<Outcome*>(user);
                    o->called = true;
                    o->null_text = text == nullptr;
                    o->text = text ? text : "";
                  },
                  &outcome),
              1);
  }).join();
  ASSERT_TRUE(pump_until([&] { return outcome.called; }));
  EXPECT_EQ(executed().back(), "document.title");
  // The stand-in answers every script with the JSON string "ran".
  EXPECT_FALSE(outcome.null_text);
  EXPECT_EQ(outcome.text, "ran");
}

// ---- no runtime ----

// The message box the window module shows, read and dismissed from another
// thread while the main thread waits in it.
struct BoxWatcher {
  std::atomic<bool> stop{false};
  std::wstring title;
  std::wstring text;
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      while (!stop) {
        HWND box = nullptr;
        EnumWindows(
            [](HWND w, LPARAM p) -> BOOL {
              DWORD pid = 0;
              GetWindowThreadProcessId(w, &pid);
              wchar_t cls[16] = {};
              GetClassNameW(w, cls, 16);
              if (pid == GetCurrentProcessId() && std::wstring(cls) == L"#32770" &&
                  IsWindowVisible(w)) {
                *reinterpret_cast<HWND*>(p) = w;
                return FALSE;
              }
              return TRUE;
            },
            reinterpret_cast<LPARAM>(&box));
        if (box) {
          wchar_t buf[2048] = {};
          GetWindowTextW(box, buf, 2048);
          title = buf;
          EnumChildWindows(
              box,
              [](HWND child, LPARAM p) -> BOOL {
                wchar_t t[2048] = {};
                GetWindowTextW(child, t, 2048);
                *reinterpret_cast<std::wstring*>(p) += std::wstring(t) + L"\n";
                return TRUE;
              },
              reinterpret_cast<LPARAM>(&text));
          PostMessageW(box, WM_COMMAND, IDOK, 0);
          return;
        }
        Sleep(20);
      }
    });
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

// The installed runtime's record in the registry, as its updater writes it:
// the version folder, under HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, in the
// registry's 32-bit view. Removed again when the test ends.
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

// A runtime's version folder under base, with dll (if any) as its
// EBWebView\x64\EmbeddedBrowserWebView.dll.
fs::path lay_out_runtime(const fs::path& base, const wchar_t* version, const fs::path& dll) {
  const fs::path folder = base / "EdgeWebView" / "Application" / version;
  fs::create_directories(folder / "EBWebView" / "x64");
  if (!dll.empty()) {
    fs::copy_file(dll, folder / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
  }
  return folder;
}

struct Missing {
  const char* name;
  const char* loader;       // beside the module: "", "stand-in" or "broken"
  const wchar_t* runtime;   // the recorded runtime's version folder, or null
  const char* runtime_dll;  // in it: "", "stand-in" or "no-entry"
  const char* reason;       // the start of the reason
  const char* reason_part;  // and a part of its rest
};

class NoRuntime : public ::testing::TestWithParam<Missing> {};

TEST_P(NoRuntime, ClearReasonBoxAndNothingWritten) {
  const Missing& c = GetParam();
  // A module of its own folder: with or without a loader beside it.
  const auto folder = fresh_dir(c.name);
  const auto here = exe_path().parent_path();
  fs::copy_file(here / "tervold-shell-test.dll", folder / "tervold-shell-test.dll");
  if (std::string(c.loader) == "stand-in") {
    fs::copy_file(here / "WebView2Loader.dll", folder / "WebView2Loader.dll");
  } else if (std::string(c.loader) == "broken") {
    std::ofstream(folder / "WebView2Loader.dll") << "not a DLL";
  }
  std::optional<RuntimeRecord> record;
  if (c.runtime) {
    const std::string dll = c.runtime_dll;
    const fs::path file = dll == "stand-in"   ? here / "WebView2Loader.dll"
                          : dll == "no-entry" ? here / "tervold-shell-test.dll"
                                              : fs::path();
    record.emplace(HKEY_CURRENT_USER, lay_out_runtime(folder, c.runtime, file));
  }
  const auto* api = load_api(folder / "tervold-shell-test.dll");
  ASSERT_NE(api, nullptr);

  const auto data = fresh_dir("missing-data");
  fs::remove(data);
  const std::string web_data = narrow((data / "EBWebView").wstring());
  auto config = window_record();
  config.web_data_dir = web_data.c_str();
  SetEnvironmentVariableW(L"TERVOLD_STANDIN_RUNTIME", L"missing");
  BoxWatcher box;
  box.start();
  char error[1024] = {};
  tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
  box.finish();
  SetEnvironmentVariableW(L"TERVOLD_STANDIN_RUNTIME", nullptr);

  EXPECT_EQ(shell, nullptr);
  const std::string reason = error;
  EXPECT_EQ(reason.rfind(c.reason, 0), 0u) << reason;
  EXPECT_NE(reason.find(c.reason_part), std::string::npos) << reason;
  EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
  // The user, who has no console, is told in a box.
  EXPECT_EQ(box.title, L"Tervold Launcher");
  EXPECT_NE(box.text.find(L"WebView2 Runtime is needed"), std::wstring::npos) << narrow(box.text);
  EXPECT_NE(box.text.find(widen(reason)), std::wstring::npos) << narrow(box.text);
  EXPECT_NE(box.text.find(L"https://go.microsoft.com/fwlink/p/?LinkId=2124703"),
            std::wstring::npos);
  // Nothing was made for the web view.
  EXPECT_FALSE(fs::exists(data));
  // No window of the module is left.
  EXPECT_EQ(FindWindowW(L"TervoldShellWindow", nullptr), nullptr);
}

constexpr char kNeeded[] =
    "the Microsoft Edge WebView2 Runtime is needed to show the window and is not installed "
    "(https://go.microsoft.com/fwlink/p/?LinkId=2124703)";
constexpr char kUnusable[] =
    "the installed Microsoft Edge WebView2 Runtime cannot be used "
    "(https://go.microsoft.com/fwlink/p/?LinkId=2124703 repairs it); ";

INSTANTIATE_TEST_SUITE_P(
    Cases, NoRuntime,
    ::testing::Values(
        Missing{"NoLoaderNoRuntime", "", nullptr, "", kNeeded, ""},
        Missing{"LoaderFindsNone", "stand-in", nullptr, "", kNeeded, ""},
        Missing{"BrokenLoaderNoRuntime", "broken", nullptr, "", kNeeded, "; cannot load "},
        Missing{"RuntimeWithoutItsDll", "", L"120.0.2210.91", "", kUnusable,
                "120.0.2210.91 is incomplete: "},
        Missing{"RuntimeTooOld", "", L"85.0.564.40", "stand-in", kUnusable,
                "the WebView2 Runtime 85.0.564.40 is too old: 86.0.616.0 or later is needed"},
        Missing{"RuntimeWithoutItsEntryPoint", "", L"120.0.2210.91", "no-entry", kUnusable,
                "EmbeddedBrowserWebView.dll has no CreateWebViewEnvironmentWithOptionsInternal"},
        Missing{"RuntimeFolderNotAVersion", "", L"current", "stand-in", kUnusable,
                "has no version in its folder name"},
        Missing{"RuntimeThatCannotStart", "", L"120.0.2210.91", "stand-in",
                "the WebView2 Runtime 120.0.2210.91 cannot start: ", "(0x80070002)"}),
    [](const ::testing::TestParamInfo<Missing>& p) { return std::string(p.param.name); });

// Without a loader, the installed runtime is called directly: per machine
// (HKEY_LOCAL_MACHINE's 32-bit view) or per user, as its entry point expects
// (checking for a running instance, an installed runtime, the user data
// folder, no options); the object it hands back gives the environment.
TEST(InstalledRuntime, WithoutALoaderTheRuntimeServesTheWindow) {
  const auto here = exe_path().parent_path();
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    const bool machine = root == HKEY_LOCAL_MACHINE;
    SCOPED_TRACE(machine ? "per machine" : "per user");
    const auto folder = fresh_dir(machine ? "runtime-machine" : "runtime-user");
    fs::create_directories(folder / "program");
    fs::copy_file(here / "tervold-shell-test.dll", folder / "program" / "tervold-shell-test.dll");
    RuntimeRecord record(root,
                         lay_out_runtime(folder, L"120.0.2210.91", here / "WebView2Loader.dll"));
    const auto* api = load_api(folder / "program" / "tervold-shell-test.dll");
    ASSERT_NE(api, nullptr);
    const std::string web_data = narrow((folder / "data" / "EBWebView").wstring());
    auto config = window_record();
    config.web_data_dir = web_data.c_str();
    char error[1024] = {};
    tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
    ASSERT_NE(shell, nullptr) << error;
    HMODULE runtime = GetModuleHandleW((folder / "EdgeWebView" / "Application" / "120.0.2210.91" /
                                        "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll")
                                           .c_str());
    ASSERT_NE(runtime, nullptr);
    auto fn = reinterpret_cast<StandinApiFn>(
        reinterpret_cast<void*>(GetProcAddress(runtime, "standin_api")));
    ASSERT_NE(fn, nullptr);
    const json s = json::parse(take(fn()->state()));
    EXPECT_EQ(s["entry"], "runtime");
    EXPECT_EQ(s["check_running_instance"], true);
    EXPECT_EQ(s["runtime_type"], 0);
    EXPECT_EQ(s["user_data_folder"], web_data);
    EXPECT_EQ(s["navigations"], json({page_uri()}));
    EXPECT_TRUE(fs::is_directory(folder / "data" / "EBWebView"));
    api->destroy(shell);
    fn()->reset();
  }
}

// A user data folder the browser cannot make fails the window with the
// runtime's reason, in the box too.
TEST(InstalledRuntime, UserDataFolderThatCannotBeMadeFails) {
  const auto folder = fresh_dir("no-data-folder");
  std::ofstream(folder / "a file") << "in the way";
  const std::string web_data = narrow((folder / "a file" / "EBWebView").wstring());
  const auto* api = load_api(exe_path().parent_path() / "tervold-shell-test.dll");
  ASSERT_NE(api, nullptr);
  auto config = window_record();
  config.web_data_dir = web_data.c_str();
  BoxWatcher box;
  box.start();
  char error[1024] = {};
  tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
  box.finish();
  EXPECT_EQ(shell, nullptr);
  EXPECT_EQ(std::string(error).rfind("the WebView2 loader ", 0), 0u) << error;
  EXPECT_NE(std::string(error).find(" cannot start: "), std::string::npos) << error;
  EXPECT_NE(box.text.find(widen(error)), std::wstring::npos) << narrow(box.text);
  if (const StandinApi* s = standin()) s->reset();
}

// The user's text size enlarges the page (the runtime rasterizes at the
// monitor's scale times the text scale): the window grows by the same
// factor, centred, and the web view fills it, so the page keeps its layout.
TEST(ShellWindowTextScale, WindowGrowsWithTheUsersTextSize) {
  const auto* api = load_api(exe_path().parent_path() / "tervold-shell-test.dll");
  ASSERT_NE(api, nullptr);
  const StandinApi* standin_api = nullptr;
  const UINT dpi = expected_dpi();
  const std::pair<const wchar_t*, double> scales[] = {
      {L"1", 1.0}, {L"1.25", 1.25}, {L"1.5", 1.5}, {L"2", 2.0}, {L"2.25", 2.25}};
  for (const auto& [text, scale] : scales) {
    SCOPED_TRACE(narrow(text));
    const auto data = fresh_dir("text-scale");
    const std::string web_data = narrow((data / "EBWebView").wstring());
    auto config = window_record();
    config.web_data_dir = web_data.c_str();
    SetEnvironmentVariableW(L"TERVOLD_STANDIN_TEXT_SCALE", text);
    char error[1024] = {};
    tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
    SetEnvironmentVariableW(L"TERVOLD_STANDIN_TEXT_SCALE", nullptr);
    ASSERT_NE(shell, nullptr) << error;
    standin_api = standin();
    ASSERT_NE(standin_api, nullptr);
    const json s = json::parse(take(standin_api->state()));
    HWND window = reinterpret_cast<HWND>(s["parent"].get<std::uintptr_t>());
    RECT r{};
    GetWindowRect(window, &r);
    const int width = MulDiv(static_cast<int>(512 * scale + 0.5), static_cast<int>(dpi), 96);
    const int height = MulDiv(static_cast<int>(300 * scale + 0.5), static_cast<int>(dpi), 96);
    EXPECT_EQ(r.right - r.left, width);
    EXPECT_EQ(r.bottom - r.top, height);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &mi);
    EXPECT_EQ(r.left, mi.rcWork.left + (mi.rcWork.right - mi.rcWork.left - width) / 2);
    EXPECT_EQ(r.top, mi.rcWork.top + (mi.rcWork.bottom - mi.rcWork.top - height) / 2);
    EXPECT_EQ(s["bounds"], json({0, 0, width, height}));
    api->destroy(shell);
    standin_api->reset();
    std::error_code ec;
    fs::remove_all(data, ec);
  }
}

struct ProcessCase {
  const char* name;
  int kind;   // COREWEBVIEW2_PROCESS_FAILED_KIND
  bool ends;  // the window tells the user and the loop ends with 1
  const wchar_t* words;
};

class ProcessFailure : public ShellWindow, public ::testing::WithParamInterface<ProcessCase> {};

// The browser's or the page's process gone: the user is told in a box and the
// loop ends with 1 (the program then ends; a run under way is cut, and the
// next start installs again). A page that hangs, or a GPU process that the
// runtime restarts, leaves the window as it is: close_app still ends it.
TEST_P(ProcessFailure, EndsTheWindowOnlyWhenThePageIsGone) {
  const ProcessCase& c = GetParam();
  ASSERT_EQ(standin_->fail_process(c.kind), S_OK);
  static ShellWindow* self = nullptr;
  self = this;
  SetTimer(window_, 79, 30'000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(99); });
  ASSERT_NE(SetTimer(window_, 78, 5'000,
                     [](HWND window, UINT, UINT_PTR id, DWORD) {
                       KillTimer(window, id);
                       self->post(self->invoke(5, "close_app"));
                     }),
            0u);
  BoxWatcher box;
  box.start();
  const int status = api_->run(shell_);
  box.finish();
  KillTimer(window_, 78);
  KillTimer(window_, 79);
  if (c.ends) {
    EXPECT_EQ(status, 1);
    EXPECT_EQ(box.title, L"Tervold Launcher");
    EXPECT_NE(box.text.find(c.words), std::wstring::npos) << narrow(box.text);
    EXPECT_FALSE(IsWindowVisible(window_));
    EXPECT_TRUE(commands_.empty());
  } else {
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(box.text.empty()) << narrow(box.text);
    EXPECT_EQ(commands_, std::vector<std::string>{"close_app"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProcessFailure,
    ::testing::Values(ProcessCase{"BrowserExited", 0, true, L"its browser process ended"},
                      ProcessCase{"RenderExited", 1, true, L"the page's process ended"},
                      ProcessCase{"RenderUnresponsive", 2, false, L""},
                      ProcessCase{"GpuExited", 6, false, L""}),
    [](const ::testing::TestParamInfo<ProcessCase>& p) { return std::string(p.param.name); });

// ---- the program's windowed start, as a process ----

struct HostRun {
  DWORD status = 0xFFFFFFFF;
  std::string err;
  std::wstring box_text;  // the text of a message box it showed, dismissed
};

std::string read_file(const fs::path& path) {
  std::string out;
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  CloseHandle(f);
  return out;
}

// Runs windowed_host for data_dir with the given environment added, its
// standard error in a file, and answers a message box it shows with OK.
HostRun run_process(const std::wstring& command_line,
                    const std::vector<std::pair<std::wstring, std::wstring>>& env,
                    const fs::path& work) {
  HostRun run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const fs::path err_path = work / "host.err";
  HANDLE err = CreateFileW(err_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                           CREATE_ALWAYS, 0, nullptr);
  HANDLE nul =
      CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = nul;
  si.hStdError = err;
  std::wstring command = command_line;
  for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), value.c_str());
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi);
  for (const auto& [name, value] : env) SetEnvironmentVariableW(name.c_str(), nullptr);
  CloseHandle(err);
  CloseHandle(nul);
  if (!started) {
    ADD_FAILURE() << "cannot start " << narrow(command_line);
    return run;
  }
  struct Find {
    DWORD pid;
    HWND box;
  } find{pi.dwProcessId, nullptr};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < deadline) {
    find.box = nullptr;
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
          auto* f = reinterpret_cast<Find*>(p);
          DWORD pid = 0;
          GetWindowThreadProcessId(w, &pid);
          wchar_t cls[16] = {};
          GetClassNameW(w, cls, 16);
          if (pid == f->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(w)) {
            f->box = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&find));
    if (find.box) {
      EnumChildWindows(
          find.box,
          [](HWND child, LPARAM p) -> BOOL {
            wchar_t t[2048] = {};
            GetWindowTextW(child, t, 2048);
            *reinterpret_cast<std::wstring*>(p) += std::wstring(t) + L"\n";
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&run.box_text));
      PostMessageW(find.box, WM_COMMAND, IDOK, 0);
    }
  }
  if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 97);
  WaitForSingleObject(pi.hProcess, INFINITE);
  GetExitCodeProcess(pi.hProcess, &run.status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  run.err = read_file(err_path);
  return run;
}

HostRun run_host(const fs::path& data_dir,
                 const std::vector<std::pair<std::wstring, std::wstring>>& env,
                 const fs::path& work, const std::wstring& scenario = L"") {
  return run_process(L"\"" + (exe_path().parent_path() / "windowed_host.exe").wstring() + L"\" \"" +
                         data_dir.wstring() + L"\" " + scenario,
                     env, work);
}

// The stand-in is as strict as a runtime about the thread it is called on:
// the window's tests would otherwise pass where a real runtime refuses.
TEST(StandIn, ServesOnlyASingleThreadedApartment) {
  HMODULE loader = LoadLibraryExW((exe_path().parent_path() / "WebView2Loader.dll").c_str(),
                                  nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(loader, nullptr);
  auto create = reinterpret_cast<wv2::CreateCoreWebView2EnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  ASSERT_NE(create, nullptr);
  const auto data = fresh_dir("strict");
  const std::wstring folder = (data / "EBWebView").wstring();
  struct Case {
    const char* what;
    int apartment;  // -1: COM not initialised
    HRESULT expected;
  };
  const Case cases[] = {
      {"no COM", -1, CO_E_NOTINITIALIZED},
      {"multithreaded apartment", COINIT_MULTITHREADED, RPC_E_WRONG_THREAD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HRESULT got = S_OK;
    std::thread([&] {
      if (c.apartment >= 0) CoInitializeEx(nullptr, static_cast<DWORD>(c.apartment));
      auto handler =
          wv2::make_handler<wv2::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
              [](HRESULT, wv2::ICoreWebView2Environment*) -> HRESULT { return S_OK; });
      got = create(nullptr, folder.c_str(), nullptr, handler.get());
      if (c.apartment >= 0) CoUninitialize();
    }).join();
    EXPECT_EQ(got, c.expected);
  }
  // Nothing was made for a call it refused.
  EXPECT_FALSE(fs::exists(folder));
  std::error_code ec;
  fs::remove_all(data, ec);
}

// ---- links and early ends ----

// A handler of a scheme of our own, registered as Windows registers URL
// protocols (in the classes root, which Wine keeps per machine): the java
// stand-in, which records how it was started. Removed when the test ends.
class ProtocolHandler {
 public:
  ProtocolHandler(const wchar_t* scheme, const fs::path& program) : key_(scheme) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                    nullptr);
    const std::wstring empty;
    RegSetValueExW(key, L"URL Protocol", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty.c_str()),
                   sizeof(wchar_t));
    RegCloseKey(key);
    const std::wstring command = L"\"" + program.wstring() + L"\" \"%1\"";
    RegCreateKeyExW(HKEY_CLASSES_ROOT, (key_ + L"\\shell\\open\\command").c_str(), 0, nullptr, 0,
                    KEY_SET_VALUE, nullptr, &key, nullptr);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                   static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  ~ProtocolHandler() { RegDeleteTreeW(HKEY_CLASSES_ROOT, key_.c_str()); }
  ProtocolHandler(const ProtocolHandler&) = delete;
  ProtocolHandler& operator=(const ProtocolHandler&) = delete;

 private:
  std::wstring key_;
};

bool process_running(const wchar_t* name) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return false;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32FirstW(snapshot, &entry); more && !found;
       more = Process32NextW(snapshot, &entry)) {
    found = _wcsicmp(entry.szExeFile, name) == 0;
  }
  CloseHandle(snapshot);
  return found;
}

// A link the page sends elsewhere opens in the system's handler, which may
// start a program or show a window of its own: never inside the web view's
// handler, only once it has returned, from the window's own message.
TEST(ShellWindowLinks, ALinkOpensOnlyAfterTheWebViewsHandlerReturned) {
  const auto records = fresh_dir("link-records");
  SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_RECORDS", records.wstring().c_str());
  ProtocolHandler handler(L"tervold-probe", fs::path(TERVOLD_TEST_LINK_HANDLER).make_preferred());
  const auto* api = load_api(exe_path().parent_path() / "tervold-shell-test.dll");
  ASSERT_NE(api, nullptr);
  const auto data = fresh_dir("link-data");
  const std::string web_data = narrow((data / "EBWebView").wstring());
  auto config = window_record();
  config.web_data_dir = web_data.c_str();
  config.open_link_schemes = "tervold-probe";
  char error[1024] = {};
  tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
  ASSERT_NE(shell, nullptr) << error;
  const StandinApi* runtime = standin();
  ASSERT_NE(runtime, nullptr);
  pump_a_while(50);

  int handled = 0;
  ASSERT_EQ(runtime->new_window(L"tervold-probe:hello", 1, &handled), S_OK);
  EXPECT_EQ(handled, 1);
  // The handler has returned and nothing has been started from inside it.
  EXPECT_FALSE(process_running(L"javaw.exe"));
  // The window's own turn opens it.
  const bool opened = pump_until([&] { return !fs::is_empty(records); }, 60'000);
  EXPECT_TRUE(opened);
  if (opened) {
    const auto record = fs::directory_iterator(records)->path();
    pump_until([&] { return read_file(record).find("tervold-probe:hello") != std::string::npos; });
    EXPECT_NE(read_file(record).find("tervold-probe:hello"), std::string::npos)
        << read_file(record);
  }
  api->destroy(shell);
  runtime->reset();
  SetEnvironmentVariableW(L"TERVOLD_TEST_STAND_IN_RECORDS", nullptr);
  // The handler may still be writing its record.
  pump_until([] { return !process_running(L"javaw.exe"); }, 30'000);
  std::error_code ec;
  fs::remove_all(records, ec);
  fs::remove_all(data, ec);
}

// Fills the stack below the caller with a pattern, as later calls would.
__attribute__((noinline)) void scribble_stack() {
  volatile unsigned char junk[64 * 1024];
  for (std::size_t i = 0; i < sizeof junk; ++i) junk[i] = 0xA5;
}

// The loop was asked to end while the runtime was still starting: the wait
// ends early and the window is not built. The runtime completes afterwards
// all the same, into state the handler shares, not into the frame that
// waited, which has returned and whose stack is long reused: the environment
// it hands over is released with the handler, as from any other completion.
TEST(ShellWindowEarlyEnd, ACompletionAfterTheWaitEndedFindsLiveState) {
  const auto* api = load_api(exe_path().parent_path() / "tervold-shell-test.dll");
  ASSERT_NE(api, nullptr);
  // The loader the module will load, loaded first to count before.
  ASSERT_NE(LoadLibraryExW((exe_path().parent_path() / "WebView2Loader.dll").c_str(), nullptr,
                           LOAD_WITH_ALTERED_SEARCH_PATH),
            nullptr);
  const StandinApi* runtime = standin();
  ASSERT_NE(runtime, nullptr);
  const int live_before = json::parse(take(runtime->state())).value("live_environments", -1);
  const auto data = fresh_dir("early-end");
  const std::string web_data = narrow((data / "EBWebView").wstring());
  auto config = window_record();
  config.web_data_dir = web_data.c_str();
  SetEnvironmentVariableW(L"TERVOLD_STANDIN_DELAY_MS", L"500");
  PostQuitMessage(3);
  BoxWatcher box;
  box.start();
  char error[1024] = {};
  tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
  box.finish();
  SetEnvironmentVariableW(L"TERVOLD_STANDIN_DELAY_MS", nullptr);
  EXPECT_EQ(shell, nullptr);
  EXPECT_NE(std::string(error).find("0x80004004"), std::string::npos) << error;  // E_ABORT
  scribble_stack();
  // The runtime's late completion arrives here, and its handler goes.
  const bool completed = pump_until(
      [&] {
        const json order = json::parse(take(runtime->state()))["order"];
        return std::find(order.begin(), order.end(), "environment created") != order.end();
      },
      10'000);
  EXPECT_TRUE(completed);
  pump_a_while(200);
  EXPECT_EQ(json::parse(take(runtime->state()))["live_environments"], live_before);
  runtime->reset();
  std::error_code ec;
  fs::remove_all(data, ec);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// A first start: the page (played by the stand-in) starts the run, sees its
// events in order and closes the application on done; the process ends with
// 0. The web view's data goes under the data directory, whatever letters its
// path holds.
TEST(WindowedStart, FirstStartPlayedByThePageEndsWithZero) {
  const auto work = fresh_dir("first-start");
  const fs::path data = work / L"J\u00fcrgen \u00d8rsted" / "TervoldLauncherStore";
  const fs::path log = work / "standin.log";
  auto run = run_host(
      data, {{L"TERVOLD_STANDIN_PLAY", L"first-start"}, {L"TERVOLD_STANDIN_LOG", log.wstring()}},
      work);
  EXPECT_EQ(run.status, 0u) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(run.box_text.empty()) << narrow(run.box_text);
  EXPECT_EQ(read_file(data / "run.txt"), "started");

  const auto lines = lines_of(read_file(log));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "user-data-folder " + narrow((data / "EBWebView").wstring()));
  EXPECT_EQ(lines[1], "page 200");
  std::vector<std::string> events;
  bool started_answered = false;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].rfind("item ", 0), 0u) << lines[i];
    const json item = json::parse(lines[i].substr(5));
    if (item.contains("event")) {
      events.push_back(item["event"].get<std::string>() + " " + item["payload"].dump());
    } else if (item["id"] == 3) {
      started_answered = item["ok"] == true && item["value"] == nullptr;
    }
  }
  EXPECT_TRUE(started_answered);
  const std::vector<std::string> expected = {
      R"(download-progress {"downloaded":20,"total":100})",
      R"(download-progress {"downloaded":40,"total":100})",
      R"(download-progress {"downloaded":60,"total":100})",
      R"(download-progress {"downloaded":80,"total":100})",
      R"(download-progress {"downloaded":100,"total":100})",
      R"(extract-progress {"processed":1,"total":3})",
      R"(extract-progress {"processed":2,"total":3})",
      R"(extract-progress {"processed":3,"total":3})",
      "running null",
      "done null",
  };
  EXPECT_EQ(events, expected);
  std::error_code ec;
  fs::remove_all(work, ec);
}

// No runtime: one clear line, status 1, a box that says what is needed, and
// nothing written to the data directory.
TEST(WindowedStart, RuntimeMissingEndsWithOneLineStatusOneAndABox) {
  const auto work = fresh_dir("missing");
  const fs::path data = work / "TervoldLauncherStore";
  auto run = run_host(data, {{L"TERVOLD_STANDIN_RUNTIME", L"missing"}}, work);
  EXPECT_EQ(run.status, 1u);
  const std::string line =
      "cannot build the window: the Microsoft Edge WebView2 Runtime is needed to show the window "
      "and is not installed (https://go.microsoft.com/fwlink/p/?LinkId=2124703)\r\n";  // text mode
  EXPECT_EQ(run.err, line);
  EXPECT_NE(run.box_text.find(L"The Microsoft Edge WebView2 Runtime is needed to show this window"),
            std::wstring::npos)
      << narrow(run.box_text);
  EXPECT_FALSE(fs::exists(data));
  std::error_code ec;
  fs::remove_all(work, ec);
}

// Whatever ends the windowed start, the user hears of it in a box: the
// line on standard error goes nowhere for a windowed program.
TEST(WindowedStart, EveryFailureThatEndsTheStartShowsABox) {
  struct Case {
    const wchar_t* scenario;
    DWORD status;
    const char* line;  // the start of the one line on standard error
  };
  const Case cases[] = {
      {L"config-fails", 101,
       "application context failed during creation: the window record is empty\r\n"},
      {L"mta", 1,
       "cannot build the window: the calling thread cannot be a single-threaded apartment: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.scenario));
    const auto work = fresh_dir("failures");
    const fs::path data = work / "TervoldLauncherStore";
    auto run = run_host(data, {}, work, c.scenario);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err.rfind(c.line, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    std::string reason = run.err.substr(0, run.err.size() - 2);
    reason = reason.substr(reason.find(": ") + 2);
    EXPECT_NE(run.box_text.find(widen(reason)), std::wstring::npos)
        << narrow(run.box_text) << " lacks " << reason;
    EXPECT_EQ(run.err.find("Success"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(data / "run.txt"));
    std::error_code ec;
    fs::remove_all(work, ec);
  }
}

// The web view's browser (or the page's) process dies while the run is under
// way: the user is told, the program ends with 1, and no second run starts.
TEST(WindowedStart, WebViewDyingDuringTheRunEndsWithABoxAndNoSecondRun) {
  for (const wchar_t* kill : {L"browser", L"render"}) {
    SCOPED_TRACE(narrow(kill));
    const auto work = fresh_dir("web-view-dies");
    const fs::path data = work / "TervoldLauncherStore";
    const fs::path log = work / "standin.log";
    auto run = run_host(data,
                        {{L"TERVOLD_STANDIN_PLAY", L"first-start"},
                         {L"TERVOLD_STANDIN_KILL", kill},
                         {L"TERVOLD_STANDIN_LOG", log.wstring()}},
                        work, L"slow");
    EXPECT_EQ(run.status, 1u) << run.err;
    EXPECT_NE(run.box_text.find(L"web view (Microsoft Edge WebView2) stopped"), std::wstring::npos)
        << narrow(run.box_text);
    EXPECT_EQ(read_file(data / "run.txt"), "started");
    EXPECT_NE(read_file(log).find("process-failed "), std::string::npos) << read_file(log);
    std::error_code ec;
    fs::remove_all(work, ec);
  }
}

// ---- the program itself ----

// The user's roaming application-data folder, pointed elsewhere for a test:
// Wine's known-folder lookup reads it from the registry. This Wine prefix is
// the window tests' own.
class AppDataRedirect {
 public:
  explicit AppDataRedirect(const fs::path& folder) {
    RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_);
    wchar_t old[MAX_PATH * 2] = {};
    DWORD size = sizeof old;
    DWORD type = 0;
    if (RegQueryValueExW(key_, L"AppData", nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
        ERROR_SUCCESS) {
      old_ = old;
      had_ = true;
    }
    const std::wstring value = folder.wstring();
    RegSetValueExW(key_, L"AppData", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ~AppDataRedirect() {
    if (had_) {
      RegSetValueExW(key_, L"AppData", 0, REG_EXPAND_SZ,
                     reinterpret_cast<const BYTE*>(old_.c_str()),
                     static_cast<DWORD>((old_.size() + 1) * sizeof(wchar_t)));
    } else {
      RegDeleteValueW(key_, L"AppData");
    }
    RegCloseKey(key_);
  }
  AppDataRedirect(const AppDataRedirect&) = delete;
  AppDataRedirect& operator=(const AppDataRedirect&) = delete;

 private:
  static constexpr wchar_t kKey[] =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  HKEY key_ = nullptr;
  std::wstring old_;
  bool had_ = false;
};

// The real program on a first start without a runtime, as a user would run
// it from its folder: one line on standard error, status 1, the box, and an
// application-data folder as empty as before.
TEST(Program, FirstStartWithoutRuntimeChangesNothing) {
  const fs::path build = exe_path().parent_path().parent_path().parent_path().parent_path();
  struct Case {
    const char* name;
    bool loader;  // the stand-in beside the program, finding no runtime
    const char* line_part;
  };
  const Case cases[] = {
      {"program-no-loader", false, "(https://go.microsoft.com/fwlink/p/?LinkId=2124703)\r\n"},
      {"program-loader-finds-none", true,
       "(https://go.microsoft.com/fwlink/p/?LinkId=2124703)\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto work = fresh_dir(c.name);
    const auto folder = work / "Tervold Launcher";
    fs::create_directories(folder);
    fs::copy_file(build / "tervold-launcher.exe", folder / "tervold-launcher.exe");
    if (c.loader) {
      fs::copy_file(exe_path().parent_path() / "WebView2Loader.dll", folder / "WebView2Loader.dll");
    }
    const auto appdata = work / "AppData";
    fs::create_directories(appdata);
    HostRun run;
    {
      AppDataRedirect redirect(appdata);
      // The program asks the same as this.
      PWSTR known = nullptr;
      ASSERT_EQ(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known), S_OK);
      EXPECT_EQ(fs::path(known), appdata);
      CoTaskMemFree(known);
      run = run_process(L"\"" + (folder / "tervold-launcher.exe").wstring() + L"\"",
                        {{L"TERVOLD_STANDIN_RUNTIME", L"missing"}}, work);
    }
    EXPECT_EQ(run.status, 1u) << run.err;
    EXPECT_EQ(run.err.rfind("cannot build the window: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("WebView2 Runtime"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.line_part), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.box_text.find(L"WebView2 Runtime is needed"), std::wstring::npos)
        << narrow(run.box_text);
    EXPECT_TRUE(fs::is_empty(appdata));
    std::error_code ec;
    fs::remove_all(work, ec);
  }
}

// A fast launch that cannot start the launcher, run as from Explorer or a
// shortcut: its standard output leads nowhere, so the line it prints there
// would leave a click that seems to do nothing. The same message shows in a
// box, and the status stays 0.
TEST(Program, FastLaunchFailureIsShownInABox) {
  const fs::path build = exe_path().parent_path().parent_path().parent_path().parent_path();
  const auto work = fresh_dir("fast-launch-failure");
  const auto appdata = work / "AppData";
  const auto data = appdata / "TervoldLauncherStore";
  fs::create_directories(data / "JRE-25" / "bin");
  // Installed today, complete: a fast launch. The launcher host compiled
  // into the test build is a loopback port nobody serves here.
  SYSTEMTIME now;
  GetSystemTime(&now);
  char date[32];
  std::snprintf(date, sizeof date, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
  {
    std::ofstream settings(data / "prestarter-config.json", std::ios::binary);
    settings << "{\n  \"java_version\": \"25+37\",\n  \"java_feature_version\": 25,\n"
             << "  \"install_date\": \"" << date << "\"\n}";
  }
  std::ofstream(data / "JRE-25" / "success-extracted-mark").close();
  std::ofstream(data / "JRE-25" / "bin" / "javaw.exe").close();
  HostRun run;
  {
    AppDataRedirect redirect(appdata);
    run = run_process(L"\"" + (build / "tervold-launcher.exe").wstring() + L"\"", {}, work);
  }
  EXPECT_EQ(run.status, 0u) << run.err;
  EXPECT_NE(run.box_text.find(L"Tervold Launcher could not be started."), std::wstring::npos)
      << narrow(run.box_text);
  EXPECT_NE(run.box_text.find(L"error sending request for url ("), std::wstring::npos)
      << narrow(run.box_text);
  std::error_code ec;
  fs::remove_all(work, ec);
}

// ---- the first frame ----

// The module with the program's first frame (the same window otherwise).
const tervold_shell_api* frame_api() {
  return load_api(exe_path().parent_path() / "tervold-shell-frame-test.dll");
}

// Whether the window's pixels are the picture's (every 7th pixel of it, and
// the four corner pixels). A see-through window is checked where the picture
// is opaque only (Wine has no compositor to show the rest); an opaque window
// everywhere, the picture standing on the page's white ground.
bool shows_picture(HWND window, const Picture& picture, bool see_through, std::string* where) {
  HDC dc = GetDC(window);
  bool same = dc != nullptr;
  auto check = [&](int x, int y) {
    const std::uint8_t* p = picture.pixels.data() + (std::size_t(y) * picture.width + x) * 4;
    if (!same || (see_through && p[3] != 255)) return;
    const int clear = 255 - p[3];
    const COLORREF c = GetPixel(dc, x, y);
    same = GetRValue(c) == p[2] + clear && GetGValue(c) == p[1] + clear &&
           GetBValue(c) == p[0] + clear;
    if (!same) *where = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
  };
  for (int y = 0; y < picture.height; y += 7) {
    for (int x = 0; x < picture.width; x += 7) check(x, y);
  }
  for (int y : {0, picture.height - 1}) {
    for (int x : {0, picture.width - 1}) check(x, y);
  }
  if (dc) ReleaseDC(window, dc);
  return same;
}

HWND find_shell_window() {
  HWND w = FindWindowW(L"TervoldShellWindow", L"Tervold Launcher");
  return w && IsWindowVisible(w) ? w : nullptr;
}

// Given a web view whose browser does not start (its environment would
// complete only in ten minutes), the window is on the screen all the same,
// painted with the page's first frame; a press on the picture moves it
// (the caption's hit test) except on its buttons, and its close button ends
// the application as close_app would: the build stops quietly and the loop
// ends with 0, no box, no controller ever asked for.
TEST(FirstFrameWindow, ShownBeforeTheWebViewStartsAndClosedOnThePicture) {
  const auto* api = frame_api();
  ASSERT_NE(api, nullptr) << "cannot load tervold-shell-frame-test.dll";
  const auto table = first_frame_files();
  ASSERT_GT(table.count, 0u);
  const auto controls = frame_controls(table);
  const FrameControl* close = nullptr;
  for (const auto& c : controls) {
    if (c.name == "close") close = &c;
  }
  ASSERT_NE(close, nullptr);
  const UINT dpi = expected_dpi();
  const double zoom = dpi / 96.0;
  const auto picture =
      first_frame_for(table, MulDiv(512, int(dpi), 96), MulDiv(300, int(dpi), 96), zoom);
  ASSERT_TRUE(picture) << picture.error().message;

  SetEnvironmentVariableW(L"TERVOLD_STANDIN_DELAY_MS", L"600000");
  const auto data = fresh_dir("frame-data");
  const std::string web_data = narrow((data / "EBWebView").wstring());
  auto config = window_record();
  config.web_data_dir = web_data.c_str();
  struct Seen {
    bool shown = false;
    std::string differs;
    LRESULT drag = HTNOWHERE, button = HTNOWHERE;
  } seen;
  BoxWatcher box;
  box.start();
  std::thread user([&] {
    HWND w = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!w) w = find_shell_window();
      if (w && shows_picture(w, *picture, true, &seen.differs)) {
        seen.shown = true;
        break;
      }
      Sleep(20);
    }
    if (!w) return;
    RECT r{};
    GetWindowRect(w, &r);
    const int cx = int((close->left + close->width / 2) * zoom);
    const int cy = int((close->top + close->height / 2) * zoom);
    seen.drag = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + 60, r.top + 260 * zoom));
    seen.button = SendMessageW(w, WM_NCHITTEST, 0, MAKELPARAM(r.left + cx, r.top + cy));
    PostMessageW(w, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(cx, cy));
    PostMessageW(w, WM_LBUTTONUP, 0, MAKELPARAM(cx, cy));
  });
  char error[512] = {};
  tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
  user.join();
  SetEnvironmentVariableW(L"TERVOLD_STANDIN_DELAY_MS", nullptr);
  ASSERT_NE(shell, nullptr) << error;
  EXPECT_EQ(api->run(shell), 0);
  box.finish();
  const json s = json::parse(take(standin()->state()));
  api->destroy(shell);
  standin()->reset();
  EXPECT_TRUE(seen.shown) << "the window does not show the first frame; first difference at "
                          << seen.differs;
  EXPECT_EQ(seen.drag, HTCAPTION);
  EXPECT_EQ(seen.button, HTCLIENT);
  EXPECT_EQ(box.title, L"") << narrow(box.text);
  for (const auto& step : s["order"])
    EXPECT_EQ(step.get<std::string>().find("ontroller"), std::string::npos) << step;
  std::error_code ec;
  fs::remove_all(data, ec);
}

// Given a window that is not see-through, its picture's see-through corners
// show the white ground the page will stand on, as the web view's default
// background is then; until it is closed the web view never starts.
TEST(FirstFrameWindow, AnOpaqueWindowShowsThePictureOnThePagesGround) {
  const auto* api = frame_api();
  ASSERT_NE(api, nullptr);
  const UINT dpi = expected_dpi();
  const auto picture = first_frame_for(first_frame_files(), MulDiv(512, int(dpi), 96),
                                       MulDiv(300, int(dpi), 96), dpi / 96.0);
  ASSERT_TRUE(picture) << picture.error().message;
  ASSERT_LT(picture->pixels[3], 255) << "the picture has no see-through corner to check";

  SetEnvironmentVariableW(L"TERVOLD_STANDIN_DELAY_MS", L"600000");
  const auto data = fresh_dir("frame-opaque");
  const std::string web_data = narrow((data / "EBWebView").wstring());
  auto config = window_record();
  config.web_data_dir = web_data.c_str();
  config.transparent = 0;
  bool shown = false;
  std::string differs;
  std::thread user([&] {
    HWND w = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!w) w = find_shell_window();
      if (w && shows_picture(w, *picture, false, &differs)) {
        shown = true;
        break;
      }
      Sleep(20);
    }
    if (w) PostMessageW(w, WM_CLOSE, 0, 0);
  });
  char error[512] = {};
  tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
  user.join();
  SetEnvironmentVariableW(L"TERVOLD_STANDIN_DELAY_MS", nullptr);
  ASSERT_NE(shell, nullptr) << error;
  EXPECT_EQ(api->run(shell), 0);
  api->destroy(shell);
  standin()->reset();
  EXPECT_TRUE(shown) << "the window does not show the picture on white; first difference at "
                     << differs;
  std::error_code ec;
  fs::remove_all(data, ec);
}

// Given the web view in place, it waits outside the window's client area
// (clipped away, drawing at its real size) until the page says it has drawn
// its first frame; then it fills the window, which stops painting the
// picture and hands the pointer to the page.
TEST(FirstFrameWindow, TheWebViewTakesTheWindowOnceThePageHasDrawn) {
  const auto* api = frame_api();
  ASSERT_NE(api, nullptr);
  const auto data = fresh_dir("frame-reveal");
  const std::string web_data = narrow((data / "EBWebView").wstring());
  auto config = window_record();
  config.web_data_dir = web_data.c_str();
  char error[512] = {};
  tervold_shell* shell = api->create(&config, nullptr, nullptr, error, sizeof error);
  ASSERT_NE(shell, nullptr) << error;
  const auto* standin_api = standin();
  pump_a_while(50);
  auto state = [&] { return json::parse(take(standin_api->state())); };
  HWND w = reinterpret_cast<HWND>(state()["parent"].get<std::uintptr_t>());
  RECT client{};
  GetClientRect(w, &client);
  RECT r{};
  GetWindowRect(w, &r);
  const LPARAM inside = MAKELPARAM(r.left + 60, r.top + 200);
  EXPECT_EQ(state()["bounds"], json({0, client.bottom, client.right, 2 * client.bottom}));
  EXPECT_EQ(state()["visible"], true);
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, inside), HTCAPTION);

  // Held in a variable: a loop over part of a temporary would read it after
  // it is gone.
  std::string nonce;
  const json scripts = state()["document_scripts"];
  for (const auto& script : scripts) {
    std::smatch m;
    const std::string text = script.get<std::string>();
    if (std::regex_search(text, m, std::regex("const nonce = '([^']*)'"))) nonce = m[1];
  }
  // Only the page's own word counts: without the secret, nothing changes.
  const json guessed = {{"id", 1}, {"kind", "painted"}, {"nonce", "guess"}};
  standin_api->post_message(widen(page_uri()).c_str(), widen(guessed.dump()).c_str(), 1);
  EXPECT_EQ(state()["bounds"], json({0, client.bottom, client.right, 2 * client.bottom}));
  ASSERT_FALSE(nonce.empty()) << "the bridge script holds no secret";
  const json painted = {{"id", 2}, {"kind", "painted"}, {"nonce", nonce}};
  standin_api->post_message(widen(page_uri()).c_str(), widen(painted.dump()).c_str(), 1);
  EXPECT_EQ(state()["bounds"], json({0, 0, client.right, client.bottom}));
  EXPECT_EQ(SendMessageW(w, WM_NCHITTEST, 0, inside), HTCLIENT);
  api->destroy(shell);
  standin_api->reset();
  std::error_code ec;
  fs::remove_all(data, ec);
}

}  // namespace
}  // namespace tervold::shell
