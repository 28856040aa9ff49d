// The GTK backend of the window module: one GTK window with a WebKitGTK view
// that shows the embedded page, the page's files served under their own
// origin, the page's message channel both ways, and the main loop. What is
// decided about the page's messages is shell/page_channel's. Exported through
// the C table of shell/shell_api.h.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "shell/embedded_files.h"
#include "shell/event_queue.h"
#include "shell/first_frame.h"
#include "shell/gtk/input_filter.h"
#include "shell/page_channel.h"
#include "shell/protocol.h"
#include "shell/shell_api.h"

namespace tervold::shell {

// The window icon, generated beside the module as raw RGBA pixels of
// kIconSize squared; count 0 when the module was built without one.
EmbeddedTable icon_files();

namespace {

// A batch this large is one script of a few hundred kilobytes; more waits for
// the next turn of the main loop so that input and drawing stay responsive.
constexpr std::size_t kMaxBatch = 8192;

constexpr int kIconSize = 256;

// The page's message channel: WebKit gives the page a script message handler
// of this name as window.webkit.messageHandlers.<name>.
constexpr char kChannelName[] = "tervold";

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

// What the main loop's drain shares with producers on other threads. The idle
// source holds a reference, so a drain that fires after the shell is gone
// finds alive == false instead of freed memory.
struct Delivery {
  std::unique_ptr<EventQueue> queue;
  WebKitWebView* view = nullptr;  // main thread only
  bool alive = true;              // main thread only
};

gboolean drain_on_main(gpointer data);

void schedule_drain(const std::weak_ptr<Delivery>& weak) {
  auto delivery = weak.lock();
  if (!delivery) return;
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, drain_on_main,
                  new std::shared_ptr<Delivery>(std::move(delivery)),
                  [](gpointer p) { delete static_cast<std::shared_ptr<Delivery>*>(p); });
}

gboolean drain_on_main(gpointer data) {
  auto& delivery = *static_cast<std::shared_ptr<Delivery>*>(data);
  if (!delivery->alive) return G_SOURCE_REMOVE;
  bool more = false;
  auto items = delivery->queue->drain(kMaxBatch, &more);
  if (!items.empty()) {
    auto script = batch_script(items);
    // Fire and forget: a page that is not (yet) ours has no receiver, and its
    // events are lost as events before a subscription are.
    webkit_web_view_evaluate_javascript(
        delivery->view, script.data(), static_cast<gssize>(script.size()), nullptr,
        "tervold://localhost/__bridge__", nullptr, nullptr, nullptr);
  }
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace tervold::shell

struct tervold_shell {
  // The record, copied.
  std::string title;
  std::string page;
  bool resizable = false;

  tervold::shell::PageChannel channel;
  std::shared_ptr<tervold::shell::Delivery> delivery;

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // The page's first frame, drawn natively over the view until the page has
  // drawn it itself; null once it is gone (or when the module has none).
  GtkWidget* cover = nullptr;
  cairo_surface_t* cover_picture = nullptr;
  std::vector<tervold::shell::FrameControl> cover_controls;  // in page pixels
  double cover_zoom = 1.0;             // window pixels per page pixel (the text scale)
  GdkRGBA ground{1.0, 1.0, 1.0, 1.0};  // what the page stands on: the view's background
  std::string cover_pressed;           // the control the primary button went down on
  gulong reveal_handler = 0;           // waits for the view's next drawing
  tervold::shell::GObjectPtr<WebKitWebContext> context;
  GMainLoop* loop = nullptr;
  int exit_status = 0;
};

namespace tervold::shell {
namespace {

// ---- the page's files ----

void finish_with(WebKitURISchemeRequest* request, std::string body, const char* content_type,
                 int status, const char* reason) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type);
  // WebKit reports the type of an error answer to the page only as a header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedFile* file = nullptr;
  if (uri && raw_path && is_embedded_uri(uri)) {
    // Decoding cannot reach outside the table: the path is only a key.
    if (char* path = g_uri_unescape_string(raw_path, nullptr)) {
      file = find_file(page_files(), path);
      g_free(path);
    }
  }
  if (!file) {
    finish_with(request, "Not Found", "text/plain", 404, "Not Found");
    return;
  }
  auto bytes = inflate_file(*file);
  if (!bytes) {
    finish_with(request, bytes.error().message, "text/plain", 500, "Internal Server Error");
    return;
  }
  finish_with(request, std::move(*bytes), file->content_type, 200, "OK");
}

// ---- the page's requests ----

// A drag may only start while the primary button that began it is still held;
// otherwise the window would follow a released pointer.
Result<void> start_dragging(tervold_shell* shell) {
  GdkWindow* gdk_window = gtk_widget_get_window(shell->window);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(shell->window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!gdk_window || !pointer) return Error{"start dragging: no pointer"};
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  if (!(mask & GDK_BUTTON1_MASK)) return Error{"start dragging: the primary button is not pressed"};
  int root_x = 0;
  int root_y = 0;
  gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
  gtk_window_begin_move_drag(GTK_WINDOW(shell->window), 1, root_x, root_y, GDK_CURRENT_TIME);
  return {};
}

// The window has a fixed size: a double click on a drag handle only brings a
// window that something else maximized back to its size, and maximizes only a
// resizable one.
Result<void> toggle_maximize(tervold_shell* shell) {
  auto* window = GTK_WINDOW(shell->window);
  if (gtk_window_is_maximized(window)) {
    gtk_window_unmaximize(window);
  } else if (shell->resizable) {
    gtk_window_maximize(window);
  }
  return {};
}

void reveal_page(tervold_shell* shell);

WindowCalls window_calls(tervold_shell* shell) {
  WindowCalls calls;
  calls.post = [delivery = shell->delivery](std::string item) {
    return delivery->queue->push(std::move(item));
  };
  calls.minimize = [shell]() -> Result<void> {
    gtk_window_iconify(GTK_WINDOW(shell->window));
    return {};
  };
  calls.start_dragging = [shell] { return start_dragging(shell); };
  calls.toggle_maximize = [shell] { return toggle_maximize(shell); };
  calls.painted = [shell] { reveal_page(shell); };
  return calls;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<tervold_shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;  // not from the injected script
  char* text = jsc_value_to_string(value);
  const char* uri = webkit_web_view_get_uri(shell->view);
  receive(shell->channel, text ? text : "", uri ? uri : "");
  g_free(text);
}

// ---- navigation and links ----

void open_outside(tervold_shell* shell, const std::string& uri) {
  GError* error = nullptr;
  if (!gtk_show_uri_on_window(GTK_WINDOW(shell->window), uri.c_str(), GDK_CURRENT_TIME, &error)) {
    g_warning("cannot open %s: %s", uri.c_str(), error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* shell = static_cast<tervold_shell*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;  // WebKit's default
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  NavigationRequest r;
  r.uri = webkit_uri_request_get_uri(request) ? webkit_uri_request_get_uri(request) : "";
  r.new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  r.link_click =
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  r.mouse_button = webkit_navigation_action_get_mouse_button(action);
  r.ctrl_or_shift =
      (webkit_navigation_action_get_modifiers(action) & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  switch (decide_navigation(r, shell->channel.open_schemes)) {
    case NavigationVerdict::kAllow:
      webkit_policy_decision_use(decision);
      break;
    case NavigationVerdict::kOpenOutside:
      webkit_policy_decision_ignore(decision);
      open_outside(shell, r.uri);
      break;
    case NavigationVerdict::kRefuse:
      webkit_policy_decision_ignore(decision);
      break;
  }
  return TRUE;
}

// ---- input ----

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
  return is_zoom_key(event->keyval, static_cast<GdkModifierType>(event->state)) ? TRUE : FALSE;
}

gboolean on_scroll(GtkWidget*, GdkEventScroll* event, gpointer) {
  return is_zoom_scroll(static_cast<GdkModifierType>(event->state)) ? TRUE : FALSE;
}

void end_by_user(tervold_shell* shell);

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Closing the window by the system ends the application like close_app.
  end_by_user(static_cast<tervold_shell*>(data));
  return TRUE;  // the window goes with the process
}

// ---- the first frame ----

// The user closed the window: the application ends as close_app ends it.
void end_by_user(tervold_shell* shell) {
  if (shell->loop && g_main_loop_is_running(shell->loop)) {
    shell->exit_status = 0;
    g_main_loop_quit(shell->loop);
  }
}

gboolean remove_cover(gpointer data) {
  auto* shell = static_cast<tervold_shell*>(data);
  if (shell->cover) {
    gtk_widget_destroy(shell->cover);
    shell->cover = nullptr;
  }
  return G_SOURCE_REMOVE;
}

// The view has drawn since the page said its frame was in: what it drew is
// that frame, so the picture over it can go without a flash.
gboolean on_view_drawn(GtkWidget* view, cairo_t*, gpointer data) {
  auto* shell = static_cast<tervold_shell*>(data);
  if (shell->reveal_handler) {
    g_signal_handler_disconnect(view, shell->reveal_handler);
    shell->reveal_handler = 0;
  }
  g_idle_add_full(G_PRIORITY_HIGH_IDLE, remove_cover, shell, nullptr);
  return FALSE;
}

void reveal_page(tervold_shell* shell) {
  if (!shell->cover || shell->reveal_handler) return;
  shell->reveal_handler =
      g_signal_connect_after(shell->view, "draw", G_CALLBACK(on_view_drawn), shell);
  gtk_widget_queue_draw(GTK_WIDGET(shell->view));
}

gboolean on_cover_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* shell = static_cast<tervold_shell*>(data);
  // The picture's see-through parts (its rounded corners) show the window's
  // ground, as the page's do once the view has drawn it, never what lies
  // under the cover: a view midway through its first layout, or the theme's
  // window colour.
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  gdk_cairo_set_source_rgba(cr, &shell->ground);
  cairo_paint(cr);
  cairo_restore(cr);
  cairo_set_source_surface(cr, shell->cover_picture, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

std::string control_under(tervold_shell* shell, double x, double y) {
  return std::string(
      control_at(shell->cover_controls, x / shell->cover_zoom, y / shell->cover_zoom));
}

// The picture answers the pointer as the page will: its buttons minimize
// and close, a press anywhere else moves the window.
gboolean on_cover_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* shell = static_cast<tervold_shell*>(data);
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return TRUE;
  shell->cover_pressed = control_under(shell, event->x, event->y);
  if (shell->cover_pressed.empty()) {
    gtk_window_begin_move_drag(GTK_WINDOW(shell->window), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                               event->time);
  }
  return TRUE;
}

gboolean on_cover_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* shell = static_cast<tervold_shell*>(data);
  if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
  const std::string pressed = std::move(shell->cover_pressed);
  shell->cover_pressed.clear();
  // A button acts when the press and the release are both on it.
  if (pressed.empty() || control_under(shell, event->x, event->y) != pressed) return TRUE;
  if (pressed == "close") {
    end_by_user(shell);
  } else if (pressed == "minimize") {
    gtk_window_iconify(GTK_WINDOW(shell->window));
  }
  return TRUE;
}

// The module's first frame at the window's size in device pixels, or null
// when the module has none.
cairo_surface_t* first_frame_picture(GdkScreen* screen, int width, int height, double zoom) {
  const EmbeddedTable table = first_frame_files();
  if (table.count == 0) return nullptr;
  const int device = gdk_window_get_scale_factor(gdk_screen_get_root_window(screen));
  auto picture = first_frame_for(table, width * device, height * device, zoom * device);
  if (!picture) {
    g_warning("no first frame: %s", picture.error().message.c_str());
    return nullptr;
  }
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, picture->width, picture->height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::size_t row = static_cast<std::size_t>(picture->width) * 4;
  for (int y = 0; y < picture->height; ++y) {
    std::copy_n(picture->pixels.data() + static_cast<std::size_t>(y) * row, row,
                data + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride));
  }
  cairo_surface_mark_dirty(surface);
  cairo_surface_set_device_scale(surface, device, device);
  return surface;
}

// ---- building ----

// The window a test host's evaluate reaches: the last one made. Main thread
// only.
tervold_shell* g_watched = nullptr;

void set_window_icon(GtkWindow* window) {
  auto icons = icon_files();
  if (icons.count == 0) return;
  auto pixels = inflate_file(icons.files[0]);
  constexpr std::size_t kBytes = std::size_t{kIconSize} * kIconSize * 4;
  if (!pixels || pixels->size() != kBytes) return;
  auto* copy = static_cast<guchar*>(g_memdup2(pixels->data(), kBytes));
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize, kIconSize, kIconSize * 4,
      [](guchar* p, gpointer) { g_free(p); }, nullptr);
  gtk_window_set_icon(window, icon);
  g_object_unref(icon);
}

// The factor by which WebKit zooms the page: the screen's font resolution
// over 96 dpi, the user's text scale. Anything outside what a desktop
// offers counts as none.
double text_scale(GdkScreen* screen) {
  const double dpi = gdk_screen_get_resolution(screen);
  if (!(dpi > 0)) return 1.0;
  const double scale = dpi / 96.0;
  return scale >= 0.5 && scale <= 3.0 ? scale : 1.0;
}

tervold_shell* create_shell(const tervold_window_config* config, tervold_command_fn handler,
                            void* user, char* error, size_t error_size) {
  auto channel = open_channel(config, handler, user);
  if (!channel) {
    copy_error(error, error_size, channel.error().message);
    return nullptr;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    copy_error(error, error_size, "cannot open the display");
    return nullptr;
  }
  auto shell = std::make_unique<tervold_shell>();
  shell->title = config->title;
  shell->page = config->page;
  shell->resizable = config->resizable != 0;

  shell->delivery = std::make_shared<Delivery>();
  std::weak_ptr<Delivery> weak = shell->delivery;
  shell->delivery->queue = std::make_unique<EventQueue>([weak] { schedule_drain(weak); });

  shell->channel = std::move(*channel);
  shell->channel.shell = shell.get();
  shell->channel.calls = window_calls(shell.get());

  // The page's files under their own secure origin. WebKit loads module
  // scripts from a custom scheme only when it is secure and CORS-enabled.
  shell->context.reset(config->private_browsing ? webkit_web_context_new_ephemeral()
                                                : webkit_web_context_new());
  auto* security = webkit_web_context_get_security_manager(shell->context.get());
  const std::string scheme(kScheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(shell->context.get(), scheme.c_str(), serve_page_file,
                                         nullptr, nullptr);

  // The bridge, only in the top frame and only on the embedded origin.
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string origin_pattern = std::string(kOrigin) + "/*";
  const std::array<const gchar*, 2> allow{origin_pattern.c_str(), nullptr};
  auto script_text =
      bridge_script(shell->channel.nonce, std::string("webkit.messageHandlers.") + kChannelName);
  WebKitUserScript* script =
      webkit_user_script_new(script_text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(), nullptr);
  webkit_user_content_manager_add_script(content.get(), script);
  webkit_user_script_unref(script);
  const std::string received = std::string("script-message-received::") + kChannelName;
  g_signal_connect(content.get(), received.c_str(), G_CALLBACK(on_script_message), shell.get());
  if (!webkit_user_content_manager_register_script_message_handler(content.get(), kChannelName)) {
    copy_error(error, error_size, "cannot register the page's message channel");
    return nullptr;
  }

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, config->developer_tools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                             shell->context.get(), "user-content-manager",
                                             content.get(), "settings", settings, nullptr));
  g_object_unref(settings);
  shell->delivery->view = shell->view;

  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(shell->window);
  gtk_widget_set_name(shell->window, shell->channel.label.c_str());
  gtk_window_set_title(window, shell->title.c_str());
  gtk_window_set_decorated(window, config->decorated ? TRUE : FALSE);
  gtk_window_set_resizable(window, config->resizable ? TRUE : FALSE);
  // A fixed-size window takes its child's requested size. WebKit zooms the
  // whole page by the user's text scale (the font resolution over 96 dpi:
  // GNOME's Large Text, GDK_DPI_SCALE); the window grows by the same factor,
  // so the page keeps its designed layout, only larger, as the user asked.
  const double text = text_scale(gtk_widget_get_screen(shell->window));
  const int width = static_cast<int>(std::lround(config->width * text));
  const int height = static_cast<int>(std::lround(config->height * text));
  gtk_window_set_default_size(window, width, height);
  gtk_widget_set_size_request(GTK_WIDGET(shell->view), width, height);
  if (config->centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_skip_taskbar_hint(window, config->skip_taskbar ? TRUE : FALSE);
  gtk_window_set_skip_pager_hint(window, config->skip_taskbar ? TRUE : FALSE);
  gtk_window_set_accept_focus(window, config->takes_focus ? TRUE : FALSE);
  gtk_window_set_focus_on_map(window, config->takes_focus ? TRUE : FALSE);
  set_window_icon(window);

  // See-through corners need an alpha visual and a compositor; without them
  // the page stands on an opaque white ground instead of garbage.
  GdkScreen* screen = gtk_widget_get_screen(shell->window);
  GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
  const bool see_through = config->transparent && rgba && gdk_screen_is_composited(screen);
  if (see_through) {
    gtk_widget_set_visual(shell->window, rgba);
    gtk_widget_set_app_paintable(shell->window, TRUE);
    shell->ground.alpha = 0.0;
  }
  webkit_web_view_set_background_color(shell->view, &shell->ground);

  if (!config->zoom_shortcuts) {
    g_signal_connect(shell->window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(shell->view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
  }
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), shell.get());
  g_signal_connect(shell->window, "delete-event", G_CALLBACK(on_delete), shell.get());

  // The view under the page's first frame, which shows from the window's
  // first drawing until the page has drawn that frame itself.
  GtkWidget* layers = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(layers), GTK_WIDGET(shell->view));
  shell->cover_picture = first_frame_picture(screen, width, height, text);
  if (shell->cover_picture) {
    shell->cover_controls = frame_controls(first_frame_files());
    shell->cover_zoom = text;
    shell->cover = gtk_drawing_area_new();
    gtk_widget_add_events(shell->cover, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
    g_signal_connect(shell->cover, "draw", G_CALLBACK(on_cover_draw), shell.get());
    g_signal_connect(shell->cover, "button-press-event", G_CALLBACK(on_cover_press), shell.get());
    g_signal_connect(shell->cover, "button-release-event", G_CALLBACK(on_cover_release),
                     shell.get());
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), shell->cover);
  }
  gtk_container_add(GTK_CONTAINER(shell->window), layers);
  const std::string start = std::string(kOrigin) + "/" + shell->page;
  webkit_web_view_load_uri(shell->view, start.c_str());
  gtk_widget_show_all(shell->window);
  if (config->takes_focus) gtk_window_present(window);
  g_watched = shell.get();
  return shell.release();
}

int run_shell(tervold_shell* shell) {
  shell->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(shell->loop);
  g_main_loop_unref(shell->loop);
  shell->loop = nullptr;
  return shell->exit_status;
}

int request_exit(tervold_shell* shell, int status) {
  if (!shell->loop || !g_main_loop_is_running(shell->loop)) return 0;
  shell->exit_status = status;
  g_main_loop_quit(shell->loop);
  return 1;
}

int emit_event(tervold_shell* shell, const char* event, const char* payload_json) {
  return send_event(shell->channel, event, payload_json) ? 1 : 0;
}

void destroy_shell(tervold_shell* shell) {
  if (!shell) return;
  if (g_watched == shell) g_watched = nullptr;
  shell->delivery->queue->close();
  shell->delivery->alive = false;
  shell->delivery->view = nullptr;
  g_idle_remove_by_data(shell);
  gtk_widget_destroy(shell->window);
  // Let the view's teardown finish before the context goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  shell->context.reset();
  if (shell->cover_picture) cairo_surface_destroy(shell->cover_picture);
  delete shell;
}

struct Evaluation {
  std::string script;
  void (*done)(void*, const char*) = nullptr;
  void* user = nullptr;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Evaluation> e(static_cast<Evaluation*>(data));
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
  char* text = value ? jsc_value_to_string(value) : nullptr;
  e->done(e->user, text);
  g_free(text);
  if (value) g_object_unref(value);
}

gboolean evaluate_on_main(gpointer data) {
  std::unique_ptr<Evaluation> e(static_cast<Evaluation*>(data));
  if (!g_watched || !g_watched->view) {
    e->done(e->user, nullptr);
    return G_SOURCE_REMOVE;
  }
  auto* view = g_watched->view;
  const auto& script = e->script;
  webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, on_evaluated, e.get());
  e.release();
  return G_SOURCE_REMOVE;
}

int evaluate(const char* script, void (*done)(void*, const char*), void* user) {
  if (!script || !done) return 0;
  g_idle_add(evaluate_on_main, new Evaluation{script, done, user});
  return 1;
}

const tervold_shell_api kApi = {
    TERVOLD_SHELL_ABI_VERSION,
    create_shell,
    run_shell,
    request_exit,
    emit_event,
    destroy_shell,
    evaluate,
};

}  // namespace
}  // namespace tervold::shell

extern "C" TERVOLD_SHELL_EXPORT const tervold_shell_api* tervold_shell_entry(void) {
  return &tervold::shell::kApi;
}
