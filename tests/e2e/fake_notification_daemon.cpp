/*
 * Serves a recording notification server through a BusPeer. The constructor registers the
 * interface from the inline XML at /org/freedesktop/Notifications and then asks for the well-known
 * name. Each call reaches on_method_call with the shared State as user data: Notify becomes a
 * stored ReceivedNotification, and GetCapabilities is counted and answered according to the chosen
 * mode. State's mutex guards the records, and its condition variable wakes the wait methods
 * whenever a Notify or GetCapabilities call is counted.
 */
#include "fake_notification_daemon.h"

namespace qm::e2e {

// The constructor sets markup and answer before the object is registered, and after that they are
// only read, so the handler reads them without the lock. Every field after them is guarded by
// mutex.
struct FakeNotificationDaemon::State {
  BodyMarkup markup = BodyMarkup::kAdvertised;
  CapabilitiesAnswer answer = CapabilitiesAnswer::kAtOnce;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<ReceivedNotification> received;
  // Notify ids start at 1 and grow by one per call. replaces_id is recorded but never makes an id
  // be reused.
  std::uint32_t next_id = 1;
  std::size_t capabilities_requests = 0;
  std::vector<GDBusMethodInvocation*> held;  // calls not answered yet
};

namespace {

constexpr const char* kInterfaceXml = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
  </interface>
</node>)XML";

ReceivedNotification read_notify(const gchar* sender, GVariant* parameters) {
  ReceivedNotification n;
  n.sender = sender != nullptr ? sender : "";
  const gchar *app_name, *app_icon, *summary, *body;
  GVariantIter* actions = nullptr;
  GVariantIter* hints = nullptr;
  // The &s forms borrow from parameters, so each string is copied into n below. The as and a{sv}
  // parts come back as new iterators, which are freed here.
  g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app_name, &n.replaces_id, &app_icon, &summary, &body,
                &actions, &hints, &n.expire_timeout);
  n.app_name = app_name;
  n.app_icon = app_icon;
  n.summary = summary;
  n.body = body;
  const gchar* action = nullptr;
  while (g_variant_iter_loop(actions, "&s", &action)) n.actions.emplace_back(action);
  g_variant_iter_free(actions);
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
    // Only width and height, children 0 and 1 of (iiibiiay), are kept: a 48 by 32 image is
    // recorded as "48x32". An image-data hint of any other type is printed like the other hints.
    if (std::string(key) == "image-data" && g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
      gint32 width = 0, height = 0;
      g_variant_get_child(value, 0, "i", &width);
      g_variant_get_child(value, 1, "i", &height);
      n.hints[key] = std::to_string(width) + "x" + std::to_string(height);
    } else {
      gchar* text = g_variant_print(value, FALSE);
      n.hints[key] = text;
      g_free(text);
    }
  }
  g_variant_iter_free(hints);
  return n;
}

// body-markup is listed only with kAdvertised, and the nullptr ends each list for the ^as format.
// Returning a value uses up the invocation, so each call must come here only once.
void answer_capabilities(const FakeNotificationDaemon::State& state, GDBusMethodInvocation* invocation) {
  const gchar* const with_markup[] = {"body", "body-markup", "icon-static", nullptr};
  const gchar* const without_markup[] = {"body", "icon-static", nullptr};
  const bool markup = state.markup == FakeNotificationDaemon::BodyMarkup::kAdvertised;
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(^as)", markup ? with_markup : without_markup));
}

// Handles every call on the registered object. GetServerInformation answers with fixed strings,
// and CloseNotification, like any other method, gets an empty reply.
void on_method_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* state = static_cast<FakeNotificationDaemon::State*>(data);
  const std::string name = method;
  if (name == "Notify") {
    ReceivedNotification n = read_notify(sender, parameters);
    std::uint32_t id = 0;
    {
      std::lock_guard lock(state->mutex);
      // Taking the id and storing the record under one lock keeps the two in step: the nth stored
      // notification was answered with id n.
      id = state->next_id++;
      state->received.push_back(std::move(n));
    }
    // Waiters are woken after the lock is released, and the caller is answered only after its
    // record is visible to them.
    state->changed.notify_all();
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (name == "GetCapabilities") {
    {
      std::lock_guard lock(state->mutex);
      ++state->capabilities_requests;
      if (state->answer == FakeNotificationDaemon::CapabilitiesAnswer::kHeld) {
        state->held.push_back(invocation);  // the call's reference, given up when it is answered
      }
    }
    state->changed.notify_all();
    // kHeld takes neither branch, so the call stays unanswered until answer_held_capabilities
    // runs, which the destructor also does.
    if (state->answer == FakeNotificationDaemon::CapabilitiesAnswer::kAtOnce) {
      answer_capabilities(*state, invocation);
    } else if (state->answer == FakeNotificationDaemon::CapabilitiesAnswer::kError) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "no capabilities today");
    }
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
  } else {
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {}};

}  // namespace

FakeNotificationDaemon::FakeNotificationDaemon(const std::string& bus_address, BodyMarkup markup,
                                               CapabilitiesAnswer answer)
    : state_(std::make_shared<State>()), peer_(std::make_unique<BusPeer>(bus_address)) {
  state_->markup = markup;
  state_->answer = answer;
  if (!peer_->connected()) return;
  peer_->run([&] {
    // The XML holds one interface, taken as interfaces[0]. The registration keeps its own
    // reference, so the node info can be dropped right after.
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaceXml, nullptr);
    registration_ =
        g_dbus_connection_register_object(peer_->connection(), "/org/freedesktop/Notifications",
                                          info->interfaces[0], &kVtable, state_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(info);
  });
  // Ready needs both a nonzero registration id and ownership of the well-known name.
  ready_ = registration_ != 0 && peer_->own_name("org.freedesktop.Notifications");
}

FakeNotificationDaemon::~FakeNotificationDaemon() {
  // Every call is answered before the server goes.
  answer_held_capabilities();
  // The peer's thread ends and its connection closes before the records go.
  peer_.reset();
}

std::size_t FakeNotificationDaemon::capabilities_requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->capabilities_requests;
}

bool FakeNotificationDaemon::wait_for_capabilities_requests(std::size_t count,
                                                            std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  // Calls that came before the wait count too, so an earlier call satisfies the wait at once.
  return state_->changed.wait_for(lock, timeout, [&] { return state_->capabilities_requests >= count; });
}

// The held list is swapped out under the lock and answered outside it. A kHeld call that arrives
// meanwhile lands in the emptied list for a later round, so no invocation is answered twice.
void FakeNotificationDaemon::answer_held_capabilities() {
  std::vector<GDBusMethodInvocation*> held;
  {
    std::lock_guard lock(state_->mutex);
    held.swap(state_->held);
  }
  for (GDBusMethodInvocation* invocation : held) answer_capabilities(*state_, invocation);
}

std::vector<ReceivedNotification> FakeNotificationDaemon::notifications() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

bool FakeNotificationDaemon::wait_for_count(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [&] { return state_->received.size() >= count; });
}

bool FakeNotificationDaemon::stays_at_most(std::size_t count, std::chrono::milliseconds period) const {
  std::unique_lock lock(state_->mutex);
  // wait_for returns true as soon as more than count have come, so its negation is true only if
  // the whole period passed without that. For example, with count 1 and a second Notify arriving
  // 200 ms in, it answers false at 200 ms.
  return !state_->changed.wait_for(lock, period, [&] { return state_->received.size() > count; });
}

}  // namespace qm::e2e
