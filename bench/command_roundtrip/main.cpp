// Measures the round trip of the page command `window_frame` made from the welcome page through the
// page-command bridge (permission check and dispatcher included), against the bare round trip of a
// script message with a reply in a plain webview whose handler echoes. Both run in this process, in
// alternating rounds, and each call is timed where it reaches the native side: with sequential
// awaits, the time between two arrivals is one whole round trip. A round makes kCallsPerRound + 1
// calls, which give kCallsPerRound round trips. Rounds of the two kinds run in pairs under about the
// same load, so the ratios are taken per pair and their spread shows how much the load moved them.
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

constexpr int kRounds = 20;          // of each kind
constexpr int kCallsPerRound = 500;  // round trips per round: 10,000 of each kind in all

struct Bench {
  std::vector<Clock::time_point> arrivals;     // of the round under way
  std::vector<std::vector<double>> bridge_us;  // per round
  std::vector<std::vector<double>> bare_us;
  WebKitWebView* app_view = nullptr;
  qm::platform::GObjectPtr<WebKitWebView> bare_view;
  GtkWidget* bare_window = nullptr;
  int round = 0;
  int pages_ready = 0;
  qm::platform::App* app = nullptr;
};

Bench* g_bench = nullptr;  // the one benchmark of this process

void note_arrival() { g_bench->arrivals.push_back(Clock::now()); }

void keep_intervals(std::vector<std::vector<double>>& rounds) {
  const auto& t = g_bench->arrivals;
  std::vector<double>& into = rounds.emplace_back();
  for (std::size_t i = 1; i < t.size(); ++i)
    into.push_back(std::chrono::duration<double, std::micro>(t[i] - t[i - 1]).count());
  g_bench->arrivals.clear();
}

std::vector<double> all_of(const std::vector<std::vector<double>>& rounds) {
  std::vector<double> all;
  for (const auto& round : rounds) all.insert(all.end(), round.begin(), round.end());
  return all;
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
  const std::vector<double> bridge = all_of(g_bench->bridge_us);
  const std::vector<double> bare = all_of(g_bench->bare_us);
  std::printf("round trips per kind: %zu bridge, %zu bare, in %d rounds of each kind, alternating\n",
              bridge.size(), bare.size(), kRounds);
  std::printf("%-6s %28s %28s %14s\n", "pair", "bridge median / p99 (us)", "bare median / p99 (us)",
              "ratio med/p99");
  std::vector<double> median_ratios;
  std::vector<double> p99_ratios;
  for (int i = 0; i < kRounds; ++i) {
    const auto& a = g_bench->bridge_us[static_cast<std::size_t>(i)];
    const auto& b = g_bench->bare_us[static_cast<std::size_t>(i)];
    median_ratios.push_back(percentile(a, 0.5) / percentile(b, 0.5));
    p99_ratios.push_back(percentile(a, 0.99) / percentile(b, 0.99));
    std::printf("%-6d %13.1f / %12.1f %13.1f / %12.1f %6.2f / %5.2f\n", i + 1, percentile(a, 0.5),
                percentile(a, 0.99), percentile(b, 0.5), percentile(b, 0.99), median_ratios.back(),
                p99_ratios.back());
  }
  std::printf("all calls: bridge median %.1f us, p99 %.1f us; bare median %.1f us, p99 %.1f us\n",
              percentile(bridge, 0.5), percentile(bridge, 0.99), percentile(bare, 0.5),
              percentile(bare, 0.99));
  std::printf("per-pair ratio of medians: median %.2f, range %.2f-%.2f (target: within 1.5)\n",
              percentile(median_ratios, 0.5), percentile(median_ratios, 0), percentile(median_ratios, 1));
  std::printf("per-pair ratio of p99:     median %.2f, range %.2f-%.2f\n", percentile(p99_ratios, 0.5),
              percentile(p99_ratios, 0), percentile(p99_ratios, 1));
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
