// Asynchronous tasks as C++ coroutines, and the completion that a callback API resumes them through.
//
// A Task<T> starts when it is awaited (its body then runs on the awaiting thread until its first
// real wait) or when it is started on its own with `start_detached`, after which nobody owns it and
// it frees itself at its end. A Completion<T> is the bridge from a callback: the coroutine that
// awaits it is resumed on the thread that completes it, or goes on at once when it was completed
// before the wait.
#pragma once

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/fatal.h"

namespace qm::platform {

namespace detail {

struct TaskPromiseBase {
  std::coroutine_handle<> continuation;
  bool detached = false;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <class Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept {
      TaskPromiseBase& promise = self.promise();
      if (promise.detached) {
        self.destroy();
        return std::noop_coroutine();
      }
      return promise.continuation ? promise.continuation : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }

  // Nothing in a task throws by design; an exception that escapes one has nobody to go to.
  void unhandled_exception() noexcept { qm::fatal("an asynchronous task ended with an exception"); }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  std::optional<T> value;
  void return_value(T result) { value.emplace(std::move(result)); }
  T take() { return std::move(*value); }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  void return_void() noexcept {}
  void take() noexcept {}
};

}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::TaskPromise<T> {
    Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // A task that is still owned here is destroyed with its owner, wherever it waits.
  ~Task() { reset(); }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    handle_.promise().continuation = awaiting;
    return handle_;
  }
  T await_resume() { return handle_.promise().take(); }

  // Runs the task on this thread until its first wait and lets it go: it runs to its end on its own
  // and frees itself there.
  void start_detached() && {
    std::coroutine_handle<promise_type> handle = std::exchange(handle_, {});
    handle.promise().detached = true;
    handle.resume();
  }

  // Runs the task on this thread until its first wait, keeping it owned here (for tests that drive a
  // task step by step and drop it wherever it waits).
  void start() { handle_.resume(); }
  bool done() const { return handle_ && handle_.done(); }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  void reset() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }
  std::coroutine_handle<promise_type> handle_;
};

// The value of a Completion<void>.
struct Done {};

// A result that a callback delivers later. Copies share one result; it is completed once (later
// completions are ignored) and awaited by at most one coroutine.
template <class T = Done>
class Completion {
 public:
  Completion() : state_(std::make_shared<State>()) {}

  void complete(T value) const {
    std::coroutine_handle<> waiter;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->value) return;
      state_->value.emplace(std::move(value));
      waiter = std::exchange(state_->waiter, {});
    }
    if (waiter) waiter.resume();
  }

  bool await_ready() const {
    std::lock_guard lock(state_->mutex);
    return state_->value.has_value();
  }
  bool await_suspend(std::coroutine_handle<> awaiting) const {
    std::lock_guard lock(state_->mutex);
    if (state_->value) return false;  // completed meanwhile on another thread: go on at once
    state_->waiter = awaiting;
    return true;
  }
  T await_resume() const {
    std::lock_guard lock(state_->mutex);
    return std::move(*state_->value);
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> value;
    std::coroutine_handle<> waiter;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qm::platform
