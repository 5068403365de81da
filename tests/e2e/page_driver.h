// A web-app page that the test drives one step at a time: the page asks the fake web app for step
// 1, 2, … in turn, makes the page-command call (or evaluates the expression) the test put there, and
// reports how it settled.
#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "harness.h"

namespace qm::e2e {

// How a call settled: the answer as JSON text ("null", "{…}") or the error it was rejected with.
struct Settled {
  bool answered = false;  // false: no report within the deadline
  bool ok = false;
  std::string value;  // ok: JSON.stringify of the answer
  std::string error;  // !ok: the rejection, as a string
};

class PageDriver {
 public:
  // Serves the driven page as the web app's "/dashboard", where the welcome page goes.
  explicit PageDriver(FakeWebApp& web_app);

  // Whether the page is up and asking for its first step.
  bool wait_until_ready(std::chrono::milliseconds timeout);

  // Calls `command` with `arguments` (a JSON value) from the page.
  Settled call(const std::string& command, const nlohmann::json& arguments,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The same with arguments made by a JavaScript expression in the page (for values JSON cannot
  // carry, such as lone surrogates), or with raw bytes.
  Settled call_with_script(const std::string& command, const std::string& arguments_expression,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20));
  Settled call_with_bytes(const std::string& command, const std::vector<unsigned char>& bytes,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Evaluates a JavaScript expression in the page; the answer is its value (awaited when it is a
  // promise) as JSON text, or the error it threw.
  Settled evaluate(const std::string& expression,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  Settled step(nlohmann::json request, std::chrono::milliseconds timeout);

  FakeWebApp& web_app_;
  int step_ = 0;
};

// A readable form for failure messages.
std::string describe(const Settled& settled);

}  // namespace qm::e2e
