#include "display/page_run.h"

#include <gtest/gtest.h>

#include "lib/start/app_setup.h"
#include "lib/start/shell_loader.h"

namespace tervold::testing {
namespace {

// A run that hangs fails with a message instead of blocking the suite.
constexpr guint kGuardSeconds = 60;

tervold_command_status on_command(void* user, tervold_shell* shell, const char* name_data,
                                  size_t name_size, const char* args,
                                  void (*set_answer)(void*, const char*), void* answer_ctx) {
  auto& run = *static_cast<PageRun*>(user);
  const std::string name(name_data, name_size);
  run.commands.push_back(name);
  if (name == "report") {
    auto parsed = nlohmann::json::parse(args, nullptr, false);
    run.report = parsed.is_object() && parsed.contains("data") ? parsed["data"] : parsed;
    run.reported = true;
    if (run.on_report) run.on_report(run);
    if (run.quit_on_report) shell_api()->request_exit(shell, 0);
    return TERVOLD_COMMAND_ANSWERED;
  }
  if (!run.on_command) return TERVOLD_COMMAND_NOT_FOUND;
  std::string answer;
  auto status = run.on_command(run, name, args, &answer);
  if (!answer.empty()) set_answer(answer_ctx, answer.c_str());
  return status;
}

}  // namespace

const tervold_shell_api* shell_api() {
  static const tervold_shell_api* api = [] {
    auto loaded = load_shell_module(TERVOLD_TEST_SHELL_MODULE);
    if (!loaded) {
      ADD_FAILURE() << loaded.error().message;
      return static_cast<const tervold_shell_api*>(nullptr);
    }
    return *loaded;
  }();
  return api;
}

bool run_page(PageRun& run) {
  const auto* api = shell_api();
  if (!api) return false;
  auto config = build_app_setup();
  config.window.page = run.page;
  std::string schemes;
  auto record = window_config_for(config, &schemes);
  char error[256] = {};
  run.shell = api->create(&record, on_command, &run, error, sizeof error);
  if (!run.shell) {
    ADD_FAILURE() << "cannot create the window: " << error;
    return false;
  }
  guint guard = g_timeout_add_seconds(
      kGuardSeconds,
      [](gpointer p) {
        auto* r = static_cast<PageRun*>(p);
        r->timed_out = true;
        shell_api()->request_exit(r->shell, 99);
        return G_SOURCE_REMOVE;
      },
      &run);
  run.status = api->run(run.shell);
  if (!run.timed_out) g_source_remove(guard);
  for (auto& t : run.threads) t.join();
  run.threads.clear();
  api->destroy(run.shell);
  run.shell = nullptr;
  EXPECT_FALSE(run.timed_out) << "the page did not finish; commands seen: " << run.commands.size();
  if (run.report.is_object() && run.report.contains("harnessError")) {
    ADD_FAILURE() << "page: " << run.report["harnessError"];
  }
  return true;
}

GtkWindow* shell_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) &&
        gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL) {
      found = w;
    }
  }
  g_list_free(all);
  return found;
}

namespace {

WebKitWebView* find_view(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = find_view(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

}  // namespace

WebKitWebView* shell_view() {
  GtkWindow* window = shell_window();
  return window ? find_view(GTK_WIDGET(window)) : nullptr;
}

}  // namespace tervold::testing
