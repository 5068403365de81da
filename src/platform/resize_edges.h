// Resize areas of an undecorated window. Without a system frame the window has no border for the
// window manager to grab, so thin areas along its four edges take a press of the primary button and
// hand the pointer to the window manager for a resize, as GTK's own client-side decorations do. The
// areas are input-only: the page still paints every pixel, and it keeps the pointer everywhere else.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <optional>

#include "platform/gobject_ptr.h"

namespace qm::platform {

// In the order of GdkWindowEdge.
enum class ResizeEdge { kNorthWest, kNorth, kNorthEast, kWest, kEast, kSouthWest, kSouth, kSouthEast };

// How far the areas reach into the window from each edge, in logical pixels.
inline constexpr int kResizeBorder = 6;
// How far along each edge a corner's area reaches from the corner: the corners are the easiest
// place to grab, so they take more of the edge than the border's own width.
inline constexpr int kResizeCornerLength = 20;

// The edge or corner that a press at (`x`, `y`) in a window of `width` × `height` logical pixels
// resizes; nothing when the point lies inside the border.
std::optional<ResizeEdge> resize_edge_at(int x, int y, int width, int height);

// The CSS cursor name that shows the edge's resize direction ("nw-resize", "n-resize", …).
const char* resize_cursor_name(ResizeEdge edge);

struct WindowCore;

// The areas of one window: four strips above its content, one along each edge.
struct ResizeEdges {
  std::array<GObjectPtr<GtkWidget>, 4> strips;
  std::array<GObjectPtr<GdkCursor>, 8> cursors;  // made on first use, by edge
};

// Puts `content` into an overlay with the four strips above it and answers the overlay, for the
// caller to add to the window. The strips' handlers use `core`, which must outlive the window.
GtkWidget* wrap_in_resize_edges(WindowCore& core, GtkWidget* content);

// Shows the strips while the window is neither maximized nor full screen, and hides them otherwise,
// so that a maximized window's edges belong to the page.
void update_resize_edges(WindowCore& core);

}  // namespace qm::platform
