#include "platform/single_instance.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "base/fatal.h"
#include "platform/app_core.h"
#include "platform/application.h"
#include "platform/gobject_ptr.h"
#include "platform/main_thread.h"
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

namespace {

// One later launch as this instance takes it (see the bounds in the header).
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
};

}  // namespace

// What the service, its bus thread, the D-Bus callbacks and the work they post to the main thread
// share. It outlives all of them: the service and every thread it starts hold it.
struct SingleInstanceService::Shared {
  SecondLaunchCallback callback;
  // Weak: the application owns the service, which owns this.
  std::weak_ptr<AppCore> core;
  std::weak_ptr<Shared> self;
  GObjectPtr<GDBusConnection> bus;
  std::string bus_name;
  std::string object_path;
  // Parsed once; the exported object holds its own reference to the interface it uses.
  std::unique_ptr<GDBusNodeInfo, decltype(&g_dbus_node_info_unref)> node{nullptr, &g_dbus_node_info_unref};

  std::mutex mutex;
  bool ready = false;  // the application's setup has run: launches are handled from then on
  bool released = false;
  std::deque<Launch> waiting;  // taken, not yet handled; oldest first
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
    waiting.clear();
  }
};

namespace {

using Shared = SingleInstanceService::Shared;

// Hands one later launch to the services' hooks and then to the callback (main thread).
void deliver(Shared& shared, const Launch& launch) {
  std::shared_ptr<AppCore> core = shared.core.lock();
  if (!core) return;
  App app(std::move(core));
  try {
    for (auto& service : app.core().services) service->on_second_launch(app, launch.args, launch.cwd);
    if (shared.callback) shared.callback(app, launch.args, launch.cwd);
  } catch (...) {
    // Dropped: the launch has ended already, and there is nobody to report to.
  }
}

// Handles the waiting launches in the order they came, once the application is ready (main thread).
// One at a time off the queue, so that a launch that comes while another is handled waits its turn.
void deliver_waiting(Shared& shared) {
  while (true) {
    Launch launch;
    {
      std::lock_guard lock(shared.mutex);
      if (!shared.ready || shared.released || shared.waiting.empty()) return;
      launch = std::move(shared.waiting.front());
      shared.waiting.pop_front();
    }
    deliver(shared, launch);
  }
}

std::string_view string_child(GVariant* container, gsize index, GVariantPtr& holder) {
  holder = GVariantPtr::adopt(g_variant_get_child_value(container, index));
  gsize length = 0;
  const gchar* text = g_variant_get_string(holder.get(), &length);
  return {text, length};
}

// The launch of an ExecuteCallback call, within the bounds: only the arguments taken are read, so a
// call with a flood of them costs no more than one with a few.
Launch bounded_launch(GVariant* parameters) {
  Launch launch;
  GVariantPtr list = GVariantPtr::adopt(g_variant_get_child_value(parameters, 0));
  const gsize count = g_variant_n_children(list.get());
  std::size_t bytes = 0;
  for (gsize i = 0; i < count && launch.args.size() < kMaxLaunchArguments; ++i) {
    GVariantPtr item;
    const std::string_view arg = string_child(list.get(), i, item);
    if (arg.size() > kMaxLaunchBytes - bytes) break;
    bytes += arg.size();
    launch.args.emplace_back(arg);
  }
  GVariantPtr cwd_value;
  const std::string_view cwd = string_child(parameters, 1, cwd_value);
  if (cwd.size() <= kMaxLaunchDirectoryBytes) launch.cwd = cwd;
  return launch;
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
  auto& shared = *static_cast<Shared*>(data);
  Launch launch = bounded_launch(parameters);
  bool taken = false;
  {
    std::lock_guard lock(shared.mutex);
    if (shared.waiting.size() < kMaxWaitingLaunches) {
      shared.waiting.push_back(std::move(launch));
      taken = true;
    }
  }
  if (!taken) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED,
                                          "too many launches are waiting for the running instance");
    return;
  }
  // The launch may end at once; what this instance does with it is its own business.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  post_to_main([weak = shared.self] {
    if (std::shared_ptr<Shared> alive = weak.lock()) deliver_waiting(*alive);
  });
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

// How handing this launch over ended: taken; refused because too many launches wait already (the
// instance is there and alive); or failed otherwise (most likely the instance was ending just then).
enum class Forward { kTaken, kTooManyWaiting, kFailed };

// Hands this launch's command line to the instance that owns the name.
Forward forward_launch(const Shared& shared) {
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
  if (reply) return Forward::kTaken;
  return g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_LIMITS_EXCEEDED) ? Forward::kTooManyWaiting
                                                                                  : Forward::kFailed;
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
    : callback_(std::move(callback)), shared_(std::make_shared<Shared>()) {
  shared_->self = shared_;
}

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
    switch (forward_launch(*shared_)) {
      case Forward::kTaken:
        std::fflush(nullptr);
        std::_Exit(0);
      case Forward::kTooManyWaiting:
        // The running instance is there; a second one beside it would share its profile. Any program
        // of the session can fill the queue, so this is a refusal, not a failure of this launch.
        qm::exit_refused(
            "Quillmarsh is already running and has too many launches waiting; this one was not handed over");
      case Forward::kFailed:
        break;
    }
  }
  return {};
}

void SingleInstanceService::on_event(App&, AppEvent& event) {
  if (event.kind() != AppEventKind::kReady) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ready = true;
  }
  deliver_waiting(*shared_);
}

void SingleInstanceService::on_exit(App&) { shared_->release(); }

}  // namespace qm::platform
