#include "windows/windows_support.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <cwctype>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"
// The fixture's zlib calls take sizes as zlib's uLong, 32 bits on Windows;
// the archives here are small.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#include "support/zip_fixture.h"
#pragma GCC diagnostic pop

namespace tervold::testing {
namespace {

namespace fs = std::filesystem;

// Windows' rules for one argument: quotes around white space or quotes,
// backslashes doubled only before a quote.
void append_argument(std::wstring& line, const std::wstring& arg) {
  // An empty argument needs its quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote the backslashes are doubled and one more escapes the quote itself, so \"
    // becomes \\\". Before another character they stay as they are.
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Windows ignores case in variable names, so an override PATH has to replace an inherited Path
// instead of joining it as a second entry. The comparison also sorts the block by name without
// regard to case.
struct NoCase {
  bool operator()(const std::wstring& a, const std::wstring& b) const {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](wchar_t x, wchar_t y) { return std::towupper(x) < std::towupper(y); });
  }
};

// This process's environment with the overrides, as CreateProcessW takes it.
std::wstring environment_block(const std::map<std::wstring, std::wstring>& overrides) {
  std::map<std::wstring, std::wstring, NoCase> all;
  wchar_t* strings = ::GetEnvironmentStringsW();
  // The strings lie end to end, each with its own terminator; an empty one ends the list.
  for (const wchar_t* p = strings; *p != L'\0'; p += std::wcslen(p) + 1) {
    std::wstring entry = p;
    // Searching from index 1 gives such an entry the name "=C:", so it is carried over like the
    // others.
    size_t eq = entry.find(L'=', 1);  // "=C:=C:\..." entries start with '='
    if (eq != std::wstring::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  ::FreeEnvironmentStringsW(strings);
  for (const auto& [name, value] : overrides) all[name] = value;
  std::wstring block;
  for (const auto& [name, value] : all) block += name + L"=" + value + L'\0';
  // This null, after the last entry's own, ends the block.
  block += L'\0';
  return block;
}

// Opens path with a handle that a child can inherit and the caller must close. Writing creates or
// empties the file; reading needs it to exist. A failure throws, so the result is never
// INVALID_HANDLE_VALUE.
HANDLE inheritable_file(const fs::path& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE h = ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                           write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return h;
}

// The first visible message box (dialog class "#32770") of process id, if
// any.
HWND message_box_of(DWORD id) {
  struct Find {
    DWORD id;
    HWND box;
  } find{id, nullptr};
  ::EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* f = reinterpret_cast<Find*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        wchar_t cls[16] = {};
        ::GetClassNameW(window, cls, 16);
        if (owner == f->id && std::wstring(cls) == L"#32770" && ::IsWindowVisible(window)) {
          // FALSE ends the enumeration at the first match; with no match, box stays null.
          f->box = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.box;
}

// The box's title and the texts of its parts, one a line.
std::string box_text(HWND box) {
  std::wstring text;
  // It captures nothing, so it can serve as the EnumChildWindows callback, and the text travels
  // through param. The box itself gets a direct call because the enumeration visits only its
  // children.
  const auto append = [](HWND window, LPARAM param) -> BOOL {
    wchar_t part[4096] = {};
    ::GetWindowTextW(window, part, 4096);
    if (part[0] != L'\0') *reinterpret_cast<std::wstring*>(param) += std::wstring(part) + L"\n";
    return TRUE;
  };
  append(box, reinterpret_cast<LPARAM>(&text));
  ::EnumChildWindows(box, append, reinterpret_cast<LPARAM>(&text));
  // The first call measures and the second fills. The length is passed explicitly, so no
  // terminator is counted and an empty text gives an empty string.
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), n,
                        nullptr, nullptr);
  return utf8;
}

}  // namespace

// Output goes to two files in work_dir, which are read and removed at the end, so runs that share
// a work_dir must follow one another. With StdHandles::kNone the child gets no standard handles,
// inherits nothing, and out and err are left unfilled. Throws if the process cannot be started.
ExeRun run_exe(const fs::path& program, const std::vector<std::wstring>& args,
               const std::map<std::wstring, std::wstring>& env, const fs::path& work_dir,
               StdHandles handles, std::chrono::milliseconds time_limit) {
  const fs::path out = work_dir / ".exe-out", err = work_dir / ".exe-err";
  const bool files = handles == StdHandles::kFiles;
  HANDLE in_handle = files ? inheritable_file(L"NUL", false) : nullptr;
  HANDLE out_handle = files ? inheritable_file(out, true) : nullptr;
  HANDLE err_handle = files ? inheritable_file(err, true) : nullptr;

  std::wstring line = L"\"" + program.wstring() + L"\"";
  for (const auto& arg : args) {
    line += L' ';
    append_argument(line, arg);
  }
  std::wstring block = environment_block(env);
  STARTUPINFOW info{};
  info.cb = sizeof info;
  // The flag is set even when the three handles are null: that is how the child comes to have no
  // standard handles.
  info.dwFlags = STARTF_USESTDHANDLES;
  info.hStdInput = in_handle;
  info.hStdOutput = out_handle;
  info.hStdError = err_handle;
  PROCESS_INFORMATION pi{};
  BOOL started =
      ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, files,
                       CREATE_UNICODE_ENVIRONMENT, block.data(), work_dir.c_str(), &info, &pi);
  // Taken at once, because the CloseHandle calls below could replace the error code.
  DWORD start_error = ::GetLastError();
  // The child has its own copies by now. Closing these before the check also covers a failed
  // start.
  for (HANDLE h : {in_handle, out_handle, err_handle}) {
    if (h != nullptr) ::CloseHandle(h);
  }
  if (!started) {
    throw std::runtime_error("cannot start " + program.string() + ": error " +
                             std::to_string(start_error));
  }
  ExeRun run;
  const auto deadline = std::chrono::steady_clock::now() + time_limit;
  HWND answered = nullptr;
  // Each wait of up to 50 ms doubles as the pause between two looks for a message box.
  while (::WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT &&
         std::chrono::steady_clock::now() < deadline) {
    HWND box = message_box_of(pi.dwProcessId);
    // A box may stay visible for a while after its OK was posted; remembering it keeps it from
    // being recorded twice.
    if (box == nullptr || box == answered) continue;
    run.boxes.push_back(box_text(box));
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    answered = box;
  }
  // Tells a process that ended from one that ran out of time. The latter is terminated without
  // setting exit_status, and waited for so that it is gone before its output files are read and
  // removed.
  if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
    DWORD status = 0;
    ::GetExitCodeProcess(pi.hProcess, &status);
    run.exit_status = static_cast<int>(status);
  } else {
    ::TerminateProcess(pi.hProcess, 1);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (files) {
    run.out = read_text(out);
    run.err = read_text(err);
    fs::remove(out);
    fs::remove(err);
  }
  return run;
}

// Saves the value's type and bytes for the destructor. RRF_NOEXPAND keeps references such as
// %USERPROFILE% as written, so that the same text can be put back. existed_ is set only after a
// complete read.
UserSetting::UserSetting(std::wstring key, std::wstring name)
    : key_(std::move(key)), name_(std::move(name)) {
  DWORD type = 0, size = 0;
  LSTATUS rc = ::RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(),
                              RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return;
  old_.resize(size);
  rc = ::RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                      &type, old_.data(), &size);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot read a user setting");
  // The size first reported for a text can exceed what is then read, so the buffer is cut to the
  // second answer.
  old_.resize(size);
  existed_ = true;
  type_ = type;
}

UserSetting::~UserSetting() {
  if (existed_) {
    write(type_, old_.data(), static_cast<unsigned long>(old_.size()));
  } else {
    remove();
  }
}

// Creates the key if it is missing. The size is in bytes, and the data must already have the form
// its type calls for.
void UserSetting::write(unsigned long type, const void* data, unsigned long size) {
  HKEY key = nullptr;
  if (::RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
    throw std::runtime_error("cannot open a user setting's key");
  }
  LSTATUS rc = ::RegSetValueExW(key, name_.c_str(), 0, type, static_cast<const BYTE*>(data), size);
  ::RegCloseKey(key);
  if (rc != ERROR_SUCCESS) throw std::runtime_error("cannot write a user setting");
}

void UserSetting::set_text(const std::wstring& value, bool expand) {
  // A registry text is stored with its terminator: "ab" takes (2 + 1) * 2 = 6 bytes.
  write(expand ? REG_EXPAND_SZ : REG_SZ, value.c_str(),
        static_cast<unsigned long>((value.size() + 1) * sizeof(wchar_t)));
}

void UserSetting::set_number(unsigned long value) {
  DWORD v = value;
  write(REG_DWORD, &v, sizeof v);
}

void UserSetting::set_binary(const std::string& bytes) {
  write(REG_BINARY, bytes.data(), static_cast<unsigned long>(bytes.size()));
}

void UserSetting::remove() { ::RegDeleteKeyValueW(HKEY_CURRENT_USER, key_.c_str(), name_.c_str()); }

// setting_ reads the old value as it is constructed, before the body replaces it, and restores it
// when this object is destroyed.
AppDataFolder::AppDataFolder(const fs::path& dir)
    : setting_(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
               L"AppData") {
  // The known folder must exist; the shell reports a missing one as an error.
  fs::create_directories(dir);
  setting_.set_text(dir.wstring(), true);
}

// Waits up to about 20 seconds (2000 rounds of 10 ms) for count records, then returns those found,
// which can be fewer or more. A count of 0 does not wait, so a caller that expects none must first
// allow time for a late one.
std::vector<nlohmann::json> stand_in_records(const fs::path& dir, size_t count) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  for (int i = 0; i < 2000; ++i) {
    found.clear();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path().extension() == ".json") {
        found.emplace_back(entry.last_write_time(ec), entry.path());
      }
    }
    if (found.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Oldest first by last write, with the path deciding ties, so callers can take the records in
  // the order they were written.
  std::sort(found.begin(), found.end());
  std::vector<nlohmann::json> records;
  for (const auto& [time, path] : found) {
    // A record that has just been renamed into place can still be held by
    // the rename for a moment.
    for (int attempt = 0;; ++attempt) {
      try {
        records.push_back(nlohmann::json::parse(read_text(path)));
        break;
      } catch (const std::exception&) {
        // After 201 tries, some 2 seconds, the last error goes to the caller.
        if (attempt == 200) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  return records;
}

// Replaces both programs if present and leaves the rest of runtime_dir alone, so a test can call
// it again to bring back one it deleted.
void install_stand_ins(const fs::path& runtime_dir) {
  fs::create_directories(runtime_dir / "bin");
  fs::copy_file(TERVOLD_TEST_JAVA_STAND_IN, runtime_dir / "bin" / "java.exe",
                fs::copy_options::overwrite_existing);
  fs::copy_file(TERVOLD_TEST_JAVAW_STAND_IN, runtime_dir / "bin" / "javaw.exe",
                fs::copy_options::overwrite_existing);
}

const std::string& small_jar() {
  static const std::string bytes = [] {
    ZipFixtureEntry manifest;
    manifest.name = "META-INF/MANIFEST.MF";
    manifest.data = "Manifest-Version: 1.0\r\nMain-Class: Main\r\n\r\n";
    return make_zip({manifest});
  }();
  return bytes;
}

// The extra entry makes these bytes differ from small_jar(), while the manifest is the same.
const std::string& newer_jar() {
  static const std::string bytes = [] {
    ZipFixtureEntry manifest;
    manifest.name = "META-INF/MANIFEST.MF";
    manifest.data = "Manifest-Version: 1.0\r\nMain-Class: Main\r\n\r\n";
    ZipFixtureEntry notes;
    notes.name = "version.txt";
    notes.data = "2";
    return make_zip({manifest, notes});
  }();
  return bytes;
}

std::string stand_in_runtime_zip() {
  auto entry = [](std::string name, std::string data) {
    ZipFixtureEntry e;
    e.name = "jre-25.0.1-full/" + name;
    e.data = std::move(data);
    e.method = 8;
    e.made_by = 0x0014;
    return e;
  };
  return make_zip({
      entry("bin/java.exe", read_text(TERVOLD_TEST_JAVA_STAND_IN)),
      entry("bin/javaw.exe", read_text(TERVOLD_TEST_JAVAW_STAND_IN)),
      entry("release", "JAVA_VERSION=\"25.0.1\"\n"),
      entry("lib/modules", std::string(100'000, 'm')),
  });
}

int loopback_port(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  return url.rfind(prefix, 0) == 0 ? std::stoi(url.substr(prefix.size())) : 0;
}

// Brings a path from a record into a form that compares equal to the test's own: read as UTF-8,
// without a leading \\?\, with short 8.3 names made long. A path that does not exist keeps its
// names.
fs::path recorded_path(const nlohmann::json& text) {
  const std::string s = text.get<std::string>();
  std::wstring path = fs::path(std::u8string(s.begin(), s.end())).wstring();
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  const DWORD n = ::GetLongPathNameW(path.c_str(), nullptr, 0);
  if (n > 0) {
    std::wstring long_form(n, L'\0');
    const DWORD written = ::GetLongPathNameW(path.c_str(), long_form.data(), n);
    // On success the count leaves out the terminator that n included; a result of n or more would
    // mean the buffer was too small.
    if (written > 0 && written < n) {
      long_form.resize(written);
      path = long_form;
    }
  }
  return fs::path(path).lexically_normal();
}

// Tries for about a minute (6000 rounds of 10 ms) and returns false if the file is still held. The
// probes only open the file and change nothing.
bool wait_until_released(const fs::path& path) {
  // Deleting meets a holder that did not share it (a JVM with its JAR);
  // writing meets a program that runs from the file (Wine lets its image be
  // deleted, never written).
  const auto held = [&path](DWORD access) {
    HANDLE h =
        ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      ::CloseHandle(h);
      return false;
    }
    // Only a sharing violation counts as held; with another error, such as a missing file, there
    // is nothing to wait for.
    return ::GetLastError() == ERROR_SHARING_VIOLATION;
  };
  for (int i = 0; i < 6000; ++i) {
    if (!held(DELETE) && !held(FILE_WRITE_DATA)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// An entry without the "inheritable" flag counts as not inheritable, but a record without
// "handles" throws, so it cannot pass for one with none.
std::vector<nlohmann::json> inherited_handles(const nlohmann::json& record) {
  std::vector<nlohmann::json> inherited;
  for (const auto& h : record.at("handles")) {
    if (h.value("inheritable", false)) inherited.push_back(h);
  }
  return inherited;
}

}  // namespace tervold::testing
