// The async task runtime: one worker thread running a GLib main context of its own. Tasks started
// on it wait for timers and network replies without holding a thread; nothing of theirs runs on the
// GTK main thread.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

#include "platform/task.h"

namespace qm::platform {

class AsyncRuntime {
 public:
  // The process's runtime. Its worker thread starts on first use and runs until the process ends.
  static AsyncRuntime& get();

  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Starts `task` on the worker thread, soon, from any thread. Nobody keeps a handle: the task runs
  // to its end on its own.
  void spawn(Task<> task);

  // Runs `work` on the worker thread, soon, from any thread (from the worker itself it is queued
  // too). Work posted from one thread runs in the order it was posted.
  void post(std::function<void()> work);

  // Completes after `duration` on the worker thread: a deadline on the monotonic clock, kept by a
  // timeout source of the worker's main context. May be asked for from any thread.
  Completion<> sleep(std::chrono::milliseconds duration);

  // The worker's main context, the thread-default context of the worker thread: asynchronous GIO and
  // libsoup calls made there report back on the worker.
  GMainContext* context() const { return context_; }
  bool on_worker() const { return std::this_thread::get_id() == worker_id_; }

 private:
  AsyncRuntime();
  void run_worker();

  GMainContext* context_;
  std::thread::id worker_id_;
};

}  // namespace qm::platform
