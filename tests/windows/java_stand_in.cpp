// Stands in for a runtime's bin\java.exe and bin\javaw.exe in the Windows
// tests: records how it was started and, for a class-data dump, makes the
// archive. A Linux program started from Wine loses its exit status and sees
// a Unix view of its arguments, so the stand-in is a Windows program itself.
//
// It reads its arguments as the JDK's Windows launcher does: from
// GetCommandLineA(), the line in the system's 8-bit code page, split by the
// C runtime's rules, and it opens what they name with the ANSI calls. A path
// that does not survive that code page (a user folder "Сергей" under code
// page 1252 reads "??????") is a JAR or an archive it cannot open, as Java
// could not. It finds its runtime from its own path as GetModuleFileNameA
// gives it, as Java finds its home.
//
// The record is a JSON file in the directory named by
// TERVOLD_TEST_STAND_IN_RECORDS, "<program>-<pid>.json", written under
// another name and renamed, so a reader never sees half of it:
//   program       "java" or "javaw" (this executable's name without .exe)
//   command_line  GetCommandLineW() as the parent built it
//   args          CommandLineToArgvW's split of it, the program first
//   cwd           the working directory
//   std           the three standard handles' kinds ("none", "file",
//                 "pipe", "char", "unknown") and, for files, their paths
//   handles       every other handle open in the process, each with its
//                 value, whether it is inheritable, its object type and, for
//                 files, its path: what the parent let the child inherit
//                 shows here, beside what the system opens in every process
//   ansi_args     the split of GetCommandLineA(), as UTF-8
//   home_found    whether the runtime's folder that GetModuleFileNameA
//                 names (the stand-in's folder's parent) can be opened, the
//                 name spelled as Windows gives it (ansi_self)
//   jar           for "-jar PATH": whether PATH opened, and the path of the
//                 file it opened ({"opened": bool, "path": "..."})
//   archive       for "-XX:SharedArchiveFile=PATH" with -Xshare:dump:
//                 whether PATH could be written
//   console_window  whether the process has a console window
// Without the variable it records nothing.
//
// With TERVOLD_TEST_STAND_IN_HOLD naming a file, javaw plays a running
// launcher: it keeps its JAR and its runtime's lib\modules open as a Java VM
// does (reading and writing shared, deletion not), and its own program runs,
// until that file appears (at most two minutes). It exits with status 0.

#include <windows.h>
// After windows.h, which these build on.
#include <shellapi.h>
#include <winternl.h>

#include <cstdint>
#include <cwctype>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring environment(const wchar_t* name) {
  DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  value.resize(::GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

std::string file_path(HANDLE h) {
  wchar_t path[2048];
  DWORD n = ::GetFinalPathNameByHandleW(h, path, 2048, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n == 0 || n >= 2048) return {};
  return narrow(std::wstring_view(path, n));
}

// The path of the file h has open, which was opened by the 8-bit spelling
// ansi_path: from the handle, or where Wine cannot say it for a path past
// MAX_PATH, the long form of the spelling it was opened by.
std::string opened_path(HANDLE h, const std::string& ansi_path) {
  std::string from_handle = file_path(h);
  if (!from_handle.empty()) return from_handle;
  const int k = ::MultiByteToWideChar(CP_ACP, 0, ansi_path.data(),
                                      static_cast<int>(ansi_path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(k > 0 ? k : 0), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi_path.data(), static_cast<int>(ansi_path.size()),
                        wide.data(), k);
  wchar_t long_path[32768];
  const DWORD n = ::GetLongPathNameW(wide.c_str(), long_path, 32768);
  if (n == 0 || n >= 32768) return {};
  return narrow(std::wstring_view(long_path, n));
}

std::string kind(HANDLE h) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return "none";
  switch (::GetFileType(h)) {
    case FILE_TYPE_DISK:
      return "file";
    case FILE_TYPE_PIPE:
      return "pipe";
    case FILE_TYPE_CHAR:
      return "char";
    default:
      return "unknown";
  }
}

// The object type's name ("File", "Event", "Key"...), through ntdll, which
// every process has loaded.
std::string object_type(HANDLE h) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  static auto query = reinterpret_cast<QueryObject>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  if (query == nullptr) return "?";
  alignas(8) unsigned char buffer[1024];
  ULONG size = 0;
  if (query(h, ObjectTypeInformation, buffer, sizeof buffer, &size) < 0) return "?";
  // PUBLIC_OBJECT_TYPE_INFORMATION starts with the type's name.
  const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
  return narrow(std::wstring_view(name->Buffer, name->Length / sizeof(wchar_t)));
}

nlohmann::json standard(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  nlohmann::json j = {{"kind", kind(h)}};
  if (j["kind"] == "file") j["path"] = file_path(h);
  return j;
}

// Every handle value the process holds. Handle values are small multiples
// of four; a few thousand cover everything a fresh process has.
nlohmann::json open_handles() {
  std::set<HANDLE> standard_handles = {::GetStdHandle(STD_INPUT_HANDLE),
                                       ::GetStdHandle(STD_OUTPUT_HANDLE),
                                       ::GetStdHandle(STD_ERROR_HANDLE)};
  nlohmann::json list = nlohmann::json::array();
  for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
    auto h = reinterpret_cast<HANDLE>(value);
    DWORD flags = 0;
    if (!::GetHandleInformation(h, &flags) || standard_handles.count(h)) continue;
    nlohmann::json entry = {{"value", value},
                            {"inheritable", (flags & HANDLE_FLAG_INHERIT) != 0},
                            {"type", object_type(h)}};
    if (entry["type"] == "File" && ::GetFileType(h) == FILE_TYPE_DISK) entry["path"] = file_path(h);
    list.push_back(entry);
  }
  return list;
}

// Text in the system's 8-bit code page as UTF-8, for the record.
std::string from_ansi(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return narrow(wide);
}

// The C runtime's split of a command line, which the Java launcher follows:
// the program up to the first blank or between quotes, then arguments
// separated by blanks, quotes grouping, a backslash run doubled before a
// quote.
std::vector<std::string> split_ansi(const char* line) {
  std::vector<std::string> args;
  const char* p = line;
  std::string program;
  if (*p == '"') {
    for (++p; *p != '\0' && *p != '"'; ++p) program += *p;
    if (*p == '"') ++p;
  } else {
    for (; *p != '\0' && *p != ' ' && *p != '\t'; ++p) program += *p;
  }
  args.push_back(program);
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    std::string arg;
    bool quoted = false;
    while (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) {
      std::size_t backslashes = 0;
      while (*p == '\\') {
        ++backslashes;
        ++p;
      }
      if (*p == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && p[1] == '"') {
          arg += '"';
          ++p;
        } else {
          quoted = !quoted;
        }
        ++p;
      } else {
        arg.append(backslashes, '\\');
        if (*p != '\0' && (quoted || (*p != ' ' && *p != '\t'))) arg += *p++;
      }
    }
    args.push_back(arg);
  }
  return args;
}

// Opens a file as the Java VM keeps its JAR and modules open.
HANDLE open_as_java(const std::string& ansi_path) {
  return ::CreateFileA(ansi_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The long form of a path, for comparing two spellings of one file.
std::wstring long_form(const std::wstring& path) {
  wchar_t buffer[32768];
  const DWORD n = ::GetLongPathNameW(path.c_str(), buffer, 32768);
  std::wstring result = n > 0 && n < 32768 ? std::wstring(buffer, n) : path;
  for (auto& c : result) c = c == L'/' ? L'\\' : static_cast<wchar_t>(::towupper(c));
  return result;
}

// The program's own path in the 8-bit code page, as GetModuleFileNameA gives
// it to Java. Windows keeps the spelling the process was created by, a short
// 8.3 one included; Wine always gives the long one. Where that long one does
// not survive the code page or fit MAX_PATH, the spelling the process was started by (the
// command line's program, when it names this very file) is what Windows
// would have given.
std::string ansi_self(const std::vector<std::string>& ansi_args) {
  char self[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, n);
  // Cut at MAX_PATH: too long a spelling, which Windows would not have
  // given a program started by a short one either.
  const bool whole = n < MAX_PATH && path.find('?') == std::string::npos;
  if (whole || ansi_args.empty()) return path;
  wchar_t wide_self[32768];
  const DWORD m = ::GetModuleFileNameW(nullptr, wide_self, 32768);
  const std::string& started = ansi_args[0];
  const int k = ::MultiByteToWideChar(CP_ACP, 0, started.data(), static_cast<int>(started.size()),
                                      nullptr, 0);
  std::wstring wide_started(static_cast<std::size_t>(k > 0 ? k : 0), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, started.data(), static_cast<int>(started.size()),
                        wide_started.data(), k);
  if (long_form(wide_started) == long_form(std::wstring(wide_self, m))) return started;
  return path;
}

// The runtime's folder as Java finds it: two steps up from the program's
// path in the 8-bit code page.
std::string ansi_home(const std::vector<std::string>& ansi_args) {
  std::string path = ansi_self(ansi_args);
  for (int i = 0; i < 2; ++i) {
    const std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return {};
    path.resize(cut);
  }
  return path;
}

// Makes the file a class-data dump would make, so that the caller sees its
// first target filled, as with a real runtime. Whether it could.
bool dump(const std::vector<std::string>& args) {
  const std::string option = "-XX:SharedArchiveFile=";
  bool dumping = false;
  std::string target;
  for (const auto& arg : args) {
    if (arg == "-Xshare:dump") dumping = true;
    if (arg.rfind(option, 0) == 0) target = arg.substr(option.size());
  }
  if (!dumping || target.empty()) return false;
  HANDLE f = ::CreateFileA(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  ::WriteFile(f, "stand-in archive", 16, &written, nullptr);
  ::CloseHandle(f);
  return true;
}

// The path after "-jar", empty when there is none.
std::string jar_argument(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "-jar") return args[i + 1];
  }
  return {};
}

// Waits until the file at path appears, two minutes at most.
void wait_for(const std::wstring& path) {
  for (int i = 0; i < 12000; ++i) {
    if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    ::Sleep(10);
  }
}

}  // namespace

int main() {
  const std::wstring records = environment(L"TERVOLD_TEST_STAND_IN_RECORDS");
  const std::wstring hold = environment(L"TERVOLD_TEST_STAND_IN_HOLD");
  const wchar_t* line = ::GetCommandLineW();
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line, &count);
  std::vector<std::wstring> args(argv, argv + (argv ? count : 0));
  ::LocalFree(argv);
  const std::vector<std::string> ansi_args = split_ansi(::GetCommandLineA());

  wchar_t self[MAX_PATH];
  DWORD self_size = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program(self, self_size);
  program = program.substr(program.find_last_of(L"\\/") + 1);
  if (program.size() > 4) program.resize(program.size() - 4);  // ".exe"

  // As the Java VM does before anything else: its home, its JAR.
  const std::string home = ansi_home(ansi_args);
  const bool home_found =
      !home.empty() && ::GetFileAttributesA(home.c_str()) != INVALID_FILE_ATTRIBUTES;
  const std::string jar = jar_argument(ansi_args);
  HANDLE jar_file = jar.empty() ? INVALID_HANDLE_VALUE : open_as_java(jar);
  HANDLE modules = INVALID_HANDLE_VALUE;
  if (!hold.empty() && home_found) modules = open_as_java(home + "\\lib\\modules");
  const bool archive_written = dump(ansi_args);

  if (!records.empty()) {
    wchar_t cwd[2048];
    DWORD cwd_size = ::GetCurrentDirectoryW(2048, cwd);
    nlohmann::json record = {
        {"program", narrow(program)},
        {"command_line", narrow(line)},
        {"args", nlohmann::json::array()},
        {"cwd", narrow(std::wstring_view(cwd, cwd_size))},
        {"std",
         {{"input", standard(STD_INPUT_HANDLE)},
          {"output", standard(STD_OUTPUT_HANDLE)},
          {"error", standard(STD_ERROR_HANDLE)}}},
        {"handles", open_handles()},
    };
    for (const auto& arg : args) record["args"].push_back(narrow(arg));
    record["ansi_args"] = nlohmann::json::array();
    for (const auto& arg : ansi_args) record["ansi_args"].push_back(from_ansi(arg));
    record["home_found"] = home_found;
    if (!jar.empty()) {
      record["jar"] = {
          {"opened", jar_file != INVALID_HANDLE_VALUE},
          {"path", jar_file != INVALID_HANDLE_VALUE ? opened_path(jar_file, jar) : ""}};
    }
    record["archive"] = archive_written;
    record["console_window"] = ::GetConsoleWindow() != nullptr;

    const std::wstring name =
        records + L"\\" + program + L"-" + std::to_wstring(::GetCurrentProcessId()) + L".json";
    const std::wstring partial = name + L".partial";
    const std::string text = record.dump(2);
    HANDLE f = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      ::WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      ::CloseHandle(f);
      ::MoveFileExW(partial.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING);
    }
  }
  if (!hold.empty()) wait_for(hold);
  if (jar_file != INVALID_HANDLE_VALUE) ::CloseHandle(jar_file);
  if (modules != INVALID_HANDLE_VALUE) ::CloseHandle(modules);
  return 0;
}
