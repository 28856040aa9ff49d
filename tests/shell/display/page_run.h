#pragma once

// Runs the window module in this process with the test page and a command
// handler of the test's own. The page reports its findings with
// invoke('report', {scenario, data}); the report ends the run unless the test
// keeps it going.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "shell/shell_api.h"

namespace tervold::testing {

const tervold_shell_api* shell_api();

struct PageRun {
  using CommandFn = std::function<tervold_command_status(
      PageRun& run, const std::string& name, const std::string& args, std::string* answer)>;

  std::string page;  // e.g. "index.html?events"
  bool quit_on_report = true;
  CommandFn on_command;                     // commands other than report
  std::function<void(PageRun&)> on_report;  // main thread, window still up

  // Results.
  std::vector<std::string> commands;  // every name invoked, in order
  nlohmann::json report;
  bool reported = false;
  bool timed_out = false;
  int status = -1;
  tervold_shell* shell = nullptr;
  std::vector<std::thread> threads;  // joined before the window goes
};

// Creates the window, runs its loop to the end, joins run.threads and frees the
// window. Returns false (with a test failure) when the window cannot be made.
bool run_page(PageRun& run);

// The window the module made (the only visible toplevel).
GtkWindow* shell_window();

// The web view inside it.
WebKitWebView* shell_view();

}  // namespace tervold::testing
