/* Build tool: draws the page's first frame as the Linux window draws it, in a
 * WebKitGTK view on a display of its own (run it under with_display.sh), and
 * writes it as a PNG with its transparency. The view is the window's: the
 * page's files under the same secure custom scheme, a transparent ground, the
 * window's size grown by the text scale (GDK_DPI_SCALE of the environment, as
 * the window takes it from the desktop). The page's scripts do not run: the
 * first frame is the markup the page's build rendered into the document, with
 * its style sheet, images and font, which is what the window paints before
 * the scripts take over.
 *
 *   first_frame_render PAGE_DIR WIDTH HEIGHT OUT.png [CONTROLS.txt]
 *
 * CONTROLS.txt, when given, receives one line "NAME LEFT TOP WIDTH HEIGHT" for
 * each button of the page whose image is named "close" or "minimize" (its alt
 * text), in the page's logical pixels: where the window answers a click on
 * the picture as the page would.
 *
 * A host program (C, built with the host's compiler), so that a cross build
 * draws the same images. Exits 1 with one line on standard error when the
 * page cannot be drawn. */
#include <gtk/gtk.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char kScheme[] = "tervold";
static const char* page_dir;
static const char* out_path;
static const char* controls_path;
static WebKitWebView* view;
static int status = 1;

static const char* content_type(const char* path) {
  static const char* const kTypes[][2] = {
      {".html", "text/html"},     {".css", "text/css"},   {".js", "text/javascript"},
      {".svg", "image/svg+xml"},  {".png", "image/png"},  {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},   {".woff", "font/woff"}, {".json", "application/json"},
  };
  const char* dot = strrchr(path, '.');
  for (size_t i = 0; dot && i < sizeof kTypes / sizeof kTypes[0]; ++i) {
    if (g_ascii_strcasecmp(dot, kTypes[i][0]) == 0) return kTypes[i][1];
  }
  return "application/octet-stream";
}

static void serve(WebKitURISchemeRequest* request, gpointer unused) {
  (void)unused;
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !*path || strcmp(path, "/") == 0) path = "/index.html";
  char* decoded = g_uri_unescape_string(path, NULL);
  char* file = decoded && !strstr(decoded, "..") ? g_build_filename(page_dir, decoded, NULL) : NULL;
  gchar* data = NULL;
  gsize size = 0;
  if (!file || !g_file_get_contents(file, &data, &size, NULL)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    GInputStream* stream = g_memory_input_stream_new_from_data(data, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type(file));
    g_object_unref(stream);
  }
  g_free(file);
  g_free(decoded);
}

static void fail(const char* what) {
  fprintf(stderr, "first_frame_render: %s\n", what);
  status = 1;
  gtk_main_quit();
}

static void on_snapshot(GObject* source, GAsyncResult* result, gpointer unused) {
  (void)unused;
  GError* error = NULL;
  cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result,
                                                                 &error);
  if (!surface) {
    fail(error ? error->message : "no snapshot");
    return;
  }
  if (cairo_surface_write_to_png(surface, out_path) != CAIRO_STATUS_SUCCESS) {
    fail("cannot write the image");
  } else {
    status = 0;
    gtk_main_quit();
  }
  cairo_surface_destroy(surface);
}

static void on_settled(GObject* source, GAsyncResult* result, gpointer unused) {
  (void)unused;
  GError* error = NULL;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    fail(error ? error->message : "the page did not settle");
    return;
  }
  if (controls_path) {
    char* text = jsc_value_to_string(value);
    const gboolean written = g_file_set_contents(controls_path, text ? text : "", -1, NULL);
    g_free(text);
    if (!written) {
      g_object_unref(value);
      fail("cannot write the controls");
      return;
    }
  }
  g_object_unref(value);
  webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, NULL, on_snapshot,
                               NULL);
}

/* Everything the first frame shows is in once the document has loaded (its
 * images), its fonts are in, every image is decoded, and two frames have been
 * drawn since. */
static const char kSettle[] =
    "await document.fonts.ready;"
    "await Promise.all([...document.images].map((i) => i.decode().catch(() => {})));"
    "for (let i = 0; i < 2; ++i) await new Promise((r) => requestAnimationFrame(r));"
    "return [...document.querySelectorAll('button')].map((b) => {"
    "  const name = b.querySelector('img')?.alt;"
    "  if (name !== 'close' && name !== 'minimize') return '';"
    "  const r = b.getBoundingClientRect();"
    "  return [name, r.left, r.top, r.width, r.height].join(' ') + '\\n';"
    "}).join('');";

static void on_load(WebKitWebView* v, WebKitLoadEvent event, gpointer unused) {
  (void)unused;
  if (event != WEBKIT_LOAD_FINISHED) return;
  webkit_web_view_call_async_javascript_function(v, kSettle, -1, NULL, NULL, NULL, NULL,
                                                 on_settled, NULL);
}

static gboolean on_failed(WebKitWebView* v, WebKitLoadEvent event, gchar* uri, GError* error,
                          gpointer unused) {
  (void)v, (void)event, (void)unused;
  char line[512];
  snprintf(line, sizeof line, "cannot load %s: %s", uri, error ? error->message : "?");
  fail(line);
  return TRUE;
}

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    fprintf(stderr, "usage: first_frame_render PAGE_DIR WIDTH HEIGHT OUT.png [CONTROLS.txt]\n");
    return 2;
  }
  page_dir = argv[1];
  out_path = argv[4];
  controls_path = argc == 6 ? argv[5] : NULL;
  const int width = atoi(argv[2]);
  const int height = atoi(argv[3]);
  if (width <= 0 || height <= 0 || !gtk_init_check(NULL, NULL)) {
    fprintf(stderr, "first_frame_render: bad size or no display\n");
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, NULL, NULL);
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript_markup(settings, FALSE);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                      settings, NULL));
  const GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);

  /* As the window: its size grown by the text scale, which also zooms the
   * page. */
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(window));
  double text = dpi > 0 ? dpi / 96.0 : 1.0;
  if (text < 0.5 || text > 3.0) text = 1.0;
  const int w = (int)lround(width * text);
  const int h = (int)lround(height * text);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), w, h);
  gtk_widget_set_size_request(GTK_WIDGET(view), w, h);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), NULL);
  webkit_web_view_load_uri(view, "tervold://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return status;
}
