/* The web-app memory benchmark's baseline: a plain WebKitGTK window that loads the web app's page
 * directly. One undecorated 1280 x 820 GTK window on the page's background colour with one webview on
 * the default web context, and nothing else: no welcome page, no injected scripts, no handlers, no
 * services.
 *
 * Usage: bench_plain_page URL
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "plain_window.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2) {
    g_printerr("usage: %s URL\n", argv[0]);
    return 2;
  }

  GtkWidget* webview = webkit_web_view_new();
  plain_window_run(webview, argv[1]);
  return 0;
}
