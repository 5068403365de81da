// The main (GUI) thread: work from other threads is posted to it.
#pragma once

#include <functional>
#include <future>
#include <type_traits>

namespace qm::platform {

// Records the calling thread as the main thread; the application builder calls it.
void mark_main_thread();

// True on the thread that runs the GUI event loop.
bool on_main_thread();

// Runs `work` on the main thread's event loop, soon; from the main thread itself it is queued too.
void post_to_main(std::function<void()> work);

// Runs `work` on the main thread and returns its answer: at once when called there, otherwise
// posted to the main thread while the caller waits.
template <class F>
auto run_on_main(F work) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_main_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  std::future<R> answer = promise->get_future();
  post_to_main([promise, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  return answer.get();
}

}  // namespace qm::platform
