#include "platform/window.h"

#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/app_core.h"
#include "platform/launcher_badge.h"
#include "platform/main_thread.h"

namespace qm::platform {
namespace {

const Error kWindowGone{"the window is gone"};

// Runs `op` on the main thread with the live window, or fails when the window was destroyed.
template <class T, class Op>
Result<T> with_window(const std::shared_ptr<WindowCore>& core, Op op) {
  return run_on_main([core, op]() -> Result<T> {
    if (core->destroyed || !core->window) return kWindowGone;
    return op(*core);
  });
}

// The same for an operation that cannot fail while the window lives.
template <class Op>
Status with_window_status(const std::shared_ptr<WindowCore>& core, Op op) {
  return with_window<void>(core, [op](WindowCore& live) -> Status {
    op(live);
    return {};
  });
}

GdkWindow* gdk_window_of(WindowCore& core) { return gtk_widget_get_window(GTK_WIDGET(core.window.get())); }

// What the window has now, for when it is shown again. A maximized or full-screen window keeps the
// geometry it had outside those states, so that it can come back maximized and still unmaximize to it.
Placement placement_now(WindowCore& core) {
  Placement placement;
  placement.maximized = core.maximized;
  if (core.maximized || core.fullscreen) {
    placement.normal = core.last_normal;
  } else {
    WindowGeometry now;
    gtk_window_get_position(core.window.get(), &now.position.x, &now.position.y);
    gtk_window_get_size(core.window.get(), &now.size.width, &now.size.height);
    placement.normal = now;
  }
  return placement;
}

// Puts back what the window had when it was hidden, before it is mapped again. A window that is
// not mapped takes these as the geometry and state it asks the window manager for when it maps.
void restore_placement(WindowCore& core) {
  std::optional<Placement> placement = std::exchange(core.placement_before_hide, std::nullopt);
  if (!placement) return;
  if (placement->normal) {
    gtk_window_move(core.window.get(), placement->normal->position.x, placement->normal->position.y);
    gtk_window_resize(core.window.get(), placement->normal->size.width, placement->normal->size.height);
  }
  if (placement->maximized) gtk_window_maximize(core.window.get());
}

}  // namespace

// Webview ----------------------------------------------------------------------------------------

const std::string& Webview::label() const { return core_->label; }
App Webview::app() const { return app_of(core_->app); }

Result<Url> Webview::url() const {
  return with_window<Url>(core_, [](WindowCore& core) -> Result<Url> {
    const char* uri = webkit_web_view_get_uri(core.webview.get());
    if (uri == nullptr) return Error{"the webview shows no page"};
    return Url::parse(uri);
  });
}

Status Webview::navigate(const Url& url) const {
  std::string href = url.href();
  return with_window_status(core_, [href](WindowCore& core) {
    if (std::optional<std::string> now = core.navigation_gate.ask(href))
      webkit_web_view_load_uri(core.webview.get(), now->c_str());
  });
}

// Window -----------------------------------------------------------------------------------------

const std::string& Window::label() const { return core_->label; }
App Window::app() const { return app_of(core_->app); }

Status Window::show() const {
  return with_window_status(core_, [](WindowCore& core) {
    if (!gtk_widget_get_visible(GTK_WIDGET(core.window.get()))) restore_placement(core);
    // Showing never takes the focus by itself: a window mapped with focus-on-map off carries a user
    // time of 0, which tells the window manager not to focus it. Callers that want the focus ask for
    // it (focus()).
    gtk_window_set_focus_on_map(core.window.get(), FALSE);
    gtk_widget_show_all(GTK_WIDGET(core.window.get()));
    gtk_window_set_focus_on_map(core.window.get(), TRUE);
  });
}

Status Window::hide() const {
  return with_window_status(core_, [](WindowCore& core) {
    GtkWidget* window = GTK_WIDGET(core.window.get());
    if (!gtk_widget_get_visible(window)) return;
    core.placement_before_hide = placement_now(core);
    gtk_widget_hide(window);
  });
}

Status Window::minimize() const {
  return with_window_status(core_, [](WindowCore& core) { gtk_window_iconify(core.window.get()); });
}

Status Window::unminimize() const {
  return with_window_status(core_, [](WindowCore& core) { gtk_window_deiconify(core.window.get()); });
}

Status Window::maximize() const {
  return with_window_status(core_, [](WindowCore& core) { gtk_window_maximize(core.window.get()); });
}

Status Window::unmaximize() const {
  return with_window_status(core_, [](WindowCore& core) { gtk_window_unmaximize(core.window.get()); });
}

Status Window::focus() const {
  return with_window_status(core_, [](WindowCore& core) {
    // Presenting a hidden window shows it.
    if (!gtk_widget_get_visible(GTK_WIDGET(core.window.get()))) restore_placement(core);
    gtk_window_present_with_time(core.window.get(), gtk_get_current_event_time());
  });
}

Status Window::set_fullscreen(bool fullscreen) const {
  return with_window_status(core_, [fullscreen](WindowCore& core) {
    if (fullscreen) {
      gtk_window_fullscreen(core.window.get());
    } else {
      gtk_window_unfullscreen(core.window.get());
    }
  });
}

Result<bool> Window::is_maximized() const {
  return with_window<bool>(core_, [](WindowCore& core) -> Result<bool> {
    return gtk_window_is_maximized(core.window.get()) != FALSE;
  });
}

Result<bool> Window::is_minimized() const {
  return with_window<bool>(core_, [](WindowCore& core) -> Result<bool> { return core.minimized; });
}

Result<bool> Window::is_fullscreen() const {
  return with_window<bool>(core_, [](WindowCore& core) -> Result<bool> { return core.fullscreen; });
}

Result<bool> Window::is_visible() const {
  return with_window<bool>(core_, [](WindowCore& core) -> Result<bool> {
    return gtk_widget_get_visible(GTK_WIDGET(core.window.get())) != FALSE;
  });
}

Result<bool> Window::is_focused() const {
  return with_window<bool>(core_, [](WindowCore& core) -> Result<bool> {
    return gtk_window_is_active(core.window.get()) != FALSE;
  });
}

Result<LogicalSize> Window::inner_size() const {
  return with_window<LogicalSize>(core_, [](WindowCore& core) -> Result<LogicalSize> {
    LogicalSize size;
    gtk_window_get_size(core.window.get(), &size.width, &size.height);
    return size;
  });
}

Result<Position> Window::outer_position() const {
  return with_window<Position>(core_, [](WindowCore& core) -> Result<Position> {
    Position position;
    gtk_window_get_position(core.window.get(), &position.x, &position.y);
    return position;
  });
}

Status Window::set_inner_size(LogicalSize size) const {
  return with_window_status(core_, [size](WindowCore& core) {
    if (gtk_widget_get_realized(GTK_WIDGET(core.window.get()))) {
      gtk_window_resize(core.window.get(), size.width, size.height);
    } else {
      gtk_window_set_default_size(core.window.get(), size.width, size.height);
    }
  });
}

Status Window::set_position(Position position) const {
  return with_window_status(
      core_, [position](WindowCore& core) { gtk_window_move(core.window.get(), position.x, position.y); });
}

Result<double> Window::scale_factor() const {
  return with_window<double>(core_, [](WindowCore& core) -> Result<double> {
    return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(core.window.get())));
  });
}

Status Window::request_user_attention() const {
  return with_window_status(core_, [](WindowCore& core) {
    // A window that has the focus already has the user's eye, and would keep the hint until it next
    // lost and regained the focus.
    if (!core.focused) gtk_window_set_urgency_hint(core.window.get(), TRUE);
  });
}

Status Window::set_badge_count(std::optional<std::uint32_t> count) const {
  return with_window<void>(core_, [count](WindowCore& core) -> Status {
    return core.app->launcher_badge.set_count(core.app->context->config.identifier, count);
  });
}

Status Window::start_dragging() const {
  return with_window<void>(core_, [](WindowCore& core) -> Status {
    GdkWindow* gdk_window = gdk_window_of(core);
    if (gdk_window == nullptr) return Error{"the window is not shown"};
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk_window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return Error{"there is no pointer"};
    // The page's press reaches us through the webview's own process, not as a GTK event of ours,
    // so the pointer's present position and buttons stand in for the press.
    int root_x = 0;
    int root_y = 0;
    gdk_device_get_position(pointer, nullptr, &root_x, &root_y);
    GdkModifierType mask = GdkModifierType(0);
    gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
    // A press that has already ended (a click rather than a drag) must not start a move: the
    // window manager would wait for a release that has come and gone, and swallow the next click,
    // such as the second click of a double click on a title bar.
    if ((mask & (GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK)) == 0) {
      return Error{"no pointer button is pressed"};
    }
    int button = 1;
    if ((mask & GDK_BUTTON1_MASK) == 0) {
      if (mask & GDK_BUTTON2_MASK) button = 2;
      if (mask & GDK_BUTTON3_MASK) button = 3;
    }
    gtk_window_begin_move_drag(core.window.get(), button, root_x, root_y, gtk_get_current_event_time());
    return {};
  });
}

Status Window::close() const {
  // Queued, so the close reaches the window-event handlers after the current handler has returned;
  // gtk_window_close() then goes through "delete-event" like the window manager's close button. The
  // window may go before the queued close runs, so it is looked at again then.
  return with_window_status(core_, [](WindowCore& core) {
    post_to_main([core = core.shared_from_this()] {
      if (!core->destroyed && core->window) gtk_window_close(core->window.get());
    });
  });
}

}  // namespace qm::platform
