// A small Windows program that the Windows tests start as a child:
//
//   windows_child argv [ARG...]
//       writes the arguments as the child's own CommandLineToArgvW splits its
//       command line, each followed by a NUL, in UTF-8, to the file named by
//       the environment variable TERVOLD_TEST_ARGV_FILE
//   windows_child hold-lock LOCK READY RELEASE
//       locks LOCK's first byte (as FileLock does), makes the file READY, and
//       keeps the lock until the file RELEASE appears (at most a minute)
//   windows_child spawn-then PIDFILE hang|exit
//       starts a copy of itself that sleeps for a day, writes that copy's
//       process id in decimal to PIDFILE, then sleeps for a day itself
//       (hang) or ends at once (exit)
//   windows_child sleep
//       sleeps for a day
//
// Its exit status is 0 when it did its job; a Linux program started from
// Wine loses its status, hence a Windows program.

#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

std::string narrow(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

bool write_all(const wchar_t* path, const std::string& data) {
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  return ::CloseHandle(file) && ok && written == data.size();
}

int record_argv(int argc, wchar_t** argv) {
  wchar_t target[32768];
  const DWORD n = ::GetEnvironmentVariableW(L"TERVOLD_TEST_ARGV_FILE", target, 32768);
  if (n == 0 || n >= 32768) return 2;
  std::string out;
  for (int i = 2; i < argc; ++i) {
    out += narrow(argv[i]);
    out += '\0';
  }
  return write_all(target, out) ? 0 : 3;
}

int hold_lock(const wchar_t* lock, const wchar_t* ready, const wchar_t* release) {
  HANDLE file = ::CreateFileW(lock, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  OVERLAPPED at{};
  if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    return 3;
  }
  if (!write_all(ready, "locked")) return 4;
  for (int i = 0; i < 6000; ++i) {
    if (::GetFileAttributesW(release) != INVALID_FILE_ATTRIBUTES) return 0;
    ::Sleep(10);
  }
  return 5;
}

int spawn_then(const wchar_t* pid_file, const std::wstring& then) {
  wchar_t self[32768];
  const DWORD n = ::GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) return 2;
  std::wstring line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info,
                        &pi)) {
    return 3;
  }
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  if (!write_all(pid_file, std::to_string(pi.dwProcessId))) return 4;
  if (then == L"hang") ::Sleep(86400 * 1000);
  return 0;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 2) return 1;
  const std::wstring mode = argv[1];
  if (mode == L"argv") return record_argv(argc, argv);
  if (mode == L"hold-lock" && argc == 5) return hold_lock(argv[2], argv[3], argv[4]);
  if (mode == L"spawn-then" && argc == 4) return spawn_then(argv[2], argv[3]);
  if (mode == L"sleep") {
    ::Sleep(86400 * 1000);
    return 0;
  }
  return 1;
}
