/*
 * Finds a DLL that can create a WebView2 environment and turns failures along the way into
 * one-line messages. The search tries a loader beside the program first, then each runtime folder
 * recorded in the registry, and stops at the first that yields a factory. Each failed step leaves
 * a reason, and these are joined into the final error when nothing serves. The factory holds a
 * bare function pointer into the loaded DLL, which works because no code here frees a module once
 * it is loaded. The text helpers at the end put Win32 codes and HRESULTs into the same wording for
 * every message.
 */
#include "shell/webview2/runtime.h"

#include <cstdio>
#include <cwchar>

#include "shell/webview2/window.h"

namespace tervold::shell::wv2 {
namespace {

constexpr char kRuntimeNeeded[] =
    "the Microsoft Edge WebView2 Runtime is needed to show the window and is not installed";

std::string path_text(const std::filesystem::path& path) { return narrow(path.wstring()); }

// The folder a root records, through the registry's 32-bit view, where the
// runtime's updater writes on every Windows.
std::optional<std::filesystem::path> recorded_folder(HKEY root) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, kEvergreenClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(MAX_PATH, L'\0');
  DWORD type = 0;
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  LSTATUS rc = ::RegQueryValueExW(key, kEvergreenFolderValue, nullptr, &type,
                                  reinterpret_cast<BYTE*>(value.data()), &bytes);
  if (rc == ERROR_MORE_DATA) {
    // On ERROR_MORE_DATA the call has put the needed size in bytes. The extra character also
    // covers an odd byte count: 600 bytes give 301 characters, so 602 bytes are offered. Should
    // the value grow again before the second read, that read fails and the root counts as having
    // no runtime.
    value.assign(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    rc = ::RegQueryValueExW(key, kEvergreenFolderValue, nullptr, &type,
                            reinterpret_cast<BYTE*>(value.data()), &bytes);
  }
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  // The registry returns a string as it was stored, with or without a terminating null, so the
  // text is cut to the bytes read and trailing nulls are then dropped.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  if (value.empty()) return std::nullopt;
  return std::filesystem::path(value);
}

bool older_than_minimum(const std::vector<int>& version) {
  for (std::size_t i = 0; i < 4; ++i) {
    if (version[i] != kMinimumRuntimeVersion[i]) return version[i] < kMinimumRuntimeVersion[i];
  }
  return false;
}

std::string minimum_text() {
  // Four ints of at most 11 characters, three dots and the null make exactly 48.
  char text[48];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", kMinimumRuntimeVersion[0],
                kMinimumRuntimeVersion[1], kMinimumRuntimeVersion[2], kMinimumRuntimeVersion[3]);
  return text;
}

// The loader beside the program: nothing when there is none; an error when
// one is there but cannot serve.
std::optional<Result<EnvironmentFactory>> loader_in(const std::filesystem::path& folder) {
  const auto path = folder / kLoaderDll;
  if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  // Its own dependencies come from its folder or the system's, never from
  // the current directory.
  HMODULE loader = ::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!loader) {
    return Result<EnvironmentFactory>(
        Error{win32_failure("cannot load " + path_text(path), ::GetLastError())});
  }
  auto create = reinterpret_cast<CreateCoreWebView2EnvironmentWithOptionsFn>(
      reinterpret_cast<void*>(::GetProcAddress(loader, kCreateEnvironmentExport)));
  if (!create) {
    return Result<EnvironmentFactory>(
        Error{path_text(path) + " has no " + kCreateEnvironmentExport});
  }
  EnvironmentFactory factory;
  // environment_failure_text recognises a loader by the start of this text, so the two must change
  // together.
  factory.source = "the WebView2 loader " + path_text(path);
  factory.create = [create](const wchar_t* data, auto* handler) {
    // The null first argument names no browser folder, which leaves the loader to find the
    // installed runtime itself.
    return create(nullptr, data, nullptr, handler);
  };
  return Result<EnvironmentFactory>(std::move(factory));
}

Result<EnvironmentFactory> runtime_in(const InstalledRuntime& runtime) {
  const std::string where =
      "the WebView2 Runtime recorded " + runtime.root + " at " + path_text(runtime.folder);
  auto version = runtime_version(runtime.folder);
  if (!version) return Error{where + " has no version in its folder name"};
  const std::string version_text = path_text(runtime.folder.filename());
  // Checked before the DLL is loaded, so a runtime that is too old never enters the process.
  if (older_than_minimum(*version)) {
    return Error{"the WebView2 Runtime " + version_text + " is too old: " + minimum_text() +
                 " or later is needed"};
  }
  const auto dll = runtime.folder / kRuntimeDllInFolder;
  if (::GetFileAttributesW(dll.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return Error{win32_failure(where + " is incomplete: " + path_text(dll), ::GetLastError())};
  }
  HMODULE module = ::LoadLibraryExW(
      dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return Error{win32_failure("cannot load " + path_text(dll), ::GetLastError())};
  auto create = reinterpret_cast<CreateWebViewEnvironmentWithOptionsInternalFn>(
      reinterpret_cast<void*>(::GetProcAddress(module, kRuntimeCreateExport)));
  if (!create) return Error{path_text(dll) + " has no " + kRuntimeCreateExport};
  EnvironmentFactory factory;
  factory.source = "the WebView2 Runtime " + version_text;
  factory.create = [create](const wchar_t* data, auto* handler) {
    return create(true, kInstalledRuntimeType, data, nullptr, handler);
  };
  return factory;
}

}  // namespace

// The order matters: find_environment_factory takes the first usable entry, so a per-user runtime
// serves only when the per-machine one is absent or fails.
std::vector<InstalledRuntime> installed_runtimes() {
  std::vector<InstalledRuntime> found;
  if (auto folder = recorded_folder(HKEY_LOCAL_MACHINE)) found.push_back({"per machine", *folder});
  if (auto folder = recorded_folder(HKEY_CURRENT_USER)) found.push_back({"per user", *folder});
  return found;
}

// Reads digits up to a dot, four times: "120.0.2210.91" gives 120, 0, 2210, 91. An empty part, as
// in "120..1.2", ends the parse with nothing.
std::optional<std::vector<int>> runtime_version(const std::filesystem::path& folder) {
  std::wstring name = folder.filename().wstring();
  if (name.empty()) name = folder.parent_path().filename().wstring();  // a trailing separator
  std::vector<int> parts;
  std::size_t at = 0;
  while (parts.size() < 4) {
    std::size_t end = at;
    while (end < name.size() && name[end] >= L'0' && name[end] <= L'9') ++end;
    // Nine digits at most keep std::stoi within int, since 999999999 is below 2147483647; a longer
    // part would make it throw.
    if (end == at || end - at > 9) return std::nullopt;
    parts.push_back(std::stoi(name.substr(at, end - at)));
    if (parts.size() == 4) {
      if (end != name.size()) return std::nullopt;
      break;
    }
    if (end >= name.size() || name[end] != L'.') return std::nullopt;
    at = end + 1;
  }
  return parts;
}

Result<EnvironmentFactory> find_environment_factory(const std::filesystem::path& program_folder) {
  std::vector<std::string> reasons;
  if (auto loader = loader_in(program_folder)) {
    if (*loader) return std::move(**loader);
    // An unusable loader does not end the search; its reason appears only if every installed
    // runtime fails too.
    reasons.push_back(loader->error().message);
  }
  const auto runtimes = installed_runtimes();
  for (const auto& runtime : runtimes) {
    auto factory = runtime_in(runtime);
    if (factory) return factory;
    reasons.push_back(factory.error().message);
  }
  std::string text;
  if (runtimes.empty()) {
    text = std::string(kRuntimeNeeded) + " (" + kRuntimeDownloadUrl + ")";
  } else {
    text = "the installed Microsoft Edge WebView2 Runtime cannot be used (" +
           std::string(kRuntimeDownloadUrl) + " repairs it)";
  }
  for (const auto& reason : reasons) text += "; " + reason;
  return Error{text};
}

// The same "file not found" code from a directly loaded runtime gets the general text, because
// there a runtime was found and "not installed" would mislead.
std::string environment_failure_text(const EnvironmentFactory& factory, HRESULT hr) {
  // What the loader answers when it finds no runtime at all.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) &&
      factory.source.rfind("the WebView2 loader", 0) == 0) {
    return std::string(kRuntimeNeeded) + " (" + kRuntimeDownloadUrl + ")";
  }
  return factory.source + " cannot start: " + hresult_text(hr);
}

std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n && buffer ? std::wstring(buffer, n) : std::wstring();
  // FormatMessageW allocated this buffer with LocalAlloc, so the text is copied out before it is
  // freed.
  if (buffer) ::LocalFree(buffer);
  // The closing full stop goes as well, since the code follows: "Access is denied." with a line
  // break becomes "Access is denied (0x80070005)".
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  if (text.empty()) return std::string("error ") + code;
  return narrow(text) + " (" + code + ")";
}

std::string win32_failure(const std::string& what, DWORD code) {
  if (code == ERROR_SUCCESS) return what;
  return what + ": " + hresult_text(HRESULT_FROM_WIN32(code));
}

Result<std::filesystem::path> this_module_folder() {
  HMODULE self = nullptr;
  // The address of this function picks out the module that contains it, even when that is a DLL
  // inside another program. The reference count stays unchanged, so there is no handle to release.
  if (!::GetModuleHandleExW(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&this_module_folder)), &self)) {
    return Error{win32_failure("cannot find the program's own file", ::GetLastError())};
  }
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(self, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return Error{win32_failure("cannot find the program's own file", ::GetLastError())};
    // A truncated path returns the full buffer size, so only a smaller count is a complete one.
    // Otherwise the buffer doubles, from 260 to 520 characters and on, and the call is repeated.
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace tervold::shell::wv2
