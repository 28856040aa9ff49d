#include "shell/webview2/runtime.h"

#include <cstdio>
#include <vector>

#include "shell/webview2/window.h"

namespace tervold::shell::wv2 {
namespace {

constexpr char kRuntimeNeeded[] =
    "the Microsoft Edge WebView2 Runtime is needed to show the window and is not installed";

// A version counts when it is there and is not 0.0.0.0, which the runtime's
// installer leaves behind after an uninstall.
std::optional<std::string> version_at(HKEY root, const wchar_t* key, REGSAM view) {
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | view, &opened) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<wchar_t> value(64, L'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  LSTATUS rc = ::RegQueryValueExW(opened, kEvergreenVersionValue, nullptr, &type,
                                  reinterpret_cast<BYTE*>(value.data()), &bytes);
  ::RegCloseKey(opened);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  std::wstring text(value.data(), bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  if (text.empty() || text == L"0.0.0.0") return std::nullopt;
  return narrow(text);
}

}  // namespace

Result<EnvironmentFactory> load_environment_factory(const std::filesystem::path& folder) {
  const auto path = folder / kLoaderDll;
  HMODULE loader = ::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    const DWORD code = ::GetLastError();
    return Error{"cannot load " + narrow(path.wstring()) + ": " +
                 hresult_text(HRESULT_FROM_WIN32(code))};
  }
  EnvironmentFactory factory;
  factory.create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(::GetProcAddress(loader, kCreateEnvironmentExport)));
  if (!factory.create) {
    return Error{narrow(path.wstring()) + " has no " + kCreateEnvironmentExport};
  }
  return factory;
}

std::optional<std::string> installed_runtime_version() {
  // The program is 64-bit only: it names the 32-bit node itself, where the
  // per-machine runtime registers on 64-bit Windows.
  if (auto v = version_at(HKEY_LOCAL_MACHINE, kEvergreenClientKeyWow64, 0)) return v;
  return version_at(HKEY_CURRENT_USER, kEvergreenClientKey, 0);
}

std::string missing_loader_text(const std::string& load_error) {
  if (auto version = installed_runtime_version()) {
    return "the WebView2 Runtime " + *version +
           " is installed, but the program's WebView2 loader is missing or broken: " + load_error;
  }
  return std::string(kRuntimeNeeded) + " (" + kRuntimeDownloadUrl + "); " + load_error;
}

std::string environment_failure_text(HRESULT hr) {
  // What the loader answers when it finds no runtime at all.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) {
    return std::string(kRuntimeNeeded) + " (" + kRuntimeDownloadUrl + ")";
  }
  return "the WebView2 Runtime cannot start: " + hresult_text(hr);
}

std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  if (text.empty()) return std::string("error ") + code;
  return narrow(text) + " (" + code + ")";
}

Result<std::filesystem::path> this_module_folder() {
  HMODULE self = nullptr;
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&this_module_folder)), &self)) {
    return Error{"cannot find the window module's own file: " +
                 hresult_text(HRESULT_FROM_WIN32(::GetLastError()))};
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      return Error{"cannot find the window module's own file: " +
                   hresult_text(HRESULT_FROM_WIN32(::GetLastError()))};
    }
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tervold::shell::wv2
