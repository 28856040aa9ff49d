// A DLL planted beside the program under the name of a system DLL, as
// anything downloaded into the user's Downloads folder can be: when Windows
// loads it into the program, its DllMain leaves the file
// "<its own file name>.loaded" in the folder named by
// TERVOLD_TEST_PLANTED_RECORDS. Its exports (planted_*.def) carry the names
// the program imports from the DLL it stands in for, so that a program that
// imports them at load time really starts with it; each one only fails.

#include <windows.h>

#include <string>

extern "C" __declspec(dllexport) int planted_stub() {
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return 0;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t records[4096];
  const DWORD n = ::GetEnvironmentVariableW(L"TERVOLD_TEST_PLANTED_RECORDS", records, 4096);
  if (n == 0 || n >= 4096) return TRUE;
  wchar_t path[4096];
  const DWORD m = ::GetModuleFileNameW(self, path, 4096);
  std::wstring name(path, m);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  const std::wstring marker = std::wstring(records) + L"\\" + name + L".loaded";
  HANDLE file = ::CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return TRUE;
}
