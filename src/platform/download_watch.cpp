#include "platform/download_watch.h"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/app_core.h"
#include "platform/async_runtime.h"
#include "platform/download_files.h"
#include "platform/signal_handlers.h"

namespace qm::platform {
namespace {

// What a download's own handlers need: the window it belongs to (weakly), whether it failed, and the
// files it was given. It lives as long as the download object; a slot still held then is abandoned.
struct DownloadWatch {
  std::weak_ptr<WindowCore> window;
  Url url;
  bool failed = false;
  std::optional<DownloadSlot> slot;
};

constexpr char kDownloadWatchKey[] = "qm-download-watch";

DownloadWatch& watch_of(WebKitDownload* download) {
  return *static_cast<DownloadWatch*>(g_object_get_data(G_OBJECT(download), kDownloadWatchKey));
}

// The webview's suggested name in the user's download folder; no final component at all when the
// webview suggests no name, so that the hook can tell.
std::string proposed_destination(const char* suggested) {
  if (suggested == nullptr || *suggested == '\0') return "";
  const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (folder == nullptr) folder = g_get_home_dir();
  return std::string(folder != nullptr ? folder : "/tmp") + "/" + suggested;
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  DownloadWatch& watch = watch_of(download);
  std::shared_ptr<WindowCore> core = watch.window.lock();
  if (!core || !core->on_download) return FALSE;
  DownloadEvent event = DownloadRequested{watch.url, proposed_destination(suggested)};
  const bool proceed = guarded(false, [&] { return core->on_download(Webview(core), event); });
  // The destination is claimed here, atomically, before WebKit writes anything, and WebKit writes
  // into the slot's private folder (see DownloadSlot). A download whose destination cannot be
  // claimed (taken since the hook chose it, or its folder missing or not writable) fails without
  // WebKit touching anything.
  if (!proceed) {
    webkit_download_cancel(download);
    return TRUE;
  }
  Result<DownloadSlot> slot = core->app->downloads->claim(std::get<DownloadRequested>(event).destination);
  if (!slot.ok()) {
    webkit_download_cancel(download);
    return TRUE;
  }
  watch.slot.emplace(std::move(slot).value());
  // The private folder is new and holds only the claim's record: WebKit creates its files there
  // afresh and replaces nothing.
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, watch.slot->working_file().c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) { watch_of(download).failed = true; }

bool content_encoded(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  return encoding != nullptr && g_ascii_strcasecmp(encoding, "identity") != 0;
}

// WebKit reports a transfer whose connection closed before the announced length as finished. Such a
// file is incomplete, and the download counts as failed.
bool cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  return response != nullptr &&
         ended_short(webkit_download_get_received_data_length(download),
                     webkit_uri_response_get_content_length(response), content_encoded(response));
}

// Puts a complete download in place and answers its path; a failed or incomplete one leaves no file
// behind and answers nothing.
std::optional<std::string> put_in_place(WebKitDownload* download, DownloadWatch& watch) {
  if (!watch.slot) return std::nullopt;
  if (!watch.failed && !cut_short(download) && watch.slot->settle().ok()) {
    return watch.slot->destination().string();
  }
  watch.slot->abandon();
  return std::nullopt;
}

void on_download_finished(WebKitDownload* download, gpointer) {
  DownloadWatch& watch = watch_of(download);
  // The file is put in place even when its window has gone meanwhile.
  std::optional<std::string> saved = put_in_place(download, watch);
  std::shared_ptr<WindowCore> core = watch.window.lock();
  if (!core || !core->on_download) return;
  const bool success = saved.has_value();
  DownloadEvent event = DownloadFinished{watch.url, std::move(saved), success};
  guarded([&] { (void)core->on_download(Webview(core), event); });
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  if (webkit_download_get_web_view(download) != core.webview.get()) return;
  std::optional<Url> url = request_url(webkit_download_get_request(download));
  if (!url) return;  // left to the webview's own handling
  // The watch goes with the download object, after its handlers; "failed" comes before "finished".
  g_object_set_data_full(G_OBJECT(download), kDownloadWatchKey,
                         new DownloadWatch{core.shared_from_this(), *url, false, std::nullopt},
                         [](gpointer watch) { delete static_cast<DownloadWatch*>(watch); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), nullptr);
}

}  // namespace

void remove_download_leftovers(const App& app, std::function<std::filesystem::path()> folder) {
  AsyncRuntime::get().post([downloads = app.core().downloads, folder = std::move(folder)] {
    downloads->remove_leftovers(folder());
  });
}

void connect_download_signals(WindowCore& core) {
  core.connections.push_back(
      connect_signal(core.app->web_context.get(), "download-started", &on_download_started, &core));
}

}  // namespace qm::platform
