// Stands in for a runtime's bin\java.exe and bin\javaw.exe in the Windows
// tests: records how it was started and, for a class-data dump, makes the
// archive. A Linux program started from Wine loses its exit status and sees
// a Unix view of its arguments, so the stand-in is a Windows program itself.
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
// Without the variable it records nothing. It exits with status 0.

#include <windows.h>
// After windows.h, which these build on.
#include <shellapi.h>
#include <winternl.h>

#include <cstdint>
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

// Makes the file a class-data dump would make, so that the caller sees its
// first target filled, as with a real runtime.
void dump(const std::vector<std::wstring>& args) {
  const std::wstring option = L"-XX:SharedArchiveFile=";
  bool dumping = false;
  std::wstring target;
  for (const auto& arg : args) {
    if (arg == L"-Xshare:dump") dumping = true;
    if (arg.rfind(option, 0) == 0) target = arg.substr(option.size());
  }
  if (!dumping || target.empty()) return;
  HANDLE f = ::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(f, "stand-in archive", 16, &written, nullptr);
  ::CloseHandle(f);
}

}  // namespace

int main() {
  const std::wstring records = environment(L"TERVOLD_TEST_STAND_IN_RECORDS");
  const wchar_t* line = ::GetCommandLineW();
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(line, &count);
  std::vector<std::wstring> args(argv, argv + (argv ? count : 0));
  ::LocalFree(argv);

  wchar_t self[MAX_PATH];
  DWORD self_size = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program(self, self_size);
  program = program.substr(program.find_last_of(L"\\/") + 1);
  if (program.size() > 4) program.resize(program.size() - 4);  // ".exe"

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
  dump(args);
  return 0;
}
