/* The start-up benchmark's baseline: the least a program needs to show the welcome page in a window
 * of its own. One undecorated 1280 x 820 GTK window on the page's background colour, one webview on
 * the default web context, the page files read from the repository's web/ folder and served under a
 * custom scheme registered as secure, and the page global injected at document start so that the
 * page's script probes the same web-app server as the program does. Nothing else: no services, no
 * handlers, no data-manager settings.
 *
 * Usage: bench_plain_webview [WEB_DIR [APP_URL]]
 */
#include <gtk/gtk.h>
#include <string.h>
#include <webkit2/webkit2.h>

#include "plain_window.h"

#ifndef BENCH_WEB_DIR
#error "BENCH_WEB_DIR must name the folder of the welcome page's files"
#endif

#define PAGE_SCHEME "qmapp"
#define PAGE_ADDRESS PAGE_SCHEME "://localhost/index.html"
#define DEFAULT_APP_URL "http://127.0.0.1:47801"
#define PAGE_VERSION "1.0.2"

static const char* content_type_for(const char* name) {
  static const struct {
    const char* extension;
    const char* type;
  } types[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".png", "image/png"},
  };
  size_t length = strlen(name);
  for (size_t i = 0; i < G_N_ELEMENTS(types); ++i) {
    size_t suffix = strlen(types[i].extension);
    if (length >= suffix && strcmp(name + length - suffix, types[i].extension) == 0) return types[i].type;
  }
  return "application/octet-stream";
}

/* Serves one file of the web folder. Only plain file names are looked up, so that a request cannot
 * reach outside the folder. */
static void answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* web_dir = data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* name = (path != NULL && path[0] == '/') ? path + 1 : "";
  if (name[0] == '\0') name = "index.html";

  gchar* contents = NULL;
  gsize size = 0;
  GError* error = NULL;
  if (strchr(name, '/') != NULL || strcmp(name, "..") == 0 || strcmp(name, ".") == 0) {
    g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such page");
  } else {
    gchar* file = g_build_filename(web_dir, name, NULL);
    g_file_get_contents(file, &contents, &size, &error);
    g_free(file);
  }
  if (error != NULL) {
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)size, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)size, content_type_for(name));
  g_object_unref(stream);
}

int main(int argc, char** argv) {
  const char* web_dir = argc > 1 ? argv[1] : BENCH_WEB_DIR;
  const char* app_url = argc > 2 ? argv[2] : DEFAULT_APP_URL;
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, answer_page_request, (gpointer)web_dir, NULL);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        PAGE_SCHEME);

  /* The values carry no quote or backslash, so they go into the literals as they are. */
  gchar* source = g_strdup_printf(
      "window.__QUILLMARSH_DESKTOP__ = Object.freeze({ version: \"%s\", appUrl: \"%s\", os: \"linux\" });",
      PAGE_VERSION, app_url);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(source);

  GtkWidget* webview = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  plain_window_run(webview, PAGE_ADDRESS);
  return 0;
}
