#pragma once

// Finding the WebView2 runtime. A WebView2Loader.dll beside the program (a
// distributor's choice) is used when it has the loader's export; otherwise
// the installed Evergreen runtime is reached directly, through the entry
// point of its EmbeddedBrowserWebView.dll that the loader itself calls (see
// webview2_api.h for where it lies and how it is called). Only when both
// fail is there no web view, and the reason says which step failed.

#include <windows.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/webview2/webview2_api.h"

namespace tervold::shell::wv2 {

// Where the runtime's users can get it.
inline constexpr char kRuntimeDownloadUrl[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// Starts creating an environment whose browser data lives in
// user_data_folder; handler is called later on this thread with an object
// to ask for ICoreWebView2Environment. The DLL behind it stays loaded for
// the life of the process.
using CreateEnvironment = std::function<HRESULT(
    const wchar_t* user_data_folder, ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>;

struct EnvironmentFactory {
  CreateEnvironment create;
  // What answers: "the WebView2 loader PATH" or "the WebView2 Runtime
  // VERSION", for a failure's message.
  std::string source;
};

// One installed runtime as the registry records it: the version folder of
// the value's root (per machine or per user).
struct InstalledRuntime {
  std::string root;  // "per machine" or "per user"
  std::filesystem::path folder;
};

// The installed runtimes the registry records, per machine first, then per
// user; empty when none is.
std::vector<InstalledRuntime> installed_runtimes();

// The version of a runtime folder: its last part, four numbers; nothing when
// it is not one.
std::optional<std::vector<int>> runtime_version(const std::filesystem::path& folder);

// The loader in program_folder when it has its export, else the first
// installed runtime that is new enough, has its DLL and its entry point. On
// failure, one line: that the runtime is needed and not installed, or which
// step failed for the loader and for each installed runtime.
Result<EnvironmentFactory> find_environment_factory(const std::filesystem::path& program_folder);

// The one line for a failure hr of creating the environment through
// factory.
std::string environment_failure_text(const EnvironmentFactory& factory, HRESULT hr);

// The system's text for hr, without trailing line breaks, then " (0x…)".
std::string hresult_text(HRESULT hr);

// "what: the system's text for code", or what alone when the system gave
// no code (0), so that no failure reads as a success.
std::string win32_failure(const std::string& what, DWORD code);

// The folder of the module that holds this code: the program's, or a test
// host's module's.
Result<std::filesystem::path> this_module_folder();

}  // namespace tervold::shell::wv2
