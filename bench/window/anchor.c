/* The anchor for the window benchmark: the least a WebKitGTK window can do,
 * one GTK window with a web view showing one line of text, measured the same
 * way as the program's window. Built by the run script with pkg-config, so
 * the benchmark build itself needs no GTK.
 *
 * Prints the first contentful paint as milliseconds since the Unix epoch.
 *
 *   anchor              one line of text; prints its first contentful paint
 *   anchor PAGE_DIR     the program's page from PAGE_DIR (its files under the
 *                       same kind of custom scheme as the program's window),
 *                       512 x 300, titled as the program's window; runs until
 *                       it is ended (frame_watch times it) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "paint_probe.h"

static WebKitWebView* view;

static void on_probe(GObject* source, GAsyncResult* result, gpointer data) {
  (void)data;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, NULL);
  if (value && jsc_value_is_number(value)) {
    printf("%.3f\n", jsc_value_to_double(value));
    fflush(stdout);
    _exit(0);
  }
  if (value) g_object_unref(value);
}

static gboolean probe(gpointer data) {
  (void)data;
  webkit_web_view_evaluate_javascript(view, kPaintProbe, -1, NULL, NULL, NULL, on_probe, NULL);
  return G_SOURCE_CONTINUE;
}

static const char* page_dir;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(page_dir, path && strcmp(path, "/") ? path : "/index.html", NULL);
  gchar* bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &bytes, &size, NULL)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  } else {
    const char* dot = strrchr(file, '.');
    const char* type = !dot                       ? "application/octet-stream"
                       : !strcmp(dot, ".html")    ? "text/html"
                       : !strcmp(dot, ".css")     ? "text/css"
                       : !strcmp(dot, ".js")      ? "text/javascript"
                       : !strcmp(dot, ".svg")     ? "image/svg+xml"
                       : !strcmp(dot, ".png")     ? "image/png"
                       : !strcmp(dot, ".ttf")     ? "font/ttf"
                                                  : "application/octet-stream";
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, stream, (gint64)size, type);
    g_object_unref(stream);
  }
  g_free(file);
}

static int show_page(void) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "tervold");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tervold");
  webkit_web_context_register_uri_scheme(context, "tervold", serve, NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tervold Launcher");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 512, 300);
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, NULL));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "tervold://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc > 1) {
    page_dir = argv[1];
    return show_page();
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 380);
  view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<!doctype html><p>Tervold Launcher</p>", "about:blank");
  gtk_widget_show_all(window);
  g_timeout_add(5, probe, NULL);
  gtk_main();
  return 0;
}
