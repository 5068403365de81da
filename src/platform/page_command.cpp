#include "platform/page_command.h"

#include <utility>

#include "platform/main_thread.h"

namespace qm::platform {

PageCommandResponder::PageCommandResponder(PageCommandResponder&& other) noexcept
    : deliver_(std::exchange(other.deliver_, nullptr)) {}

PageCommandResponder& PageCommandResponder::operator=(PageCommandResponder&& other) noexcept {
  if (this != &other) {
    if (pending()) answer_error(std::string(kUnansweredCallError));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

PageCommandResponder::~PageCommandResponder() {
  // Whoever held the call let it go without answering; the page must not wait for ever.
  if (pending()) answer_error(std::string(kUnansweredCallError));
}

void PageCommandResponder::answer(PageCommandAnswer answer) {
  // Taking the delivery out first makes the channel one-shot.
  Deliver deliver = std::exchange(deliver_, nullptr);
  if (!deliver) return;
  if (on_main_thread()) {
    deliver(std::move(answer));
    return;
  }
  // The page's reply objects belong to the main thread; so does everything the delivery holds,
  // which is why the delivery itself moves there and is released there.
  post_to_main([deliver = std::move(deliver), answer = std::move(answer)]() mutable {
    deliver(std::move(answer));
    deliver = nullptr;
  });
}

}  // namespace qm::platform
