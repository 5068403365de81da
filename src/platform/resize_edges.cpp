#include "platform/resize_edges.h"

#include <cmath>

#include "platform/app_core.h"

namespace qm::platform {

std::optional<ResizeEdge> resize_edge_at(int x, int y, int width, int height) {
  const bool left = x < kResizeBorder;
  const bool right = x >= width - kResizeBorder;
  const bool top = y < kResizeBorder;
  const bool bottom = y >= height - kResizeBorder;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Within the border, a point near a corner along either of its edges takes that corner.
  const bool near_left = x < kResizeCornerLength;
  const bool near_right = x >= width - kResizeCornerLength;
  const bool near_top = y < kResizeCornerLength;
  const bool near_bottom = y >= height - kResizeCornerLength;
  if (near_top && near_left) return ResizeEdge::kNorthWest;
  if (near_top && near_right) return ResizeEdge::kNorthEast;
  if (near_bottom && near_left) return ResizeEdge::kSouthWest;
  if (near_bottom && near_right) return ResizeEdge::kSouthEast;
  if (top) return ResizeEdge::kNorth;
  if (bottom) return ResizeEdge::kSouth;
  return left ? ResizeEdge::kWest : ResizeEdge::kEast;
}

const char* resize_cursor_name(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::kNorthWest:
      return "nw-resize";
    case ResizeEdge::kNorth:
      return "n-resize";
    case ResizeEdge::kNorthEast:
      return "ne-resize";
    case ResizeEdge::kWest:
      return "w-resize";
    case ResizeEdge::kEast:
      return "e-resize";
    case ResizeEdge::kSouthWest:
      return "sw-resize";
    case ResizeEdge::kSouth:
      return "s-resize";
    case ResizeEdge::kSouthEast:
      return "se-resize";
  }
  return "default";
}

namespace {

GdkWindowEdge gdk_edge(ResizeEdge edge) {
  switch (edge) {
    case ResizeEdge::kNorthWest:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case ResizeEdge::kNorth:
      return GDK_WINDOW_EDGE_NORTH;
    case ResizeEdge::kNorthEast:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case ResizeEdge::kWest:
      return GDK_WINDOW_EDGE_WEST;
    case ResizeEdge::kEast:
      return GDK_WINDOW_EDGE_EAST;
    case ResizeEdge::kSouthWest:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    case ResizeEdge::kSouth:
      return GDK_WINDOW_EDGE_SOUTH;
    case ResizeEdge::kSouthEast:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
  return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// The edge under a point of a strip, given in the strip's own coordinates, measured against the
// whole overlay (the window's content).
std::optional<ResizeEdge> edge_under(GtkWidget* strip, double x, double y) {
  GtkWidget* overlay = gtk_widget_get_parent(strip);
  int overlay_x = 0;
  int overlay_y = 0;
  if (overlay == nullptr ||
      !gtk_widget_translate_coordinates(strip, overlay, static_cast<int>(std::floor(x)),
                                        static_cast<int>(std::floor(y)), &overlay_x, &overlay_y)) {
    return std::nullopt;
  }
  return resize_edge_at(overlay_x, overlay_y, gtk_widget_get_allocated_width(overlay),
                        gtk_widget_get_allocated_height(overlay));
}

// Shows the edge's cursor while the pointer is over `target`, the strip's input window.
void show_cursor(WindowCore& core, GdkWindow* target, ResizeEdge edge) {
  GObjectPtr<GdkCursor>& cursor = core.resize_edges.cursors[static_cast<std::size_t>(edge)];
  if (!cursor) {
    cursor = GObjectPtr<GdkCursor>::adopt(
        gdk_cursor_new_from_name(gdk_window_get_display(target), resize_cursor_name(edge)));
  }
  if (cursor && gdk_window_get_cursor(target) != cursor.get()) gdk_window_set_cursor(target, cursor.get());
}

gboolean on_strip_crossing(GtkWidget* strip, GdkEventCrossing* event, gpointer data) {
  if (event->type != GDK_ENTER_NOTIFY) return FALSE;
  if (std::optional<ResizeEdge> edge = edge_under(strip, event->x, event->y)) {
    show_cursor(*static_cast<WindowCore*>(data), event->window, *edge);
  }
  return FALSE;
}

gboolean on_strip_motion(GtkWidget* strip, GdkEventMotion* event, gpointer data) {
  if (std::optional<ResizeEdge> edge = edge_under(strip, event->x, event->y)) {
    show_cursor(*static_cast<WindowCore*>(data), event->window, *edge);
  }
  return TRUE;
}

// A press of the primary button starts the window manager's resize from the edge under it; the
// window manager then follows the pointer until the button is released and keeps the window within
// its size hints (the minimum size among them). Other presses end here: the strips are not the page's.
gboolean on_strip_press(GtkWidget* strip, GdkEventButton* event, gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return TRUE;
  if (std::optional<ResizeEdge> edge = edge_under(strip, event->x, event->y)) {
    gtk_window_begin_resize_drag(core.window.get(), gdk_edge(*edge), static_cast<int>(event->button),
                                 static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                 event->time);
  }
  return TRUE;
}

// An input-only strip along one edge: an event box without a window of its own paints nothing, and
// its input window lies above the content's.
GtkWidget* make_strip(WindowCore& core, GtkAlign horizontal, GtkAlign vertical) {
  GtkWidget* strip = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(strip), FALSE);
  gtk_widget_add_events(strip, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK);
  gtk_widget_set_halign(strip, horizontal);
  gtk_widget_set_valign(strip, vertical);
  const bool across = horizontal == GTK_ALIGN_FILL;
  gtk_widget_set_size_request(strip, across ? -1 : kResizeBorder, across ? kResizeBorder : -1);
  // Shown and hidden by the window's state alone, not by showing the whole window.
  gtk_widget_set_no_show_all(strip, TRUE);
  core.connections.push_back(connect_signal(strip, "enter-notify-event", &on_strip_crossing, &core));
  core.connections.push_back(connect_signal(strip, "motion-notify-event", &on_strip_motion, &core));
  core.connections.push_back(connect_signal(strip, "button-press-event", &on_strip_press, &core));
  return strip;
}

}  // namespace

GtkWidget* wrap_in_resize_edges(WindowCore& core, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  const std::array<std::pair<GtkAlign, GtkAlign>, 4> placements = {{
      {GTK_ALIGN_FILL, GTK_ALIGN_START},  // top
      {GTK_ALIGN_FILL, GTK_ALIGN_END},    // bottom
      {GTK_ALIGN_START, GTK_ALIGN_FILL},  // left
      {GTK_ALIGN_END, GTK_ALIGN_FILL},    // right
  }};
  for (std::size_t i = 0; i < placements.size(); ++i) {
    GtkWidget* strip = make_strip(core, placements[i].first, placements[i].second);
    core.resize_edges.strips[i] = GObjectPtr<GtkWidget>::take_ref(strip);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
  }
  update_resize_edges(core);
  gtk_widget_show(overlay);
  return overlay;
}

void update_resize_edges(WindowCore& core) {
  const bool resizable = !core.maximized && !core.fullscreen;
  for (const GObjectPtr<GtkWidget>& strip : core.resize_edges.strips) {
    if (strip) gtk_widget_set_visible(strip.get(), resizable ? TRUE : FALSE);
  }
}

}  // namespace qm::platform
