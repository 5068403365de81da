/* The window of the baselines that stand for the program: one undecorated 1280 x 820 GTK window titled
 * "Quillmarsh" on the pages' background colour #0B0F14, holding one webview on the same colour. Shared
 * by the start-up benchmark's plain_webview.c and the web-app memory benchmark's plain_page.c.
 */
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Puts `webview` in that window, loads `address` and runs the main loop until the window is closed. */
static inline void plain_window_run(GtkWidget* webview, const char* address) {
  const GdkRGBA background = {11 / 255.0, 15 / 255.0, 20 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webview), &background);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Quillmarsh");
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0B0F14; }", -1, NULL);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), webview);

  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), address);
  gtk_widget_show_all(window);
  gtk_main();
}
