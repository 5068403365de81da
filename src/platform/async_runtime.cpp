#include "platform/async_runtime.h"

#include <algorithm>
#include <future>
#include <memory>

#include "base/fatal.h"

namespace qm::platform {
namespace {

gboolean start_spawned(gpointer data) {
  std::unique_ptr<Task<>> task(static_cast<Task<>*>(data));
  std::move(*task).start_detached();
  return G_SOURCE_REMOVE;
}

gboolean wake_sleeper(gpointer data) {
  static_cast<Completion<>*>(data)->complete(Done{});
  return G_SOURCE_REMOVE;
}

void delete_sleeper(gpointer data) { delete static_cast<Completion<>*>(data); }

gboolean run_posted(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (...) {
    // As for a task: nothing posted throws by design, and GLib's frames cannot carry it.
    qm::fatal("work posted to the async runtime ended with an exception");
  }
  return G_SOURCE_REMOVE;
}

void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Attaches `source` to `context` and lets go of our reference: the context keeps it until it is done.
void attach(GSource* source, GMainContext* context) {
  g_source_attach(source, context);
  g_source_unref(source);
}

}  // namespace

AsyncRuntime& AsyncRuntime::get() {
  // Never destroyed: the worker runs for the life of the process, and the program ends without
  // running static destructors.
  static AsyncRuntime* runtime = new AsyncRuntime();
  return *runtime;
}

AsyncRuntime::AsyncRuntime() : context_(g_main_context_new()) {
  std::promise<std::thread::id> started;
  std::future<std::thread::id> id = started.get_future();
  std::thread([this, started = std::move(started)]() mutable {
    started.set_value(std::this_thread::get_id());
    run_worker();
  }).detach();
  worker_id_ = id.get();
}

void AsyncRuntime::run_worker() {
  g_main_context_push_thread_default(context_);
  GMainLoop* loop = g_main_loop_new(context_, FALSE);
  g_main_loop_run(loop);  // never quits
}

void AsyncRuntime::spawn(Task<> task) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, start_spawned, new Task<>(std::move(task)), nullptr);
  attach(source, context_);
}

void AsyncRuntime::post(std::function<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(work)), delete_posted);
  attach(source, context_);
}

Completion<> AsyncRuntime::sleep(std::chrono::milliseconds duration) {
  Completion<> done;
  const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(0, duration.count()));
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, wake_sleeper, new Completion<>(done), delete_sleeper);
  attach(source, context_);
  return done;
}

}  // namespace qm::platform
