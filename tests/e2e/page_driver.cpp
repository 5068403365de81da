/*
 * Drives a page, served by the fake web app, through numbered steps. The constructor serves the
 * page; its script fetches /step/1, /step/2, … in order, retrying each until it is served. step()
 * serves the next request as JSON under that number, then waits for the page's POST to /report
 * carrying the same number. The public calls differ only in which key carries the arguments:
 * "args", "script", "bytes" or "evaluate". Steps must run one at a time, since the page asks for
 * numbers strictly in sequence.
 */
#include "page_driver.h"

namespace qm::e2e {
namespace {

// Polls for its next step; a step names the command and its arguments as JSON, as a script
// expression, or as bytes, or it is a script expression for the page to evaluate. Each call's outcome is
// posted to /report with the step's number.
constexpr const char* kDrivenPage = R"HTML(<!doctype html><meta charset="utf-8"><title>Quillmarsh</title>
<body>driven page<script>
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  (async () => {
    for (let n = 1; ; n++) {
      let response;
      while (!(response = await fetch("/step/" + n, { cache: "no-store" })).ok) await sleep(100);
      const s = await response.json();
      const settle = (promise) => promise.then(
          (value) => ({ ok: true, value: JSON.stringify(value) }),
          (error) => ({ ok: false, error: String(error) }));
      let outcome;
      if (s.evaluate !== undefined) {
        outcome = await settle(Promise.resolve().then(() => new Function("return (" + s.evaluate + ");")()));
      } else {
        let args = s.args;
        if (s.script !== undefined) args = new Function("return (" + s.script + ");")();
        if (s.bytes !== undefined) args = new Uint8Array(s.bytes);
        outcome = await settle(window.__QUILLMARSH_IPC__.invoke(s.command, args));
      }
      outcome.step = n;
      await fetch("/report", { method: "POST", body: JSON.stringify(outcome) });
    }
  })();
</script>)HTML";

}  // namespace

PageDriver::PageDriver(FakeWebApp& web_app) : web_app_(web_app) {
  // An empty icon answers the page's favicon request.
  web_app_.serve("/favicon.ico", {200, "image/x-icon", ""});
  web_app_.serve("/dashboard", {200, "text/html; charset=utf-8", kDrivenPage});
}

bool PageDriver::wait_until_ready(std::chrono::milliseconds timeout) {
  // The page's first fetch of /step/1 shows its script is running, whether or not step 1 has been
  // served yet.
  return web_app_
      .wait_for_request([](const ReceivedRequest& r) { return r.method == "GET" && r.path == "/step/1"; },
                        timeout)
      .has_value();
}

Settled PageDriver::call(const std::string& command, const nlohmann::json& arguments,
                         std::chrono::milliseconds timeout) {
  return step({{"command", command}, {"args", arguments}}, timeout);
}

Settled PageDriver::call_with_script(const std::string& command, const std::string& arguments_expression,
                                     std::chrono::milliseconds timeout) {
  return step({{"command", command}, {"script", arguments_expression}}, timeout);
}

Settled PageDriver::call_with_bytes(const std::string& command, const std::vector<unsigned char>& bytes,
                                    std::chrono::milliseconds timeout) {
  // The bytes go out as a JSON array of numbers, which the page turns into a Uint8Array.
  return step({{"command", command}, {"bytes", bytes}}, timeout);
}

Settled PageDriver::evaluate(const std::string& expression, std::chrono::milliseconds timeout) {
  return step({{"evaluate", expression}}, timeout);
}

Settled PageDriver::step(nlohmann::json request, std::chrono::milliseconds timeout) {
  // Numbers start at 1 and rise by one per call, matching the page's own counter.
  const int n = ++step_;
  web_app_.serve("/step/" + std::to_string(n), {200, "application/json", request.dump()});
  // The page sets outcome.step last, so JSON.stringify writes it last. The closing brace keeps
  // step 1's marker "step":1} from matching a report that ends "step":12}.
  const std::string marker = "\"step\":" + std::to_string(n) + "}";
  std::optional<ReceivedRequest> report = web_app_.wait_for_request(
      [&](const ReceivedRequest& r) {
        return r.method == "POST" && r.path == "/report" && r.body.find(marker) != std::string::npos;
      },
      timeout);
  Settled settled;
  // No report before the deadline leaves answered false.
  if (!report) return settled;
  // Parsing without exceptions yields a discarded value on bad JSON. That value fails is_object,
  // so the call counts as unanswered.
  const nlohmann::json outcome = nlohmann::json::parse(report->body, nullptr, false);
  if (!outcome.is_object()) return settled;
  settled.answered = true;
  // Missing keys fall back to ok false and empty strings.
  settled.ok = outcome.value("ok", false);
  settled.value = outcome.value("value", "");
  settled.error = outcome.value("error", "");
  return settled;
}

std::string describe(const Settled& settled) {
  if (!settled.answered) return "(no answer)";
  // An answered call whose value is "null" reads "value null".
  return settled.ok ? "value " + settled.value : "error " + settled.error;
}

}  // namespace qm::e2e
