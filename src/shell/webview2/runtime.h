#pragma once

// Finding the WebView2 runtime. The one documented way to create a web view
// environment is the loader's export CreateCoreWebView2EnvironmentWithOptions
// (WebView2Loader.dll, shipped with the program): the loader finds the
// installed Evergreen runtime itself. The registry tells only whether a
// runtime is installed, and is read here only to say so when the web view
// cannot be made. Undocumented entry points of the runtime's own DLLs are
// never called.

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "shell/webview2/webview2_api.h"

namespace tervold::shell::wv2 {

// Where the runtime's users can get it.
inline constexpr char kRuntimeDownloadUrl[] = "https://go.microsoft.com/fwlink/p/?LinkId=2124703";

// The loader's export, from WebView2Loader.dll in folder (the folder of the
// window module, which lies beside the program). The DLL's own dependencies
// are looked up only there and in the system folder. The library stays
// loaded for the life of the process.
struct EnvironmentFactory {
  CreateCoreWebView2EnvironmentWithOptionsFn create = nullptr;
};
Result<EnvironmentFactory> load_environment_factory(const std::filesystem::path& folder);

// The version of the installed Evergreen runtime ("pv" of its EdgeUpdate
// client key, per machine or per user), or nothing when none is installed.
std::optional<std::string> installed_runtime_version();

// The one line that says why there is no web view, for a failure of the
// loader (load_error) or of creating the environment (hr). Names the runtime
// as needed when the registry lists none, or when the loader found none.
std::string missing_loader_text(const std::string& load_error);
std::string environment_failure_text(HRESULT hr);

// The system's text for hr, without trailing line breaks, then " (0x…)".
std::string hresult_text(HRESULT hr);

// The folder of the module that holds this code (the window module).
Result<std::filesystem::path> this_module_folder();

}  // namespace tervold::shell::wv2
