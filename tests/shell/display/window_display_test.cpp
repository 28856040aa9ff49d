// The window module under a real X display (Xvfb), driven by the test page.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "display/page_run.h"
#include "lib/install/events.h"
#include "lib/start/commands.h"
#include "support/loopback_server.h"

namespace tervold::testing {
namespace {

using nlohmann::json;

std::string page_file(const std::string& name) {
  std::ifstream in(std::filesystem::path(TERVOLD_TEST_PAGE_DIR) / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Window, RecordAsConfigured) {
  PageRun run;
  run.page = "index.html?ready";
  struct Seen {
    std::string title;
    bool decorated = true, resizable = true, skip_taskbar = true, accept_focus = false;
    int width = 0, height = 0, x = -1, y = -1;
    GdkRectangle monitor{};
    int icon_width = 0, icon_height = 0;
    bool icon_alpha = false;
    guint32 icon_centre = 0, icon_corner = 0xffffffff;
    bool web_view = false, ephemeral = false, devtools = true, scripts = false;
  } seen;
  run.on_report = [&seen](PageRun&) {
    GtkWindow* w = shell_window();
    ASSERT_NE(w, nullptr);
    seen.title = gtk_window_get_title(w);
    seen.decorated = gtk_window_get_decorated(w);
    seen.resizable = gtk_window_get_resizable(w);
    seen.skip_taskbar = gtk_window_get_skip_taskbar_hint(w);
    seen.accept_focus = gtk_window_get_accept_focus(w);
    gtk_window_get_size(w, &seen.width, &seen.height);
    gtk_window_get_position(w, &seen.x, &seen.y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w)),
                                                            gtk_widget_get_window(GTK_WIDGET(w)));
    gdk_monitor_get_workarea(monitor, &seen.monitor);
    if (GdkPixbuf* icon = gtk_window_get_icon(w)) {
      seen.icon_width = gdk_pixbuf_get_width(icon);
      seen.icon_height = gdk_pixbuf_get_height(icon);
      seen.icon_alpha = gdk_pixbuf_get_has_alpha(icon);
      const guchar* px = gdk_pixbuf_read_pixels(icon);
      const int stride = gdk_pixbuf_get_rowstride(icon);
      auto at = [&](int x, int y) {
        const guchar* p = px + y * stride + x * 4;
        return guint32{p[0]} << 24 | guint32{p[1]} << 16 | guint32{p[2]} << 8 | p[3];
      };
      seen.icon_centre = at(128, 128);
      seen.icon_corner = at(0, 0);
    }
    WebKitWebView* view = shell_view();
    seen.web_view = view != nullptr;
    if (seen.web_view) {
      seen.ephemeral = webkit_web_view_is_ephemeral(view);
      WebKitSettings* settings = webkit_web_view_get_settings(view);
      seen.devtools = webkit_settings_get_enable_developer_extras(settings);
      seen.scripts = webkit_settings_get_enable_javascript(settings);
    }
  };
  ASSERT_TRUE(run_page(run));
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(run.report["title"], "Tervold Launcher");  // the page loaded and ran its module
  EXPECT_EQ(seen.title, "Tervold Launcher");
  EXPECT_FALSE(seen.decorated);
  EXPECT_FALSE(seen.resizable);
  EXPECT_FALSE(seen.skip_taskbar);
  EXPECT_TRUE(seen.accept_focus);
  EXPECT_EQ(seen.width, 512);
  EXPECT_EQ(seen.height, 300);
  EXPECT_NEAR(seen.x, seen.monitor.x + (seen.monitor.width - 512) / 2, 1);
  EXPECT_NEAR(seen.y, seen.monitor.y + (seen.monitor.height - 300) / 2, 1);
  // The icon is the test logo drawn at 256 x 256: its dark core in the middle,
  // transparent outside the hexagon.
  EXPECT_EQ(seen.icon_width, 256);
  EXPECT_EQ(seen.icon_height, 256);
  EXPECT_TRUE(seen.icon_alpha);
  EXPECT_EQ(seen.icon_centre, 0x3b475bffu);
  EXPECT_EQ(seen.icon_corner & 0xff, 0u);
  EXPECT_TRUE(seen.web_view);
  EXPECT_TRUE(seen.ephemeral);
  EXPECT_TRUE(seen.scripts);
#ifdef NDEBUG
  EXPECT_FALSE(seen.devtools);
#endif
}

TEST(Window, ServesPageFilesWithTheirContentTypes) {
  PageRun run;
  run.page = "index.html?files";
  ASSERT_TRUE(run_page(run));
  ASSERT_TRUE(run.reported);
  const auto& r = run.report;
  EXPECT_EQ(r["moduleImport"], "deep");

  struct Served {
    const char* path;
    const char* type;
    std::string file;  // empty: 404
  };
  const Served cases[] = {
      {"/index.html", "text/html", "index.html"},
      {"/", "text/html", "index.html"},
      {"/%69ndex.html", "text/html", "index.html"},
      {"/style.css", "text/css", "style.css"},
      {"/harness.js", "text/javascript", "harness.js"},
      {"/nested/deep.js", "text/javascript", "nested/deep.js"},
      {"/data.json", "application/json", "data.json"},
      {"/logo.svg", "image/svg+xml", "logo.svg"},
      {"/pixel.png", "image/png", "pixel.png"},
      {"/probe.ttf", "font/ttf", "probe.ttf"},
      {"/missing.js", "text/plain", ""},
      {"/index.html/", "text/plain", ""},
      {"/nested", "text/plain", ""},
      {"/nested/", "text/plain", ""},
      {"/style.css.map", "text/plain", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(r.contains(c.path));
    const auto& got = r[c.path];
    EXPECT_EQ(got["type"], c.type);
    if (c.file.empty()) {
      EXPECT_EQ(got["status"], 404);
    } else {
      EXPECT_EQ(got["status"], 200);
      EXPECT_EQ(got["size"], page_file(c.file).size());
    }
  }
}

// The program's command handler behind the real bridge.
TEST(Window, CommandsReachTheHandler) {
  static std::atomic<int> runs{0};
  runs = 0;
  PageRun run;
  run.page = "index.html?commands";
  run.quit_on_report = false;
  run.on_command = [](PageRun& r, const std::string& name, const std::string&,
                      std::string* answer) {
    CommandContext context;
    context.sink = [](std::string_view, std::string) { return true; };
    context.run = [](const EventSink&, const config::Env&) { runs.fetch_add(1); };
    context.request_exit = [&r](int status) {
      return shell_api()->request_exit(r.shell, status) != 0;
    };
    context.exit_now = [](int) { ADD_FAILURE() << "the loop was running"; };
    auto outcome = handle_command(name, context);
    *answer = outcome.text;
    switch (outcome.status) {
      case CommandStatus::kAnswered:
        return TERVOLD_COMMAND_ANSWERED;
      case CommandStatus::kFailed:
        return TERVOLD_COMMAND_FAILED;
      case CommandStatus::kNotFound:
        break;
    }
    return TERVOLD_COMMAND_NOT_FOUND;
  };
  ASSERT_TRUE(run_page(run));
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(run.status, 0);  // ended by close_app
  EXPECT_EQ(run.commands.back(), "close_app");
  const auto& r = run.report;
  EXPECT_EQ(r["start"], json::parse(R"({"ok":true,"value":null})"));
  EXPECT_EQ(r["unknown"],
            json::parse(R"({"ok":false,"error":"command no_such_command not found"})"));
  EXPECT_EQ(r["caseDiffers"]["error"], "command Start_Download not found");
  EXPECT_EQ(r["trailingSpace"]["error"], "command close_app  not found");
  EXPECT_EQ(r["argsNotObject"]["ok"], false);
  EXPECT_NE(r["argsNotObject"]["error"].get<std::string>().find("not an object"),
            std::string::npos);
  // Names with a NUL reach the handler whole and are nobody's command.
  EXPECT_EQ(r["nulClose"]["error"], std::string("command close_app\0x not found", 29));
  EXPECT_EQ(r["nulStart"]["error"], std::string("command start_download\0 not found", 33));
  EXPECT_NE(std::find(run.commands.begin(), run.commands.end(), std::string("close_app\0x", 11)),
            run.commands.end());
  // Only the one well-formed start_download started a run (it may still be
  // finishing on its detached thread).
  while (runs.load() < 1) std::this_thread::yield();
  EXPECT_EQ(runs.load(), 1);
}

// 5,000 events from another thread reach the page's listener in order.
TEST(Window, EventsFromAnotherThreadArriveInOrder) {
  constexpr int kEvents = 5000;
  PageRun run;
  run.page = "index.html?events";
  run.on_command = [](PageRun& r, const std::string& name, const std::string&, std::string*) {
    if (name != "emit_burst") return TERVOLD_COMMAND_NOT_FOUND;
    tervold_shell* shell = r.shell;
    r.threads.emplace_back([shell] {
      EventSink sink = [shell](std::string_view event, std::string payload) {
        return shell_api()->emit(shell, std::string(event).c_str(), payload.c_str()) != 0;
      };
      for (std::uint64_t i = 1; i <= kEvents; ++i) emit_extract_progress(sink, {i, kEvents});
      emit_done(sink);
    });
    return TERVOLD_COMMAND_ANSWERED;
  };
  ASSERT_TRUE(run_page(run));
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(run.report["count"], kEvents);
  EXPECT_EQ(run.report["firstOutOfOrder"], -1);
  EXPECT_EQ(run.report["badPayloads"], 0);
  EXPECT_EQ(run.report["done"], nullptr);
}

TEST(Window, EmitRefusesPayloadsThatAreNotJson) {
  PageRun run;
  run.page = "index.html?ready";
  std::map<std::string, int> results;
  run.on_report = [&results](PageRun& r) {
    for (const char* payload : {"{\"processed\":1,\"total\":2}", "null", "\"text\"", "1); alert(1",
                                "", "{", "undefined"}) {
      results[payload] = shell_api()->emit(r.shell, "extract-progress", payload);
    }
  };
  ASSERT_TRUE(run_page(run));
  EXPECT_EQ(results["{\"processed\":1,\"total\":2}"], 1);
  EXPECT_EQ(results["null"], 1);
  EXPECT_EQ(results["\"text\""], 1);
  EXPECT_EQ(results["1); alert(1"], 0);
  EXPECT_EQ(results[""], 0);
  EXPECT_EQ(results["{"], 0);
  EXPECT_EQ(results["undefined"], 0);
}

TEST(Window, WindowRequestsFollowTheGrants) {
  PageRun run;
  run.page = "index.html?requests";
  int width = 0, height = 0;
  bool maximized = true;
  run.on_report = [&](PageRun&) {
    GtkWindow* w = shell_window();
    ASSERT_NE(w, nullptr);
    gtk_window_get_size(w, &width, &height);
    maximized = gtk_window_is_maximized(w);
  };
  ASSERT_TRUE(run_page(run));
  ASSERT_TRUE(run.reported);
  const auto& r = run.report;
  EXPECT_EQ(r["minimize"]["ok"], true);
  // No button is held down, so no drag may start.
  EXPECT_EQ(
      r["startDragging"],
      json::parse(R"({"ok":false,"error":"start dragging: the primary button is not pressed"})"));
  // The fixed-size window stays as it is.
  EXPECT_EQ(r["toggleMaximize"]["ok"], true);
  EXPECT_FALSE(maximized);
  EXPECT_EQ(width, 512);
  EXPECT_EQ(height, 300);
  EXPECT_EQ(r["listen"]["ok"], true);
  EXPECT_EQ(r["listenTwice"]["ok"], true);
  EXPECT_NE(r["listen"]["value"], r["listenTwice"]["value"]);
  EXPECT_EQ(r["listenNoHandler"]["ok"], false);
  EXPECT_EQ(r["bridgeReplaceable"], false);
  // Window requests never reach the command handler.
  EXPECT_EQ(run.commands, std::vector<std::string>{"report"});
}

TEST(Window, DragHandlesAreTheMarkedElementsOnly) {
  PageRun run;
  run.page = "index.html?drag";
  ASSERT_TRUE(run_page(run));
  ASSERT_TRUE(run.reported);
  const json expected = json::parse(R"([
    {"id":"name","button":0,"detail":1,"sent":["startDragging"]},
    {"id":"name","button":0,"detail":2,"sent":["toggleMaximize"]},
    {"id":"plain","button":0,"detail":1,"sent":[]},
    {"id":"name","button":2,"detail":1,"sent":[]},
    {"id":"app","button":0,"detail":1,"sent":["startDragging"]}
  ])");
  EXPECT_EQ(run.report, expected);
}

// Requests without the page's secret, from a frame of another origin, and
// every way out of the embedded origin are refused.
TEST(Window, ForeignRequestsAndNavigationsAreRefused) {
  LoopbackServer server;
  std::atomic<int> requests{0};
  server.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    requests.fetch_add(1);
    res.set_content(
        "<script>window.webkit.messageHandlers.tervold.postMessage("
        "JSON.stringify({id:1,kind:'invoke',name:'start_download',args:{}}))</script>",
        "text/html");
  });
  server.start();
  PageRun run;
  run.page = "index.html?foreign=" + server.base_url() + "/";
  std::string view_uri;
  run.on_report = [&view_uri](PageRun&) { view_uri = webkit_web_view_get_uri(shell_view()); };
  ASSERT_TRUE(run_page(run));
  EXPECT_EQ(view_uri.rfind("tervold://localhost/index.html", 0), 0u) << view_uri;
  ASSERT_TRUE(run.reported);
  EXPECT_EQ(run.commands, std::vector<std::string>{"report"});
  EXPECT_EQ(run.report["frame"]["bridge"], "undefined");
  EXPECT_EQ(run.report["stillHere"].get<std::string>().rfind("tervold://localhost/", 0), 0u);
  EXPECT_EQ(requests.load(), 0);
}

}  // namespace
}  // namespace tervold::testing
