// The program's windowed start exactly as the program runs it (the real
// Bootstrap run, the compiled-in configuration, the real window module with
// the real page), plus a watcher that reads what the page shows. Each time
// the shown state changes it writes one JSON line to standard output:
//   {"error": <text of the error line>, "speed": <text of the speed figure>,
//    "widths": <the error line's width in four font lists, see below>,
//    "fonts": [{"range": <unicode-range>, "status": <FontFace status>}, ...],
//    "motion": <the fill's transition-duration, e.g. "0.5s">}
// widths measures the error line in "Open Sans" followed by a monospace and
// by a serif fallback, then in those two fallbacks alone: the first two are
// equal only when Open Sans draws every character of the line itself.
// fonts are the page's Open Sans faces; the web view loads a face only when
// it needs a character of its range. viewport is the page's size in CSS
// pixels, boxes the rectangles [left, top, right, bottom] of the page's
// parts (app, controls, logo, name, speed, size, bar, error), or null, and
// motion how long the bar's fill takes to move to a new width, as the style
// in force gives it once the page and its style sheets have loaded (null
// before).
// The process never ends by itself unless the page closes the application.
//
//   e2e_page_watch_host                 the real run
//   e2e_page_watch_host fail MESSAGE    a run that fails at once with MESSAGE
//   e2e_page_watch_host idle            a run that does nothing: the page keeps
//                                       its first look
// settled is true once the document, its images and its fonts are in.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/env.h"
#include "lib/install/bootstrap.h"
#include "lib/install/events.h"
#include "lib/start/app_setup.h"
#include "lib/start/shell_loader.h"
#include "lib/start/windowed_start.h"

namespace {

constexpr const char* kProbe = R"(JSON.stringify({
  error: document.querySelector('.error-label')?.textContent ?? null,
  speed: document.querySelector('.speed-block strong')?.textContent ?? null,
  widths: (() => {
    const text = document.querySelector('.error-label')?.textContent;
    if (!text) return null;
    const canvas = document.createElement('canvas').getContext('2d');
    return ['"Open Sans", monospace', '"Open Sans", serif', 'monospace', 'serif'].map((list) => {
      canvas.font = '100px ' + list;
      return canvas.measureText(text).width;
    });
  })(),
  fonts: [...document.fonts]
    .filter((f) => f.family.replace(/["']/g, '') === 'Open Sans')
    .map((f) => ({range: f.unicodeRange, status: f.status})),
  viewport: [innerWidth, innerHeight],
  settled: document.readyState === 'complete' && document.fonts.status === 'loaded' &&
      [...document.images].every((i) => i.complete),
  boxes: Object.fromEntries([
    ['app', '.app'], ['controls', '.controls'], ['logo', '.logo-container img'],
    ['name', '.logo-container p'], ['speed', '.speed-block'], ['size', '.speed-block > small'],
    ['bar', '.progress-bar'], ['error', '.error-label'],
  ].map(([name, selector]) => {
    const e = document.querySelector(selector);
    if (!e) return [name, null];
    const r = e.getBoundingClientRect();
    return [name, [r.left, r.top, r.right, r.bottom].map((v) => Math.round(v * 10) / 10)];
  })),
  motion: (() => {
    // Before the style sheets have loaded, every element computes "0s".
    const fill = document.querySelector('.progress-bar > div');
    return fill && document.readyState === 'complete'
      ? getComputedStyle(fill).transitionDuration : null;
  })(),
}))";

struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<std::string> text;
  bool done = false;
};

void on_answer(void* user, const char* text) {
  auto& a = *static_cast<Answer*>(user);
  std::lock_guard lock(a.mutex);
  a.text = text ? std::optional<std::string>(text) : std::nullopt;
  a.done = true;
  a.ready.notify_one();
}

// Polls the page; a changed state is written at once.
void watch(const tervold_shell_api* api) {
  std::string last;
  for (;;) {
    Answer answer;
    if (api->evaluate(kProbe, on_answer, &answer)) {
      std::unique_lock lock(answer.mutex);
      answer.ready.wait(lock, [&] { return answer.done; });
      if (answer.text && *answer.text != last) {
        last = *answer.text;
        std::printf("%s\n", last.c_str());
        std::fflush(stdout);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tervold;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!mode.empty() && !(mode == "fail" && argc == 3) && !(mode == "idle" && argc == 2)) {
    std::fprintf(stderr, "usage: e2e_page_watch_host [fail MESSAGE | idle]\n");
    return 2;
  }
  // The same file the windowed start loads: one module instance, one window.
  auto api = load_shell_module(TERVOLD_E2E_SHELL_MODULE);
  if (!api) {
    std::fprintf(stderr, "page_watch_host: %s\n", api.error().message.c_str());
    return 2;
  }
  std::thread(watch, *api).detach();

  WindowedOptions options;
  options.module_path = TERVOLD_E2E_SHELL_MODULE;
  options.run = run_bootstrap;
  if (mode == "fail") {
    options.run = [message = std::string(argv[2])](const EventSink& sink, const config::Env&) {
      emit_error(sink, message);
    };
  } else if (mode == "idle") {
    options.run = [](const EventSink&, const config::Env&) {};
  }
  options.build_config = build_app_setup;
  run_windowed_start(config::production_env(), options);
}
