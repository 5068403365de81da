#include "platform/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/app_core.h"
#include "platform/application.h"
#include "platform/gobject_ptr.h"
#include "platform/process.h"

namespace qm::platform {
namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.SingleInstance.DBus">
    <method name="ExecuteCallback">
      <arg type="as" name="args" direction="in"/>
      <arg type="s" name="cwd" direction="in"/>
    </method>
  </interface>
</node>)";

// Bus names and object paths allow ASCII letters, digits and "_" in their elements (bus names "-"
// too); anything else in the identifier is replaced, and an element may not start with a digit.
std::string sanitized_element(std::string_view element, bool allow_hyphen) {
  std::string out;
  for (char c : element) {
    const bool ok = g_ascii_isalnum(c) || c == '_' || (allow_hyphen && c == '-');
    out += ok ? c : '_';
  }
  if (out.empty() || g_ascii_isdigit(out[0])) out.insert(out.begin(), '_');
  return out;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!part.empty()) parts.push_back(part);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

// How a claim of the bus name ended.
enum class Claim { kOwned, kTaken, kFailed };

}  // namespace

std::string single_instance_bus_name(std::string_view identifier) {
  std::string name;
  for (std::string_view part : split_dots(identifier)) name += sanitized_element(part, true) + ".";
  return name + "SingleInstance";
}

std::string single_instance_object_path(std::string_view identifier) {
  std::string path;
  for (std::string_view part : split_dots(identifier)) path += "/" + sanitized_element(part, false);
  return path + "/SingleInstance";
}

std::string to_bus_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const char* p = bytes.data();
  const char* stop = bytes.data() + bytes.size();
  while (p < stop) {
    const gchar* end = nullptr;
    // Stops at the first invalid sequence or NUL byte, neither of which a D-Bus string may hold.
    g_utf8_validate_len(p, static_cast<gsize>(stop - p), &end);
    out.append(p, end);
    if (end < stop) {
      out += "\xEF\xBF\xBD";
      ++end;
    }
    p = end;
  }
  return out;
}

// What the service, its bus thread and the D-Bus callbacks share. It outlives all of them: the
// service and every thread it starts hold it.
struct SingleInstanceService::Shared {
  SecondLaunchCallback callback;
  // Weak: the application owns the service, which owns this.
  std::weak_ptr<AppCore> core;
  GObjectPtr<GDBusConnection> bus;
  std::string bus_name;
  std::string object_path;
  // Parsed once; the exported object holds its own reference to the interface it uses.
  std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node{nullptr, &g_dbus_node_info_unref};

  std::mutex mutex;
  std::condition_variable ready_changed;
  bool ready = false;  // the application's setup has run: second launches are delivered from then on
  bool released = false;
  guint owner_id = 0;
  guint registration_id = 0;
  GMainLoop* loop = nullptr;  // the bus thread's loop while it runs

  // Gives the name and the object back; the bus thread's loop ends. Idempotent.
  void release() {
    std::lock_guard lock(mutex);
    if (owner_id != 0) g_bus_unown_name(std::exchange(owner_id, 0));  // sends ReleaseName and waits
    if (registration_id != 0)
      g_dbus_connection_unregister_object(bus.get(), std::exchange(registration_id, 0));
    if (loop != nullptr) g_main_loop_quit(loop);
    released = true;
  }
};

namespace {

using Shared = SingleInstanceService::Shared;

// Hands one later launch to the services' hooks and then to the callback, once the application is
// ready: a launch that arrives while this instance is still starting waits for its window instead of
// being dropped.
void deliver(Shared& shared, const std::vector<std::string>& args, const std::string& cwd) {
  {
    std::unique_lock lock(shared.mutex);
    shared.ready_changed.wait(lock, [&] { return shared.ready || shared.released; });
    if (shared.released) return;
  }
  std::shared_ptr<AppCore> core = shared.core.lock();
  if (!core) return;
  App app(std::move(core));
  try {
    for (auto& service : app.core().services) service->on_second_launch(app, args, cwd);
    if (shared.callback) shared.callback(app, args, cwd);
  } catch (...) {
    // Dropped: no exception may cross back into GDBus, and the launch has nobody to report to.
  }
}

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  // GDBus has checked the method name and the signature against the interface already; these checks
  // only keep a future change of the interface from reaching the reader below unchecked.
  if (g_strcmp0(method, kSingleInstanceMethod.data()) != 0 ||
      !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ass)"))) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                          "expected ExecuteCallback(as, s)");
    return;
  }
  std::vector<std::string> args;
  GVariantPtr list = GVariantPtr::adopt(g_variant_get_child_value(parameters, 0));
  GVariantPtr cwd_value = GVariantPtr::adopt(g_variant_get_child_value(parameters, 1));
  const gsize count = g_variant_n_children(list.get());
  args.reserve(count);
  for (gsize i = 0; i < count; ++i) {
    gsize length = 0;
    GVariantPtr item = GVariantPtr::adopt(g_variant_get_child_value(list.get(), i));
    const gchar* text = g_variant_get_string(item.get(), &length);
    args.emplace_back(text, length);
  }
  gsize cwd_length = 0;
  const gchar* cwd_text = g_variant_get_string(cwd_value.get(), &cwd_length);
  std::string cwd(cwd_text, cwd_length);
  // The launch may end at once; what this instance does with it is its own business.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  deliver(*static_cast<Shared*>(data), args, cwd);
}

const GDBusInterfaceVTable kVtable = {on_method_call, nullptr, nullptr, {}};

// One claim of the name, seen from the bus thread.
struct ClaimWaiter {
  std::promise<Claim> outcome;
  bool decided = false;
  GMainLoop* loop = nullptr;

  void decide(Claim claim) {
    if (decided) return;
    decided = true;
    outcome.set_value(claim);
  }
};

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<ClaimWaiter*>(data)->decide(Claim::kOwned);
}

void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  auto* waiter = static_cast<ClaimWaiter*>(data);
  // Lost before it was ever owned: another instance has it, and this thread has nothing to serve.
  // Lost later (the bus went away): nothing more will arrive, and the thread idles until the exit.
  if (!waiter->decided) {
    waiter->decide(Claim::kTaken);
    g_main_loop_quit(waiter->loop);
  }
}

// The bus thread: exports the object, then asks for the name, and serves the object's calls on its
// own main context for as long as the name is held. Registering first means a later launch that finds
// the name owned always finds the object behind it.
void bus_thread(std::shared_ptr<Shared> shared, std::shared_ptr<ClaimWaiter> waiter) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  waiter->loop = loop;
  {
    std::lock_guard lock(shared->mutex);
    GErrorPtr error;
    shared->registration_id = g_dbus_connection_register_object(
        shared->bus.get(), shared->object_path.c_str(), shared->node->interfaces[0], &kVtable, shared.get(),
        nullptr, error.out());
    if (shared->registration_id != 0) {
      shared->loop = loop;
      shared->owner_id = g_bus_own_name_on_connection(shared->bus.get(), shared->bus_name.c_str(),
                                                      G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, on_name_acquired,
                                                      on_name_lost, waiter.get(), nullptr);
    }
  }
  if (shared->registration_id == 0) {
    waiter->decide(Claim::kFailed);
  } else {
    g_main_loop_run(loop);
  }
  {
    std::lock_guard lock(shared->mutex);
    shared->loop = nullptr;
    if (shared->owner_id != 0) g_bus_unown_name(std::exchange(shared->owner_id, 0));
    if (shared->registration_id != 0) {
      g_dbus_connection_unregister_object(shared->bus.get(), std::exchange(shared->registration_id, 0));
    }
  }
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// Starts a bus thread and waits for the bus daemon's answer to the claim. A thread that did not get
// the name is waited for, so that its object is gone before the next claim exports it again.
Claim claim_name(const std::shared_ptr<Shared>& shared) {
  auto waiter = std::make_shared<ClaimWaiter>();
  std::future<Claim> outcome = waiter->outcome.get_future();
  std::thread thread(bus_thread, shared, waiter);
  const Claim claim = outcome.get();
  if (claim == Claim::kOwned) {
    thread.detach();  // it serves the name until the exit hook ends its loop
  } else {
    thread.join();
  }
  return claim;
}

// Hands this launch's command line to the instance that owns the name.
bool forward_launch(const Shared& shared) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
  for (const std::string& arg : process_command_line())
    g_variant_builder_add(&args, "s", to_bus_text(arg).c_str());
  GCharPtr cwd = GCharPtr::adopt(g_get_current_dir());
  GVariant* parameters = g_variant_new("(ass)", &args, to_bus_text(cwd.str()).c_str());
  GErrorPtr error;
  GVariantPtr reply = GVariantPtr::adopt(
      g_dbus_connection_call_sync(shared.bus.get(), shared.bus_name.c_str(), shared.object_path.c_str(),
                                  kSingleInstanceInterface.data(), kSingleInstanceMethod.data(), parameters,
                                  nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, error.out()));
  return static_cast<bool>(reply);
}

// A connection of our own, so that nothing else in the process shares the name's fate and a lost bus
// never ends the process.
GObjectPtr<GDBusConnection> connect_session_bus() {
  GCharPtr address = GCharPtr::adopt(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!address) return {};
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  return GObjectPtr<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, nullptr));
}

}  // namespace

SingleInstanceService::SingleInstanceService(SecondLaunchCallback callback)
    : callback_(std::move(callback)), shared_(std::make_shared<Shared>()) {}

SingleInstanceService::~SingleInstanceService() = default;

Status SingleInstanceService::initialize(App& app, const config::Context& context) {
  shared_->callback = callback_;
  shared_->core = app.core().self;
  shared_->bus_name = single_instance_bus_name(context.config.identifier);
  shared_->object_path = single_instance_object_path(context.config.identifier);
  GErrorPtr error;
  shared_->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
  if (shared_->node == nullptr) return Error{"introspection data: " + error.message()};

  shared_->bus = connect_session_bus();
  // No session bus: there is nobody to arbitrate with, and the program runs alone.
  if (!shared_->bus) return {};

  // The first round loses when another instance owns the name. If forwarding to it fails, that
  // instance was most likely ending just then: the second round finds the name free, or forwards to
  // the instance that took it meanwhile. Failing twice, this launch runs on as a lone instance rather
  // than dropping what it was started for.
  for (int round = 0; round < 2; ++round) {
    const Claim claim = claim_name(shared_);
    if (claim == Claim::kOwned) return {};
    if (claim == Claim::kFailed) return {};
    if (forward_launch(*shared_)) {
      std::fflush(nullptr);
      std::_Exit(0);
    }
  }
  return {};
}

void SingleInstanceService::on_event(App&, AppEvent& event) {
  if (event.kind() != AppEventKind::kReady) return;
  std::lock_guard lock(shared_->mutex);
  shared_->ready = true;
  shared_->ready_changed.notify_all();
}

void SingleInstanceService::on_exit(App&) {
  shared_->release();
  shared_->ready_changed.notify_all();
}

}  // namespace qm::platform
