#include "platform/main_thread.h"

#include <glib.h>

#include <atomic>
#include <memory>
#include <thread>

namespace qm::platform {
namespace {

// The one thread that runs the GUI event loop; set once while the application is built.
std::atomic<std::thread::id> g_main_thread_id{};

gboolean run_posted(gpointer data) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(data));
  // No exception may cross back into GLib's C frames.
  try {
    (*work)();
  } catch (...) {
    // Dropped: posted work has nobody to report to.
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

void mark_main_thread() { g_main_thread_id.store(std::this_thread::get_id()); }

bool on_main_thread() { return g_main_thread_id.load() == std::this_thread::get_id(); }

void post_to_main(std::function<void()> work) {
  auto* boxed = new std::function<void()>(std::move(work));
  // g_idle_add attaches to the default main context, which the GUI loop iterates; it is safe to
  // call from any thread and wakes the loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, boxed, nullptr);
}

}  // namespace qm::platform
