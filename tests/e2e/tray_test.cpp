// The tray icon as a desktop panel sees it: registration with the watcher, the item's properties,
// clicks on the icon, and the menu through com.canonical.dbusmenu.
#include <glib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "fake_tray_host.h"
#include "harness.h"

namespace qm::e2e {
namespace {

// End-to-end tests that act as a desktop panel toward the program's tray item over the session
// bus, through a fake tray host, while checking the window on the virtual display with xdotool and
// window manager state. Each test builds a TrayFixture, whose constructor brings up the web app,
// the desktop session and the host, and whose start() launches the program and waits for its main
// window. Tests then wait for the item's registration with the watcher before touching the item or
// its menu. Bus calls take effect asynchronously, so results are polled with wait_until rather
// than read once. The start-at-sign-in tests expect a desktop entry under the session's home that
// appears and disappears together with the menu checkmark.
constexpr const char* kTitle = "Quillmarsh";

// The path the program is expected to create when start at sign in is turned on; tests check its
// presence and its Exec line.
std::filesystem::path autostart_entry(const DesktopSession& session) {
  return session.home() / ".config/autostart/com.quillmarsh.desktop.desktop";
}

// args is taken by value so the command name can be put in front without changing the caller's
// list; the run is limited to 10 s.
void xdotool(DesktopSession& session, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  run_command(args, session.environment(), 10s);
}

// Minimized here means the window manager has set _NET_WM_STATE_HIDDEN on the window.
bool is_minimized(DesktopSession& session, const std::string& window) {
  return session.has_wm_state(window, "_NET_WM_STATE_HIDDEN");
}

// Minimizes the window through the window manager and waits until it is.
void minimize(DesktopSession& session, const std::string& window) {
  xdotool(session, {"windowminimize", window});
  // An ASSERT inside a void helper only returns from the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  ASSERT_TRUE(wait_until(10s, [&] { return is_minimized(session, window); }))
      << "the window did not minimize";
}

// Whether the window is back on screen and has the focus.
bool is_forward(DesktopSession& session, const std::string& window) {
  // Both must hold: a window that is unhidden but not active, or active but still hidden, does not
  // count.
  return !is_minimized(session, window) && session.active_window() == window;
}

// The program's Exec line, as GLib splits it.
std::vector<std::string> exec_of(const std::filesystem::path& entry) {
  // Stays empty when the file fails to load, has no Exec key or the line does not parse, so a
  // comparison against the expected argv then fails instead of crashing.
  std::vector<std::string> argv;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    gint argc = 0;
    gchar** parsed = nullptr;
    // g_shell_parse_argv applies shell quoting, so a program path quoted in the entry comes back
    // as one argument.
    if (exec != nullptr && g_shell_parse_argv(exec, &argc, &parsed, nullptr)) {
      for (gint i = 0; i < argc; ++i) argv.emplace_back(parsed[i]);
      g_strfreev(parsed);
    }
    g_free(exec);
  }
  g_key_file_free(keys);
  return argv;
}

// 1 means checked and 0 unchecked; -2 means the entry was not found, which differs from the -1
// that the layout gives to entries with no toggle.
int toggle_state(FakeTrayHost& host) {
  std::optional<TrayMenuEntry> entry = host.menu_entry("Start when I sign in to this computer");
  return entry ? entry->toggle_state : -2;
}

// The program under a session with a tray host, its window on screen and its item registered.
struct TrayFixture {
  // Members are built in declaration order (web_app, session, host), so host can take the
  // session's bus address; kStartLater lets a test bring the watcher up after the program.
  explicit TrayFixture(FakeTrayHost::Watcher watcher = FakeTrayHost::Watcher::kStartNow)
      : web_app(UnservedWebApp::Mode::kSilent),
        session(test_output_dir()),
        host(session_bus_address(session), watcher) {}

  // Call through ASSERT_NO_FATAL_FAILURE, because its assertions only return from start(); on
  // success, window holds the id of the window titled kTitle.
  void start() {
    ASSERT_TRUE(web_app.listening());
    ASSERT_TRUE(host.connected());
    program = session.start_program();
    ASSERT_TRUE(program);
    std::optional<std::string> found = session.wait_for_window(kTitle, 30s);
    ASSERT_TRUE(found) << session.program_err();
    window = *found;
  }

  // Needs start() to have set program; it passes only when the program exits normally with status
  // 0 within 20 s.
  void expect_exit_status_zero() {
    const std::optional<int> status = program->wait(20s);
    ASSERT_TRUE(status) << "the program still runs 20 s after Quit";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status << "\n"
                                                                 << session.program_err();
  }

  UnservedWebApp web_app;
  DesktopSession session;
  FakeTrayHost host;
  // Null until start() succeeds.
  std::unique_ptr<ChildProcess> program;
  std::string window;
};

TEST(Tray, RegistersWithTheWatcherAndShowsItsIconTooltipAndMenu) {
  TrayFixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  std::optional<ItemRegistration> registered = f.host.wait_for_registration(1, 20s);
  ASSERT_TRUE(registered) << "the item never registered with the watcher\n" << f.session.program_err();
  // rfind at position 0 returning 0 is a prefix test: the bus name must begin with
  // org.kde.StatusNotifierItem-.
  EXPECT_EQ(registered->service.rfind("org.kde.StatusNotifierItem-", 0), 0u) << registered->service;

  EXPECT_EQ(f.host.item_string("Id"), "com.quillmarsh.desktop");
  EXPECT_EQ(f.host.item_string("Title"), "Quillmarsh");
  EXPECT_EQ(f.host.item_string("Category"), "ApplicationStatus");
  EXPECT_EQ(f.host.item_string("Status"), "Active");
  EXPECT_EQ(f.host.tooltip_title(), "Quillmarsh");
  EXPECT_EQ(f.host.item_is_menu(), false) << "a left click must reach the program, not open the menu";
  const std::vector<TrayPixmap> pixmaps = f.host.icon_pixmaps();
  ASSERT_EQ(pixmaps.size(), 1u);
  EXPECT_EQ(pixmaps[0].width, 32);
  EXPECT_EQ(pixmaps[0].height, 32);
  // 32 × 32 pixels × 4 bytes gives 4096 bytes.
  ASSERT_EQ(pixmaps[0].argb.size(), 32u * 32u * 4u);
  bool some_opaque = false;
  // Steps 4 bytes per pixel and looks only at each pixel's first byte; a single 0xff there is
  // enough.
  for (std::size_t at = 0; at < pixmaps[0].argb.size(); at += 4) some_opaque |= pixmaps[0].argb[at] == 0xff;
  EXPECT_TRUE(some_opaque) << "the icon's alpha bytes come first in each pixel";

  std::optional<std::vector<TrayMenuEntry>> menu = f.host.menu_layout();
  ASSERT_TRUE(menu) << "GetLayout failed";
  const struct {
    const char* type;
    const char* label;
    const char* toggle_type;
    // -1 marks an entry with no toggle; 0 is an unchecked checkmark.
    int toggle_state;
  } expected[] = {
      {"standard", "Open Quillmarsh", "", -1},
      {"separator", "", "", -1},
      {"standard", "Start when I sign in to this computer", "checkmark", 0},
      {"standard", "Check for updates", "", -1},
      {"separator", "", "", -1},
      {"standard", "Quit Quillmarsh", "", -1},
  };
  // Entries are compared by index, so the order of the menu matters as much as its contents.
  ASSERT_EQ(menu->size(), std::size(expected));
  for (std::size_t i = 0; i < menu->size(); ++i) {
    const TrayMenuEntry& entry = (*menu)[i];
    EXPECT_EQ(entry.type, expected[i].type) << i;
    EXPECT_EQ(entry.label, expected[i].label) << i;
    EXPECT_EQ(entry.toggle_type, expected[i].toggle_type) << i;
    EXPECT_EQ(entry.toggle_state, expected[i].toggle_state) << i;
    EXPECT_TRUE(entry.enabled) << i;
    EXPECT_TRUE(entry.visible) << i;
  }
}

TEST(Tray, ALeftClickBringsTheWindowBackAndOtherClicksDoNot) {
  TrayFixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_TRUE(f.host.wait_for_registration(1, 20s)) << f.session.program_err();
  ASSERT_NO_FATAL_FAILURE(minimize(f.session, f.window));

  // A middle click (SecondaryActivate) and a right click (the host shows the menu) change nothing.
  EXPECT_TRUE(f.host.secondary_activate());
  EXPECT_TRUE(f.host.context_menu());
  // The window must stay minimized for the whole 3 s; a restore at any moment in that span fails
  // the check.
  EXPECT_FALSE(wait_until(3s, [&] { return !is_minimized(f.session, f.window); }))
      << "a middle or right click brought the window back";

  EXPECT_TRUE(f.host.activate());
  EXPECT_TRUE(wait_until(10s, [&] { return is_forward(f.session, f.window); }))
      << "a left click did not restore and focus the window";
}

TEST(Tray, MenuOpensTogglesStartAtSignInAndQuits) {
  TrayFixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_TRUE(f.host.wait_for_registration(1, 20s)) << f.session.program_err();
  std::optional<TrayMenuEntry> open = f.host.menu_entry("Open Quillmarsh");
  std::optional<TrayMenuEntry> autostart = f.host.menu_entry("Start when I sign in to this computer");
  std::optional<TrayMenuEntry> quit = f.host.menu_entry("Quit Quillmarsh");
  ASSERT_TRUE(open && autostart && quit);

  ASSERT_NO_FATAL_FAILURE(minimize(f.session, f.window));
  EXPECT_TRUE(f.host.click_menu_entry(open->id));
  EXPECT_TRUE(wait_until(10s, [&] { return is_forward(f.session, f.window); }))
      << "\"Open Quillmarsh\" did not restore and focus the window";

  // On: the entry starts this very executable hidden, and the mark shows it.
  EXPECT_TRUE(f.host.click_menu_entry(autostart->id));
  // toggle_state re-reads the menu on each poll, so a late layout update is still seen.
  EXPECT_TRUE(wait_until(10s, [&] { return toggle_state(f.host) == 1; })) << "the item was not checked";
  ASSERT_TRUE(std::filesystem::is_regular_file(autostart_entry(f.session)));
  EXPECT_EQ(exec_of(autostart_entry(f.session)), (std::vector<std::string>{program_path(), "--hidden"}))
      << read_file(autostart_entry(f.session));

  // Off: the entry goes, and so does the mark.
  EXPECT_TRUE(f.host.click_menu_entry(autostart->id));
  EXPECT_TRUE(wait_until(10s, [&] { return toggle_state(f.host) == 0; })) << "the item stayed checked";
  EXPECT_FALSE(std::filesystem::exists(autostart_entry(f.session)));

  EXPECT_TRUE(f.host.click_menu_entry(quit->id));
  ASSERT_NO_FATAL_FAILURE(f.expect_exit_status_zero());
}

TEST(Tray, AnUnwritableAutostartFolderLeavesTheMarkUnchecked) {
  TrayFixture f;
  // A file where the folder should be: not even root can write an entry into it.
  std::filesystem::create_directories(f.session.home() / ".config");
  // The temporary stream writes and closes within this statement, so the file is in place before
  // the program starts.
  std::ofstream(f.session.home() / ".config/autostart") << "in the way";
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_TRUE(f.host.wait_for_registration(1, 20s)) << f.session.program_err();
  std::optional<TrayMenuEntry> autostart = f.host.menu_entry("Start when I sign in to this computer");
  ASSERT_TRUE(autostart);
  EXPECT_EQ(autostart->toggle_state, 0);

  EXPECT_TRUE(f.host.click_menu_entry(autostart->id));
  // The mark must stay at 0 for the full 3 s after the click.
  EXPECT_FALSE(wait_until(3s, [&] { return toggle_state(f.host) != 0; })) << "the item was checked";
  EXPECT_TRUE(f.program->running()) << f.session.program_err();
  // The file in the way must still be a file afterwards.
  EXPECT_TRUE(std::filesystem::is_regular_file(f.session.home() / ".config/autostart"));
}

TEST(Tray, AWatcherThatAppearsLaterOrRestartsGetsTheItemAgain) {
  TrayFixture f(FakeTrayHost::Watcher::kStartLater);
  ASSERT_NO_FATAL_FAILURE(f.start());
  // With no watcher on the bus yet, nothing can have registered.
  EXPECT_TRUE(f.host.registrations().empty());

  ASSERT_TRUE(f.host.start_watcher());
  std::optional<ItemRegistration> first = f.host.wait_for_registration(1, 20s);
  ASSERT_TRUE(first) << "the item did not register with a watcher that came after it";

  f.host.stop_watcher();
  ASSERT_TRUE(f.host.start_watcher());
  // The count of 2 asks for a second registration in total, so the one from before the restart
  // does not satisfy it.
  std::optional<ItemRegistration> second = f.host.wait_for_registration(2, 20s);
  ASSERT_TRUE(second) << "the item did not register again when the watcher restarted";
  // The item comes back under the same bus name it used before the restart.
  EXPECT_EQ(second->service, first->service);
  EXPECT_EQ(f.host.tooltip_title(), "Quillmarsh");
}

TEST(Tray, MalformedAndUnknownCallsFromAPeerDoNoHarm) {
  TrayFixture f;
  ASSERT_NO_FATAL_FAILURE(f.start());
  ASSERT_TRUE(f.host.wait_for_registration(1, 20s)) << f.session.program_err();
  std::optional<std::string> menu = f.host.menu_path();
  ASSERT_TRUE(menu);

  std::string error;
  // Unknown ids, an unknown event, the separator and the root: nothing to activate.
  for (int id : {4242, -1, 0}) {
    f.host.click_menu_entry(id, &error);
  }
  std::optional<std::vector<TrayMenuEntry>> entries = f.host.menu_layout();
  ASSERT_TRUE(entries && entries->size() == 6u);
  // Index 1 is the separator in the expected layout.
  f.host.click_menu_entry((*entries)[1].id, &error);
  // A "hovered" event on index 5, the Quit entry, must not quit.
  f.host.call_item(*menu, "com.canonical.dbusmenu", "Event",
                   g_variant_new("(isvu)", (*entries)[5].id, "hovered", g_variant_new_int32(0), 0u), &error);
  // Wrong argument types and unknown members.
  EXPECT_FALSE(f.host.call_item(*menu, "com.canonical.dbusmenu", "Event",
                                g_variant_new("(ss)", "quit", "clicked"), &error));
  EXPECT_FALSE(f.host.call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                g_variant_new("(ss)", "x", "y"), &error));
  EXPECT_FALSE(
      f.host.call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Explode", nullptr, &error));
  EXPECT_FALSE(f.host.item_property("NoSuchProperty"));
  // Scroll with an unknown orientation; its result is ignored and only the aftermath below counts.
  f.host.call_item("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Scroll",
                   g_variant_new("(is)", 3, "sideways"), &error);

  // Still running, the window untouched, and the item and menu still answer.
  EXPECT_FALSE(wait_until(2s, [&] { return !f.program->running(); })) << f.session.program_err();
  EXPECT_FALSE(is_minimized(f.session, f.window));
  EXPECT_EQ(f.host.tooltip_title(), "Quillmarsh");
  // The checkmark is still off and no autostart entry was written, so none of the calls above
  // reached the toggle.
  EXPECT_EQ(toggle_state(f.host), 0);
  EXPECT_FALSE(std::filesystem::exists(autostart_entry(f.session)));
}

}  // namespace
}  // namespace qm::e2e
