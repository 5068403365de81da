#include "platform/window_state.h"

#include <gdk/gdk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/small_file.h"

namespace qm::platform {
namespace {

// The file's keys, in the order they are written. There is deliberately no key for the decorations.
constexpr const char* kWidth = "width";
constexpr const char* kHeight = "height";
constexpr const char* kX = "x";
constexpr const char* kY = "y";
constexpr const char* kMaximized = "maximized";
constexpr const char* kVisible = "visible";
constexpr const char* kFullscreen = "fullscreen";

std::optional<int> read_int(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(value);
  }
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      return std::nullopt;
    return static_cast<int>(value);
  }
  return std::nullopt;
}

std::optional<bool> read_bool(const nlohmann::json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) {
    return std::nullopt;
  }
  return it->get<bool>();
}

std::optional<WindowStateRecord> read_record(const nlohmann::json& entry) {
  if (!entry.is_object()) {
    return std::nullopt;
  }
  const auto width = read_int(entry, kWidth);
  const auto height = read_int(entry, kHeight);
  const auto x = read_int(entry, kX);
  const auto y = read_int(entry, kY);
  const auto maximized = read_bool(entry, kMaximized);
  const auto visible = read_bool(entry, kVisible);
  const auto fullscreen = read_bool(entry, kFullscreen);
  if (!width || !height || !x || !y || !maximized || !visible || !fullscreen) {
    return std::nullopt;
  }
  return WindowStateRecord{*width, *height, *x, *y, *maximized, *visible, *fullscreen};
}

bool sane_size(Size size) {
  return size.width >= 1 && size.width <= kMaxRestoredDimension && size.height >= 1 &&
         size.height <= kMaxRestoredDimension;
}

std::int64_t overlap(std::int64_t a_start, std::int64_t a_length, std::int64_t b_start,
                     std::int64_t b_length) {
  return std::max<std::int64_t>(
      0, std::min(a_start + a_length, b_start + b_length) - std::max(a_start, b_start));
}

// How far apart two ranges lie on one axis; 0 when they touch or overlap.
std::int64_t gap(std::int64_t a_start, std::int64_t a_length, std::int64_t b_start, std::int64_t b_length) {
  if (a_start + a_length < b_start) return b_start - (a_start + a_length);
  if (b_start + b_length < a_start) return a_start - (b_start + b_length);
  return 0;
}

// The work area the window overlaps most; when it overlaps none, the nearest one (the first of equals).
const Rect& best_work_area(Point position, Size size, std::span<const Rect> work_areas) {
  const Rect* best = &work_areas.front();
  std::int64_t best_overlap = -1;
  double best_distance = std::numeric_limits<double>::infinity();
  for (const Rect& area : work_areas) {
    const std::int64_t shared = overlap(position.x, size.width, area.x, area.width) *
                                overlap(position.y, size.height, area.y, area.height);
    // In floating point: squares of far-off coordinates would overflow 64-bit integers.
    const double dx = static_cast<double>(gap(position.x, size.width, area.x, area.width));
    const double dy = static_cast<double>(gap(position.y, size.height, area.y, area.height));
    const double distance = dx * dx + dy * dy;
    if (shared > best_overlap || (shared == 0 && best_overlap == 0 && distance < best_distance)) {
      best = &area;
      best_overlap = shared;
      best_distance = distance;
    }
  }
  return *best;
}

int clamp_axis(int start, int length, int area_start, int area_length) {
  const std::int64_t lowest = area_start;
  // A window longer than the work area is aligned with its start, so its own top or left edge shows.
  const std::int64_t highest =
      std::max<std::int64_t>(lowest, std::int64_t{area_start} + area_length - length);
  return static_cast<int>(std::clamp<std::int64_t>(start, lowest, highest));
}

// Shrinks a size that does not fit in `area` to it. The pages draw the window's title bar and its
// buttons, so a window larger than the screen would leave them out of reach.
Size fit_in(Size size, const Rect& area) {
  return Size{std::min(size.width, area.width), std::min(size.height, area.height)};
}

// Moves the window fully into `area` as far as its size allows.
Point place_in(Point position, Size size, const Rect& area) {
  return Point{clamp_axis(position.x, size.width, area.x, area.width),
               clamp_axis(position.y, size.height, area.y, area.height)};
}

std::vector<Rect> current_work_areas() {
  std::vector<Rect> areas;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return areas;
  }
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);  // borrowed from the display
    if (monitor == nullptr) continue;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    if (area.width > 0 && area.height > 0) {
      areas.push_back(Rect{area.x, area.y, area.width, area.height});
    }
  }
  return areas;
}

// Reads what can be read of a window into its record. Size and position are taken only from a visible
// window outside maximized and full-screen state: a hidden window has lost its position, and a maximized
// one would otherwise come back at the size of the screen when unmaximized.
void refresh_record(WindowStateRecord& record, const Window& window) {
  const Result<bool> visible = window.is_visible();
  const Result<bool> maximized = window.is_maximized();
  const Result<bool> fullscreen = window.is_fullscreen();
  if (!visible || !maximized || !fullscreen) {
    return;  // the window is gone: its last known state stands
  }
  record.visible = *visible;
  record.maximized = *maximized;
  record.fullscreen = *fullscreen;
  if (!*visible || *maximized || *fullscreen) {
    return;
  }
  if (const Result<LogicalSize> size = window.inner_size(); size) {
    record.width = size->width;
    record.height = size->height;
  }
  if (const Result<Position> position = window.outer_position(); position) {
    record.x = position->x;
    record.y = position->y;
  }
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  WindowStates states;
  if (document.is_discarded() || !document.is_object()) {
    return states;
  }
  for (const auto& [label, entry] : document.items()) {
    if (std::optional<WindowStateRecord> record = read_record(entry)) {
      states.emplace(label, *record);
    }
  }
  return states;
}

std::string serialize_window_states(const WindowStates& states) {
  // Written out record by record, in one pass: the labels are unique and already in order, so nothing
  // needs looking up. (A JSON object kept in insertion order searches its keys on every insertion,
  // which made saving many records quadratic.) The layout is the usual two-space indented JSON.
  if (states.empty()) {
    return "{}\n";
  }
  std::string text = "{";
  const auto field = [&text](const char* key, const std::string& value, bool last) {
    text += "\n    \"";
    text += key;
    text += "\": ";
    text += value;
    if (!last) text += ',';
  };
  const auto flag = [](bool value) { return std::string(value ? "true" : "false"); };
  bool first = true;
  for (const auto& [label, record] : states) {
    text += first ? "\n  " : ",\n  ";
    first = false;
    // A label that is not valid UTF-8 is written with U+FFFD in place of the bad bytes.
    text += nlohmann::json(label).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    text += ": {";
    field(kWidth, std::to_string(record.width), false);
    field(kHeight, std::to_string(record.height), false);
    field(kX, std::to_string(record.x), false);
    field(kY, std::to_string(record.y), false);
    field(kMaximized, flag(record.maximized), false);
    field(kVisible, flag(record.visible), false);
    field(kFullscreen, flag(record.fullscreen), true);
    text += "\n  }";
  }
  text += "\n}\n";
  return text;
}

RestorePlan plan_restore(const std::optional<WindowStateRecord>& saved, StateKinds kinds, Size current_size,
                         std::span<const Rect> work_areas) {
  RestorePlan plan;
  // The default record is what an empty file would give; it says nothing about the window.
  const bool has_state = saved.has_value() && *saved != WindowStateRecord{};
  if (has_kind(kinds, StateKind::kVisible) && (!has_state || saved->visible)) {
    plan.show_and_focus = true;
  }
  if (!has_state) {
    return plan;
  }
  const Size saved_size{saved->width, saved->height};
  const Point saved_position{saved->x, saved->y};
  const bool restore_size = has_kind(kinds, StateKind::kSize) && sane_size(saved_size);
  // The monitor the window comes back on: the one its saved rectangle overlaps most, or the nearest.
  // Without any monitor known there is nothing to measure against, and the record is taken as it is.
  const Rect* area =
      work_areas.empty()
          ? nullptr
          : &best_work_area(saved_position, restore_size ? saved_size : current_size, work_areas);
  if (restore_size) {
    plan.size = area != nullptr ? fit_in(saved_size, *area) : saved_size;
  }
  if (has_kind(kinds, StateKind::kPosition)) {
    const Size size = plan.size.value_or(current_size);
    plan.position = area != nullptr ? place_in(saved_position, size, *area) : saved_position;
  }
  plan.maximize = has_kind(kinds, StateKind::kMaximized) && saved->maximized;
  plan.fullscreen = has_kind(kinds, StateKind::kFullscreen) && saved->fullscreen;
  return plan;
}

WindowStateService::WindowStateService(std::string file_name, StateKinds kinds, xdg::Environment env)
    : file_name_(std::move(file_name)),
      kinds_(kinds & ~static_cast<StateKinds>(StateKind::kDecorations)),
      env_(std::move(env)) {}

Status WindowStateService::initialize(App& /*app*/, const config::Context& context) {
  // The name must not lead out of the configuration folder or name the folder itself.
  if (file_name_.empty() || file_name_ == "." || file_name_ == ".." ||
      file_name_.find('/') != std::string::npos || file_name_.find('\0') != std::string::npos) {
    return Error{"The window-state file name \"" + file_name_ + "\" is not a plain file name."};
  }
  if (const std::optional<std::filesystem::path> config_home = xdg::config_home(env_)) {
    file_ = *config_home / context.config.identifier / file_name_;
  }
  return {};
}

WindowStates WindowStateService::load() const {
  if (!file_) {
    return {};
  }
  // No file, or something in its place that is not a small regular file, is no saved state; the
  // next save replaces it whole.
  const std::optional<std::string> text = read_small_regular_file(*file_, kMaxWindowStateFileSize);
  return text ? parse_window_states(*text) : WindowStates{};
}

Status WindowStateService::save() const {
  if (!file_) {
    return Error{"No configuration folder to save the window state in."};
  }
  WindowStates states = load();
  for (const Tracked& tracked : windows_) {
    states[tracked.window.label()] = tracked.record;
  }
  // A file cannot be renamed over a folder. An empty folder in the file's place is taken away (the
  // system removes it only when it is empty, so nothing in one is ever lost); a folder with anything
  // in it stays, and the state is not saved.
  struct stat in_place {};
  if (::lstat(file_->c_str(), &in_place) == 0 && S_ISDIR(in_place.st_mode)) {
    (void)::rmdir(file_->c_str());  // dropped: the write below then fails and says why
  }
  return write_file_atomically(*file_, serialize_window_states(states));
}

WindowStateService::Tracked* WindowStateService::find(const Window& window) {
  for (Tracked& tracked : windows_) {
    if (tracked.window.same_window(window)) return &tracked;
  }
  return nullptr;
}

void WindowStateService::on_window_created(App& /*app*/, const Window& window) {
  const WindowStates states = load();
  std::optional<WindowStateRecord> saved;
  if (const auto it = states.find(window.label()); it != states.end()) {
    saved = it->second;
  }
  const LogicalSize created = window.inner_size().value_or(LogicalSize{});
  const std::vector<Rect> work_areas = current_work_areas();
  const RestorePlan plan = plan_restore(saved, kinds_, Size{created.width, created.height}, work_areas);

  // Size and position first, so that a later unmaximize returns to them; window operations that fail
  // (the window went away meanwhile) are dropped.
  if (plan.size) drop_failure(window.set_inner_size(LogicalSize{plan.size->width, plan.size->height}));
  if (plan.position) drop_failure(window.set_position(Position{plan.position->x, plan.position->y}));
  if (plan.maximize) drop_failure(window.maximize());
  if (plan.fullscreen) drop_failure(window.set_fullscreen(true));
  if (plan.show_and_focus) {
    drop_failure(window.show());
    drop_failure(window.focus());
  }

  // Until the window reports moves and sizes of its own, it keeps what was restored, so that a window
  // that stays hidden for the whole run is saved with its old geometry rather than lost.
  WindowStateRecord record = saved.value_or(WindowStateRecord{});
  if (!plan.size) {
    record.width = created.width;
    record.height = created.height;
  }
  if (plan.position) {
    record.x = plan.position->x;
    record.y = plan.position->y;
  }
  refresh_record(record, window);
  if (Tracked* tracked = find(window)) {
    tracked->record = record;
  } else {
    windows_.push_back(Tracked{window, record});
  }
}

void WindowStateService::on_window_event(App& /*app*/, const Window& window, WindowEvent& event) {
  if (event.kind() != WindowEventKind::kMoved && event.kind() != WindowEventKind::kResized) {
    return;
  }
  if (Tracked* tracked = find(window)) {
    refresh_record(tracked->record, window);
  }
}

void WindowStateService::on_exit(App& /*app*/) {
  for (Tracked& tracked : windows_) {
    refresh_record(tracked.record, tracked.window);
  }
  drop_failure(save());  // nothing to tell at exit, and nowhere to tell it
}

}  // namespace qm::platform
