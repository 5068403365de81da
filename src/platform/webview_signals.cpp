#include "platform/webview_signals.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/app_core.h"
#include "platform/signal_handlers.h"

namespace qm::platform {
namespace {

// Hands a window event to the services and handlers. One that throws leaves the event as it was
// left; a close request that nobody prevented goes on.
void report(WindowCore& core, WindowEvent& event) noexcept {
  guarded([&] { dispatch_window_event(core, event); });
}

// --- window events ------------------------------------------------------------------------------

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  auto keep = core.shared_from_this();
  WindowEvent event(WindowEventKind::kCloseRequested);
  report(core, event);
  // FALSE lets GTK go on and destroy the window.
  return event.close_prevented() ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  auto keep = core.shared_from_this();
  core.destroyed = true;
  WindowEvent event(WindowEventKind::kDestroyed);
  report(core, event);
  // The window leaves the registry even when a handler failed, so that the application still ends
  // when its last window has gone.
  guarded([&] { forget_window(core); });
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  auto keep = core.shared_from_this();
  Position position;
  LogicalSize size;
  gtk_window_get_position(core.window.get(), &position.x, &position.y);
  gtk_window_get_size(core.window.get(), &size.width, &size.height);
  if (!core.last_position || core.last_position->x != position.x || core.last_position->y != position.y) {
    core.last_position = position;
    WindowEvent event(WindowEventKind::kMoved);
    event.x = position.x;
    event.y = position.y;
    report(core, event);
  }
  if (!core.last_size || core.last_size->width != size.width || core.last_size->height != size.height) {
    core.last_size = size;
    WindowEvent event(WindowEventKind::kResized);
    event.width = size.width;
    event.height = size.height;
    report(core, event);
  }
  if (!core.maximized && !core.fullscreen) core.last_normal = WindowGeometry{position, size};
  return FALSE;
}

void report_focus(WindowCore& core, bool focused) {
  auto keep = core.shared_from_this();
  core.focused = focused;
  WindowEvent event(WindowEventKind::kFocused);
  event.focused = focused;
  report(core, event);
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  // The user has come to the window: a request for attention has been answered.
  gtk_window_set_urgency_hint(core.window.get(), FALSE);
  report_focus(core, true);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  report_focus(*static_cast<WindowCore*>(data), false);
  return FALSE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  core.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  core.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  core.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  update_resize_edges(core);
  return FALSE;
}

// A window that goes off the screen under the pointer (hidden to the tray, or minimized) never
// tells its webview that the pointer has left, so the page would go on showing what was under the
// pointer as hovered (a title-bar button, say) until the pointer next moved over it. The webview is
// told here, with a leave outside its area, as if the pointer had moved away.
void tell_webview_pointer_left(WindowCore& core) {
  GtkWidget* webview = GTK_WIDGET(core.webview.get());
  GdkWindow* target = webview != nullptr ? gtk_widget_get_window(webview) : nullptr;
  if (target == nullptr) return;
  GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target));
  GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  std::unique_ptr<GdkEvent, decltype(&gdk_event_free)> leave(gdk_event_new(GDK_LEAVE_NOTIFY),
                                                             &gdk_event_free);
  leave->crossing.window = GDK_WINDOW(g_object_ref(target));  // the event's own reference
  leave->crossing.send_event = TRUE;
  leave->crossing.time = GDK_CURRENT_TIME;
  leave->crossing.x = -1;
  leave->crossing.y = -1;
  leave->crossing.mode = GDK_CROSSING_NORMAL;
  leave->crossing.detail = GDK_NOTIFY_ANCESTOR;
  gdk_event_set_device(leave.get(), pointer);
  gtk_widget_event(webview, leave.get());
}

gboolean on_unmap_event(GtkWidget*, GdkEvent*, gpointer data) {
  tell_webview_pointer_left(*static_cast<WindowCore*>(data));
  return FALSE;
}

// --- webview hooks ------------------------------------------------------------------------------

// Hands the address a page wanted a new window for to the new-window hook. No page ever gets a
// second window, whatever the hook does with the address.
void ask_for_new_window(WindowCore& core, WebKitNavigationAction* action) {
  std::optional<Url> url = request_url(webkit_navigation_action_get_request(action));
  if (!url || !core.on_new_window) return;
  guarded([&] { (void)core.on_new_window(*url, WindowFeatures{}); });
}

NavigationStart navigation_start(WebKitNavigationAction* action) {
  // A link click counts even when a page script made it: web apps open links that way after the
  // user's action has run through their own code.
  if (webkit_navigation_action_is_user_gesture(action) ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
    return NavigationStart::kUser;
  }
  return NavigationStart::kPage;
}

// Whether the server announced an empty body (Content-Length: 0).
bool announces_empty_body(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  return headers != nullptr && soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
         soup_message_headers_get_content_length(headers) == 0;
}

// The webview by itself shows what it can, downloads attachments and drops every other response
// without a trace. A document of the window's own that it cannot show becomes a download instead,
// when the window takes downloads; everything else keeps the webview's default.
gboolean decide_response(WindowCore& core, WebKitResponsePolicyDecision* decision) {
  if (!core.on_download) return FALSE;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
  const ResponseFacts facts{
      webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE,
      webkit_response_policy_decision_is_mime_type_supported(decision) != FALSE,
      webkit_uri_response_get_status_code(response),
      announces_empty_body(response),
  };
  if (!saves_as_download(facts)) return FALSE;
  webkit_policy_decision_download(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView* webview, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    return decide_response(core, WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto keep = core.shared_from_this();
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));

  // A link or form aimed at a new window (target "_blank" and the like).
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    ask_for_new_window(core, action);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // An address that does not parse is not loaded: nobody could have judged it.
  std::optional<Url> url = request_url(webkit_navigation_action_get_request(action));
  // The program's own pages leave by themselves (the welcome page for the web app once the server
  // answers). A page that the program asked for meanwhile, a return link, comes first: the page's own
  // navigation is dropped, and the link's load goes again if WebKit already cancelled it for that
  // navigation. A redirect of the program's load, and a navigation the user started, go on.
  if (url && core.own_page_shown && navigation_start(action) == NavigationStart::kPage &&
      !webkit_navigation_action_is_redirect(action) && core.navigation_gate.gives_way(url->href())) {
    webkit_policy_decision_ignore(decision);
    if (std::optional<std::string> again = core.navigation_gate.resume())
      webkit_web_view_load_uri(webview, again->c_str());
    return TRUE;
  }
  const bool load_inside = url && (!core.on_navigation || guarded(false, [&] {
                             return core.on_navigation(*url, navigation_start(action));
                           }));
  if (load_inside) {
    webkit_policy_decision_use(decision);
  } else {
    if (url) core.navigation_gate.on_refused(url->href());
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open() asks for the new view directly, without a new-window policy decision: it reaches
// the new-window hook here, and no view is ever created.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  auto keep = core.shared_from_this();
  ask_for_new_window(core, action);
  return nullptr;
}

std::vector<PermissionKind> permission_kinds(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    std::vector<PermissionKind> kinds;
    if (audio) kinds.push_back(PermissionKind::kMicrophone);
    if (video) kinds.push_back(PermissionKind::kCamera);
    if (kinds.empty()) kinds.push_back(PermissionKind::kOtherMediaCapture);
    return kinds;
  }
  if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) return {PermissionKind::kGeolocation};
  if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return {PermissionKind::kNotifications};
  if (WEBKIT_IS_POINTER_LOCK_PERMISSION_REQUEST(request)) return {PermissionKind::kPointerLock};
  return {PermissionKind::kOther};
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  if (!core.on_permission) return FALSE;
  auto keep = core.shared_from_this();
  Webview webview(keep);
  std::vector<PermissionAnswer> answers;
  for (PermissionKind kind : permission_kinds(request)) {
    answers.push_back(guarded(PermissionAnswer::kDeny, [&] { return core.on_permission(webview, kind); }));
  }
  switch (combine_permission_answers(answers)) {
    case PermissionAnswer::kAllow:
      webkit_permission_request_allow(request);
      return TRUE;
    case PermissionAnswer::kDeny:
      webkit_permission_request_deny(request);
      return TRUE;
    case PermissionAnswer::kDefault:
      break;
  }
  return FALSE;
}

}  // namespace

PermissionAnswer combine_permission_answers(std::span<const PermissionAnswer> answers) {
  if (answers.empty()) return PermissionAnswer::kDefault;
  if (std::ranges::any_of(answers, [](auto a) { return a == PermissionAnswer::kDeny; }))
    return PermissionAnswer::kDeny;
  if (std::ranges::all_of(answers, [](auto a) { return a == PermissionAnswer::kAllow; }))
    return PermissionAnswer::kAllow;
  return PermissionAnswer::kDefault;
}

bool saves_as_download(const ResponseFacts& response) {
  // 204 and 205 say there is no content; other statuses outside 2xx carry an error page or a
  // redirect, not the file that was asked for.
  const bool success =
      response.status >= 200 && response.status < 300 && response.status != 204 && response.status != 205;
  return response.main_frame && !response.showable && success && !response.announced_empty;
}

void connect_window_signals(WindowCore& core) {
  GtkWindow* window = core.window.get();
  core.connections.push_back(connect_signal(window, "delete-event", &on_delete, &core));
  core.connections.push_back(connect_signal(window, "destroy", &on_destroy, &core));
  core.connections.push_back(connect_signal(window, "configure-event", &on_configure, &core));
  core.connections.push_back(connect_signal(window, "focus-in-event", &on_focus_in, &core));
  core.connections.push_back(connect_signal(window, "focus-out-event", &on_focus_out, &core));
  core.connections.push_back(connect_signal(window, "window-state-event", &on_window_state, &core));
  core.connections.push_back(connect_signal(window, "unmap-event", &on_unmap_event, &core));
}

void connect_webview_signals(WindowCore& core) {
  WebKitWebView* webview = core.webview.get();
  core.connections.push_back(connect_signal(webview, "decide-policy", &on_decide_policy, &core));
  core.connections.push_back(connect_signal(webview, "create", &on_create, &core));
  core.connections.push_back(connect_signal(webview, "permission-request", &on_permission_request, &core));
}

}  // namespace qm::platform
