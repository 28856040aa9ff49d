// A stand-in for the program's windowed start with the test page and a
// Bootstrap run that never ends, so that a test can watch the whole process:
// its exit status and standard error.
//
//   shell_host close-while-busy MARKER   the page starts the run, sees it busy, closes
//   shell_host nul-names MARKER          the same after invoking names that hold a NUL
//   shell_host config-fails               the configuration cannot be built
//   shell_host no-module                  the window module is missing
//   shell_host phase NAME MODULE          the page of MODULE in one phase of a run
//                                         (waiting, downloading, unpacking, failed),
//                                         kept open until killed (for screenshots)

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "lib/start/app_setup.h"
#include "lib/install/events.h"
#include "lib/start/windowed_start.h"

int main(int argc, char** argv) {
  using namespace tervold;
  const std::string scenario = argc > 1 ? argv[1] : "";
  const std::string marker = argc > 2 ? argv[2] : "";

  WindowedOptions options;
  options.module_path = TERVOLD_TEST_SHELL_MODULE;
  options.build_config = [page = scenario == "nul-names" ? "index.html?nulnames"
                                                         : "index.html?closeapp"] {
    auto config = build_app_setup();
    config.window.page = page;  // the test page's scenario
    return Result<AppSetup>(std::move(config));
  };
  options.run = [marker](const EventSink& sink, const config::Env&) {
    // Appended: a second run shows.
    std::ofstream(marker, std::ios::app) << "started";
    // Busy for good: the process must end around it.
    for (std::uint64_t i = 1;; ++i) {
      emit_extract_progress(sink, {i, 0});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  if (scenario == "phase") {
    const std::string phase = marker;
    options.module_path = argc > 3 ? argv[3] : "";
    options.build_config = build_app_setup;
    options.run = [phase](const EventSink& sink, const config::Env&) {
      using std::chrono::milliseconds;
      constexpr std::uint64_t kSize = 188'000'000;
      // The phase's events again and again: events before the page's
      // subscriptions are lost, and a loaded machine can take longer than the
      // page's own start delay to make them.
      for (std::uint64_t round = 1;; ++round) {
        if (phase == "downloading") {
          emit_download_progress(sink, {round * 3'100'000 % kSize, kSize});
        } else if (phase == "unpacking") {
          emit_extract_progress(sink, {620, 1000});
        } else if (phase == "failed") {
          emit_error(
              sink, "error sending request for url (https://api.bell-sw.com/v1/liberica/releases)");
        }
        std::this_thread::sleep_for(milliseconds(250));
      }
    };
    run_windowed_start(config::Env{}, options);
  }
  if (scenario == "config-fails") {
    options.build_config = [] { return Result<AppSetup>(Error{"the window record is empty"}); };
  } else if (scenario == "no-module") {
    options.module_path = "/nonexistent/tervold-shell.so";
  } else if (scenario != "close-while-busy" && scenario != "nul-names") {
    std::fprintf(stderr, "unknown scenario\n");
    return 2;
  }
  // A page that never closes fails the test instead of hanging it.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    std::fputs("shell_host: the page did not close the application\n", stderr);
    _exit(98);
  }).detach();
  run_windowed_start(config::Env{}, options);
}
