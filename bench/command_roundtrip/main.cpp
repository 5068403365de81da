// Measures the round trip of the page command `window_frame` made from the welcome page through the
// page-command bridge (permission check and dispatcher included), against the bare round trip of a
// script message with a reply in a plain webview whose handler echoes. Both run in this process, in
// alternating rounds, and each call is timed where it reaches the native side: with sequential
// awaits, the time between two arrivals is one whole round trip.
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "config/context.h"
#include "config/embedded_files.h"
#include "platform/app_core.h"
#include "platform/application.h"
#include "platform/page_scheme.h"
#include "platform/webview_window.h"
#include "shell/page_command_handler.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kCallsPerRound = 2000;  // 10,000 calls of each kind in all

struct Bench {
  std::vector<Clock::time_point> arrivals;  // of the round under way
  std::vector<double> bridge_us;
  std::vector<double> bare_us;
  WebKitWebView* app_view = nullptr;
  qm::platform::GObjectPtr<WebKitWebView> bare_view;
  GtkWidget* bare_window = nullptr;
  int round = 0;
  int pages_ready = 0;
  qm::platform::App* app = nullptr;
};

Bench* g_bench = nullptr;  // the one benchmark of this process

void note_arrival() { g_bench->arrivals.push_back(Clock::now()); }

void keep_intervals(std::vector<double>& into) {
  const auto& t = g_bench->arrivals;
  for (std::size_t i = 1; i < t.size(); ++i)
    into.push_back(std::chrono::duration<double, std::micro>(t[i] - t[i - 1]).count());
  g_bench->arrivals.clear();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

void run_round();

void on_round_done(GObject* view, GAsyncResult* result, gpointer) {
  qm::platform::GErrorPtr error;
  auto value = qm::platform::GObjectPtr<JSCValue>::adopt(
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
  if (!value) {
    std::fprintf(stderr, "a round failed: %s\n", error.message().c_str());
    g_bench->app->exit(1);
    return;
  }
  keep_intervals(g_bench->round % 2 == 0 ? g_bench->bridge_us : g_bench->bare_us);
  ++g_bench->round;
  run_round();
}

void report_and_exit() {
  const double bridge_median = percentile(g_bench->bridge_us, 0.5);
  const double bridge_p99 = percentile(g_bench->bridge_us, 0.99);
  const double bare_median = percentile(g_bench->bare_us, 0.5);
  const double bare_p99 = percentile(g_bench->bare_us, 0.99);
  std::printf("calls per kind: %zu bridge, %zu bare (in %d alternating rounds each)\n",
              g_bench->bridge_us.size(), g_bench->bare_us.size(), kRounds);
  std::printf("page command window_frame: median %.1f us, p99 %.1f us\n", bridge_median, bridge_p99);
  std::printf("bare script message:       median %.1f us, p99 %.1f us\n", bare_median, bare_p99);
  std::printf("ratio: median %.2fx, p99 %.2fx (target: within 1.5x)\n", bridge_median / bare_median,
              bridge_p99 / bare_p99);
  g_bench->app->exit(0);
}

// Even rounds call the page command from the welcome page, odd rounds the bare handler.
void run_round() {
  if (g_bench->round == 2 * kRounds) return report_and_exit();
  const bool bridge = g_bench->round % 2 == 0;
  const std::string body = std::string("for (let i = 0; i <= count; i++) await ") +
                           (bridge ? "window.__QUILLMARSH_IPC__.invoke(\"window_frame\");"
                                   : "window.webkit.messageHandlers.bench.postMessage(\"window_frame\");") +
                           " return count;";
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  g_variant_dict_insert(&arguments, "count", "i", kCallsPerRound);
  g_bench->arrivals.clear();
  webkit_web_view_call_async_javascript_function(bridge ? g_bench->app_view : g_bench->bare_view.get(),
                                                 body.c_str(), -1, g_variant_dict_end(&arguments), nullptr,
                                                 nullptr, nullptr, on_round_done, nullptr);
}

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  note_arrival();
  webkit_script_message_reply_return_value(reply, value);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  if (++g_bench->pages_ready == 2) run_round();
}

qm::Status set_up(qm::platform::App& app) {
  // The welcome page's animations, drawn in software on a virtual display, keep its web process so
  // busy that every answer waits tens of milliseconds for a frame. Asking for reduced motion (which
  // the page honours) measures the bridge instead of the painting; the bare page draws nothing.
  g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
  g_bench->app = new qm::platform::App(app);
  // The welcome page is one of the program's own pages, which may call the window commands. It stays:
  // nothing but the program's own pages may load.
  qm::Result<qm::platform::Window> window =
      qm::platform::WebviewWindowBuilder(app, "main", "index.html")
          .page_command_bridge()
          .inner_size(800, 600)
          .on_navigation([](const qm::Url& url, qm::platform::NavigationStart) {
            return url.scheme() == qm::platform::kPageScheme;
          })
          .build();
  if (!window.ok()) return window.error();
  {
    std::lock_guard lock(app.core().windows_mutex);
    g_bench->app_view = app.core().windows.front()->webview.get();
  }
  g_signal_connect(g_bench->app_view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench", G_CALLBACK(on_echo), nullptr);
  g_bench->bare_view = qm::platform::GObjectPtr<WebKitWebView>::sink(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr)));
  g_object_unref(content);
  g_bench->bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(g_bench->bare_window), 800, 600);
  gtk_container_add(GTK_CONTAINER(g_bench->bare_window), GTK_WIDGET(g_bench->bare_view.get()));
  g_signal_connect(g_bench->bare_view.get(), "load-changed", G_CALLBACK(on_load_changed), nullptr);
  webkit_web_view_load_html(g_bench->bare_view.get(), "<!doctype html><title>bare</title>",
                            "http://127.0.0.1/");
  gtk_widget_show_all(g_bench->bare_window);
  return {};
}

}  // namespace

int main() {
  Bench bench;
  g_bench = &bench;
  qm::platform::AppBuilder builder;
  builder.page_command_handler([](qm::platform::PageCommandCall&& call) {
    note_arrival();
    return qm::shell::handle_page_command(std::move(call));
  });
  builder.setup(set_up);
  auto context = std::make_unique<const qm::config::Context>(
      qm::config::build_context(qm::config::EmbeddedFileTable::built_in()));
  qm::Result<qm::platform::App> app = builder.build(std::move(context));
  if (!app.ok()) {
    std::fprintf(stderr, "the benchmark could not start: %s\n", app.error().message.c_str());
    return 1;
  }
  app->run([](qm::platform::App&, qm::platform::AppEvent&) {});
}
