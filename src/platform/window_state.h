// Remembering each window's size, position, maximized, full-screen and visible state between runs.
//
// The decisions (the file's records, what to restore and how) are plain functions over plain data; the
// service only reads windows into records and applies a restore plan through the window handles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/xdg.h"
#include "platform/services.h"
#include "platform/window.h"

namespace qm::platform {

// The parts of a window's state the service can save, as bits of a set.
enum class StateKind : std::uint32_t {
  kSize = 1,
  kPosition = 2,
  kMaximized = 4,
  kVisible = 8,
  kDecorations = 16,  // known, but never saved or restored: the main window stays undecorated
  kFullscreen = 32,
};
using StateKinds = std::uint32_t;

constexpr bool has_kind(StateKinds kinds, StateKind kind) {
  return (kinds & static_cast<std::uint32_t>(kind)) != 0;
}

// Size, position, maximized, visible and full screen: every kind but the decorations (47).
inline constexpr StateKinds kAllStateKindsButDecorations = 1 | 2 | 4 | 8 | 32;

// One window's saved state. Size is the window's size outside maximized and full-screen state; sizes and
// positions are logical pixels, positions in the screen's coordinates. All zeros is the default record,
// which counts as no saved state.
struct WindowStateRecord {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool maximized = false;
  bool visible = false;
  bool fullscreen = false;

  friend bool operator==(const WindowStateRecord&, const WindowStateRecord&) = default;
};

// Saved records by window label.
using WindowStates = std::map<std::string, WindowStateRecord, std::less<>>;

// The largest file that is read; the records of a few windows take a few hundred bytes.
inline constexpr std::size_t kMaxWindowStateFileSize = 1 << 20;

// The records in the file's text. Text that is empty, truncated, not JSON or not an object of records
// holds no saved state at all; a single record with missing or mistyped fields is left out.
WindowStates parse_window_states(std::string_view text);

// The file's text for `states`. The decorations are never written.
std::string serialize_window_states(const WindowStates& states);

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Sizes outside 1..kMaxRestoredDimension logical pixels are taken for damage and not restored.
inline constexpr int kMaxRestoredDimension = 16384;

// What to do to a window right after it was created.
struct RestorePlan {
  std::optional<Size> size;
  std::optional<Point> position;
  bool maximize = false;
  bool fullscreen = false;
  // Show the window and give it the focus. Nothing in a plan ever hides a window: a window created
  // visible stays visible whatever was saved.
  bool show_and_focus = false;
};

// The restore plan for a window that has `saved` (or nothing) in the file, restoring only `kinds`.
// `current_size` is the window's size as created, used when no size is restored; `work_areas` are the
// current monitors' work areas. A saved position is brought onto the monitor it overlaps most (or the
// nearest one) so that the window is never off every screen, and a saved size larger than that
// monitor's work area is shrunk to it.
RestorePlan plan_restore(const std::optional<WindowStateRecord>& saved, StateKinds kinds, Size current_size,
                         std::span<const Rect> work_areas);

// The window-state service: restores each window's saved state right after the window is created and
// writes the state of every window into the file when the application exits.
class WindowStateService final : public Service {
 public:
  // The file `file_name` lives in the application's configuration folder, $XDG_CONFIG_HOME/<identifier>,
  // found in `env` when the application is built. Without a configuration folder nothing is restored or
  // saved, and every window is treated as having no saved state. A name that is not a single plain file
  // name (empty, ".", "..", or holding a "/") fails the initialisation.
  WindowStateService(std::string file_name, StateKinds kinds,
                     xdg::Environment env = xdg::Environment::process());

  std::string_view name() const override { return "window-state"; }
  Status initialize(App& app, const config::Context& context) override;
  void on_window_created(App& app, const Window& window) override;
  void on_window_event(App& app, const Window& window, WindowEvent& event) override;
  void on_exit(App& app) override;

  // The saved records. A missing or unreadable file, or anything in its place but a regular file of
  // at most kMaxWindowStateFileSize bytes, is no saved state.
  WindowStates load() const;
  // Writes the state of every window seen, keeping the records of other windows already in the file;
  // whatever was in the file's place that load() does not read is replaced whole.
  [[nodiscard]] Status save() const;

 private:
  struct Tracked {
    Window window;
    WindowStateRecord record;
  };
  Tracked* find(const Window& window);

  std::string file_name_;
  StateKinds kinds_;
  xdg::Environment env_;
  std::optional<std::filesystem::path> file_;
  std::vector<Tracked> windows_;
};

}  // namespace qm::platform
