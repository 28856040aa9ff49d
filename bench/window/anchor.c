/* The anchor for the window benchmark: the least a WebKitGTK window can do,
 * one GTK window with a web view showing one line of text, measured the same
 * way as the program's window. Built by the run script with pkg-config, so
 * the benchmark build itself needs no GTK.
 *
 * Prints the first contentful paint as milliseconds since the Unix epoch. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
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

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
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
