// A tray host for the tests: a fake org.kde.StatusNotifierWatcher that records the items that
// register with it, and the calls a panel makes to show an item, click it and open its menu. The
// watcher may also run without a host (a panel's tray area) registered with it, until one comes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bus_peer.h"

namespace qm::e2e {

// One RegisterStatusNotifierItem call.
struct ItemRegistration {
  std::string sender;   // the caller's unique bus name
  std::string service;  // what it registered: a bus name, or an object path on the sender
  // Where the item answers, as a host works it out from the two above.
  std::string bus_name;
  std::string object_path;
};

// An entry of the item's menu, from com.canonical.dbusmenu GetLayout.
struct TrayMenuEntry {
  int id = 0;
  std::string type;         // "standard" or "separator"
  std::string label;        // as sent (a "_" would mark a mnemonic)
  std::string toggle_type;  // "" or "checkmark"
  int toggle_state = -1;    // 0 unchecked, 1 checked, -1 none
  bool enabled = true;
  bool visible = true;
};

// An IconPixmap entry: width, height and the ARGB32 bytes.
struct TrayPixmap {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> argb;
};

class DesktopSession;

class FakeTrayHost {
 public:
  enum class Watcher { kStartNow, kStartLater };
  // Whether the watcher has a host registered from the start (IsStatusNotifierHostRegistered).
  enum class Host { kRegistered, kNone };
  // How the watcher tells of a host that comes or goes: its StatusNotifierHostRegistered and
  // StatusNotifierHostUnregistered signals, or PropertiesChanged with the new value, or
  // PropertiesChanged that only names the property as invalidated.
  enum class Announcement { kHostSignals, kPropertiesChanged, kPropertyInvalidated };

  // Connects to the bus at `bus_address`; with kStartNow the watcher's name is owned at once.
  explicit FakeTrayHost(const std::string& bus_address, Watcher watcher = Watcher::kStartNow,
                        Host host = Host::kRegistered);
  ~FakeTrayHost();
  FakeTrayHost(const FakeTrayHost&) = delete;
  FakeTrayHost& operator=(const FakeTrayHost&) = delete;

  bool connected() const { return peer_ && peer_->connected(); }
  // The watcher takes (again) or gives up its well-known name, as a panel starting or ending would.
  // start_watcher answers whether the name is ours.
  bool start_watcher();
  void stop_watcher();

  // A host registers with the watcher, or the last one leaves, and the watcher announces it.
  void register_host(Announcement announcement = Announcement::kHostSignals);
  void unregister_host(Announcement announcement = Announcement::kHostSignals);
  // Waits until the watcher has answered IsStatusNotifierHostRegistered `count` times and the item
  // has then answered a call (see round_trip_to_item): the program has taken the answer in.
  bool wait_for_host_answer(std::size_t count, std::chrono::milliseconds timeout);
  // Reads a property of the item once everything the watcher sent before has gone out. The bus
  // delivers one connection's messages in order, so once the item has answered, its program has
  // received what the watcher announced or answered before, and handled it in order.
  bool round_trip_to_item();

  // Every registration so far, in order, and a bounded wait for the `count`-th.
  std::vector<ItemRegistration> registrations() const;
  std::optional<ItemRegistration> wait_for_registration(std::size_t count,
                                                        std::chrono::milliseconds timeout) const;

  // The item the host talks to: the last registered one, or one set by hand (an item on the bus
  // without any watcher: see find_item_on_bus).
  void use_item(const std::string& bus_name, const std::string& object_path = "/StatusNotifierItem");
  // Looks for a bus name of the protocol's form "org.kde.StatusNotifierItem-*" on the bus.
  std::optional<std::string> find_item_on_bus() const;

  // The item's properties (org.kde.StatusNotifierItem); nothing on an error.
  Variant item_property(const std::string& name) const;
  std::optional<std::string> item_string(const std::string& name) const;
  std::optional<bool> item_is_menu() const;
  // The ToolTip's title text.
  std::optional<std::string> tooltip_title() const;
  std::vector<TrayPixmap> icon_pixmaps() const;
  // The Menu property: the object path of the item's dbusmenu.
  std::optional<std::string> menu_path() const;

  // A panel's clicks; each answers whether the item answered the call without an error.
  bool activate(int x = 10, int y = 10);
  bool secondary_activate(int x = 10, int y = 10);
  bool context_menu(int x = 10, int y = 10);

  // The top level of the item's menu, in order; nothing on an error.
  std::optional<std::vector<TrayMenuEntry>> menu_layout() const;
  // The first top-level entry with this label.
  std::optional<TrayMenuEntry> menu_entry(const std::string& label) const;
  // Sends Event(id, "clicked", ...) as a panel does when the user picks an entry; answers whether
  // the call succeeded, with the error's text in `error`.
  bool click_menu_entry(int id, std::string* error = nullptr);

  // How many times the item has sent the signal `name` (e.g. "NewToolTip") since the host connected,
  // and a bounded wait for at least `count` of them.
  std::size_t signal_count(const std::string& name) const;
  bool wait_for_signal(const std::string& name, std::size_t count, std::chrono::milliseconds timeout) const;

  // Calls a method of the item or its menu with arbitrary arguments, for malformed-call tests.
  Variant call_item(const std::string& path, const std::string& interface, const std::string& method,
                    GVariant* parameters, std::string* error = nullptr);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<BusPeer> peer_;
  unsigned registration_id_ = 0;
  unsigned subscription_id_ = 0;
};

// Picks the entry labelled `label` in the tray menu of the program running in `session`, as a panel
// would, without any watcher: the item is found by its bus name. Answers whether the click was
// delivered within `timeout`. For ending the program the way its user does ("Quit Quillmarsh").
bool choose_tray_menu_entry(const DesktopSession& session, const std::string& label,
                            std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace qm::e2e
