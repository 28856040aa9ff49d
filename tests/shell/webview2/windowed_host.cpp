// The program's windowed start with the window module beside this host and a
// short Bootstrap run of its own, so that a test can watch the whole process
// under Wine: its exit status, its standard error, and what the stand-in
// runtime, playing the page, was handed.
//
//   windowed_host DATA_DIR [SCENARIO]
//       DATA_DIR is the data directory the start hands the web view; the run
//       writes DATA_DIR\run.txt (appending: a second run shows), emits
//       download and unpack progress, running and done. SCENARIO:
//         slow           the run waits 20 s before its events
//         config-fails   the application configuration cannot be built
//         mta            the main thread is in the multithreaded apartment
//                        before the window is built
//         first-frame    the window module with the program's first frame
//                        (tervold-shell-frame-test.dll)
//
// The stand-in's behaviour (runtime missing, the page played, its log) comes
// from the environment the test gives this process.

#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "lib/install/events.h"
#include "lib/start/app_setup.h"
#include "lib/start/windowed_start.h"

int wmain(int argc, wchar_t** argv) {
  using namespace tervold;
  if (argc < 2) {
    std::fputs("usage: windowed_host DATA_DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  const std::wstring scenario = argc > 2 ? argv[2] : L"";
  wchar_t self[MAX_PATH * 4];
  const DWORD n = GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
  const std::filesystem::path here = std::filesystem::path(std::wstring(self, n)).parent_path();

  config::Env env;
  env.data_dir = [data_dir] { return Result<std::filesystem::path>(data_dir); };
  WindowedOptions options;
  options.module_path = here / (scenario == L"first-frame" ? "tervold-shell-frame-test.dll"
                                                           : "tervold-shell-test.dll");
  options.build_config = build_app_setup;
  if (scenario == L"config-fails") {
    options.build_config = [] { return Result<AppSetup>(Error{"the window record is empty"}); };
  }
  if (scenario == L"mta") CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const bool slow = scenario == L"slow";
  options.run = [data_dir, slow](const EventSink& sink, const config::Env&) {
    std::filesystem::create_directories(data_dir);
    std::ofstream(data_dir / "run.txt", std::ios::app) << "started";
    if (slow) std::this_thread::sleep_for(std::chrono::seconds(20));
    for (std::uint64_t i = 1; i <= 5; ++i) emit_download_progress(sink, {i * 20, 100});
    for (std::uint64_t i = 1; i <= 3; ++i) emit_extract_progress(sink, {i, 3});
    emit_running(sink);
    emit_done(sink);
  };
  // A page that never closes fails the test instead of hanging it.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fputs("windowed_host: the page did not close the application\n", stderr);
    std::fflush(stderr);
    ExitProcess(98);
  }).detach();
  run_windowed_start(env, options);
}
