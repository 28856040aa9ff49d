#include "lib/start/windowed_start.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "config/layout.h"
#include "lib/start/shell_loader.h"
#include "platform/error_box.h"
#include "platform/process.h"

namespace tervold {
namespace {

constexpr int kConfigFailedStatus = 101;
constexpr int kShellFailedStatus = 1;

// Ends the process without running destructors or exit handlers: a
// Bootstrap run may still be busy on its detached thread, and the window's
// libraries must not be torn down under it.
[[noreturn]] void end_process(int status) { platform::end_process_now(status); }

// A windowed program's standard error is read by nobody: the user hears of
// the failure in a box as well, where the system has one.
[[noreturn]] void fail(const std::string& line, int status) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
  const std::string title = AppIdentity{}.product_name;
  platform::show_error_box(title, title + " cannot open its window.\n\n" + line);
  end_process(status);
}

// The window module told the user itself, in the words of its toolkit.
[[noreturn]] void fail_told(const std::string& line, int status) {
  std::fputs((line + "\n").c_str(), stderr);
  end_process(status);
}

// The builder's state before the shell exists: links and the command handler
// are registered here, in that order, and handed to the module when it is
// built.
struct ShellBuilder {
  bool open_links = false;
  const tervold_shell_api* api = nullptr;
  config::Env env;
  RunFn run;
};

tervold_command_status on_command(void* user, tervold_shell* shell, const char* name,
                                  size_t name_size, const char*,
                                  void (*set_answer)(void*, const char*), void* answer_ctx) {
  auto* builder = static_cast<ShellBuilder*>(user);
  const tervold_shell_api* api = builder->api;
  CommandContext context;
  context.sink = [api, shell](std::string_view event, std::string payload) {
    return api->emit(shell, std::string(event).c_str(), payload.c_str()) != 0;
  };
  context.env = builder->env;
  context.run = builder->run;
  context.request_exit = [api, shell](int status) { return api->request_exit(shell, status) != 0; };
  context.exit_now = [](int status) { end_process(status); };

  auto outcome = handle_command(std::string_view(name, name_size), context);
  switch (outcome.status) {
    case CommandStatus::kAnswered:
      set_answer(answer_ctx, outcome.text.c_str());
      return TERVOLD_COMMAND_ANSWERED;
    case CommandStatus::kFailed:
      set_answer(answer_ctx, outcome.text.c_str());
      return TERVOLD_COMMAND_FAILED;
    case CommandStatus::kNotFound:
      break;
  }
  return TERVOLD_COMMAND_NOT_FOUND;
}

}  // namespace

void run_windowed_start(const config::Env& env, const WindowedOptions& options) {
  // 1. The builder with its defaults. It lives as long as the process.
  static ShellBuilder builder;
  builder.env = env;

  // 2. Link opening, with the schemes the grants allow.
  builder.open_links = true;

  // 3. The command handler.
  builder.run = options.run;

  // 4. The configuration, on a context thread of its own, joined at once.
  bool thread_error = false;
  const std::function<Result<AppSetup>()> build =
      options.build_config ? options.build_config : build_app_setup;
  auto config = build_on_context_thread(build, kContextStackSize, &thread_error);
  if (thread_error) {
    fail("cannot create the application context thread: " + config.error().message,
         kShellFailedStatus);
  }
  if (!config) {
    fail("application context failed during creation: " + config.error().message,
         kConfigFailedStatus);
  }
  // Lives for the process: the shell keeps no pointer into it, but the run
  // and the handler may read it at any time.
  static const AppSetup app = std::move(*config);

  // 5. The shell: the program's own window, or the module, and the window
  // "main".
  if (options.shell && options.module_path.empty()) {
    builder.api = options.shell;
  } else {
    auto path = options.module_path.empty() ? shell_module_path()
                                            : Result<std::filesystem::path>(options.module_path);
    if (!path) fail(path.error().message, kShellFailedStatus);
    auto api = load_shell_module(*path);
    if (!api) fail(api.error().message, kShellFailedStatus);
    builder.api = *api;
  }

  static std::string schemes;
  tervold_window_config c = window_config_for(app, &schemes);
  if (!builder.open_links) c.open_link_schemes = nullptr;
  // A web view that keeps its browser data on disk keeps it in the data
  // directory. Without one the Bootstrap run will say why; the window still
  // opens to show it, with the backend's own folder.
  static std::string web_data;
  if (auto data_dir = env.data_dir ? env.data_dir() : Result<std::filesystem::path>(Error{})) {
    web_data = utf8::from_path(*data_dir / utf8::to_path(config::kWebViewData));
    c.web_data_dir = web_data.c_str();
  }

  char error[512] = {};
  tervold_shell* shell = builder.api->create(&c, on_command, &builder, error, sizeof error);
  if (!shell) fail_told(std::string("cannot build the window: ") + error, kShellFailedStatus);

  // 6. The event loop, for good.
  end_process(builder.api->run(shell));
}

}  // namespace tervold
