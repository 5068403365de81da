#include "platform/bridge.h"

#include <memory>
#include <optional>
#include <utility>

#include "base/digest.h"
#include "platform/app_core.h"
#include "platform/page_scheme.h"

namespace qm::platform {
namespace bridge {
namespace {

// The page object, in the page's own (main) world of the top frame. Everything it uses is taken at
// document start, before any page script can replace it; a page that tampers with built-ins later
// can only confuse its own calls. Calls are kept by id until their answer event arrives.
//
// document.open() erases every listener of the document, and writing a new document into it runs
// the document-start scripts again in the same global. Both scripts therefore run once per global,
// and each puts its listener back when the document's children are replaced (the same function
// again, so an attached listener is never doubled): calls on their way still get their answers. A
// request that no carrier takes is refused at once, so that no call can wait for an answer that
// will never come.
constexpr std::string_view kPageObjectScript = R"JS((function () {
  "use strict";
  if (Object.getOwnPropertyDescriptor(window, "__QUILLMARSH_IPC__") !== undefined) return;
  var REQUEST = "quillmarsh-ipc-request";
  var ANSWER = "quillmarsh-ipc-answer";
  var doc = document;
  var apply = Reflect.apply;
  var listen = EventTarget.prototype.addEventListener;
  var dispatch = EventTarget.prototype.dispatchEvent;
  var Custom = CustomEvent;
  var PromiseType = Promise;
  var parse = JSON.parse;
  var stringify = JSON.stringify;
  var tagOf = Object.prototype.toString;
  var isView = ArrayBuffer.isView;
  var Bytes = Uint8Array;
  var subarray = Uint8Array.prototype.subarray;
  var fromCharCode = String.fromCharCode;
  var toBase64 = btoa;
  var freeze = Object.freeze;
  var define = Object.defineProperty;
  var queue = queueMicrotask;
  var Observer = MutationObserver;
  var observe = MutationObserver.prototype.observe;
  var pending = Object.create(null);
  var nextId = 1;

  function reason(error) {
    return error !== null && typeof error === "object" && "message" in error ? String(error.message) : String(error);
  }

  function base64(bytes) {
    var binary = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      binary += apply(fromCharCode, null, apply(subarray, bytes, [i, i + 0x8000]));
    }
    return toBase64(binary);
  }

  // The call as JSON text: arguments as a JSON value ({} when none are given), or bytes as base64.
  function request(id, command, args) {
    var head = '{"id":' + id + ',"cmd":' + stringify(command);
    if (args === undefined) return head + ',"args":{}}';
    if (apply(tagOf, args, []) === "[object ArrayBuffer]") return head + ',"bytes":' + stringify(base64(new Bytes(args))) + "}";
    if (isView(args)) return head + ',"bytes":' + stringify(base64(new Bytes(args.buffer, args.byteOffset, args.byteLength))) + "}";
    var json = stringify(args);
    if (json === undefined) throw new TypeError("the arguments must be a JSON value or bytes");
    return head + ',"args":' + json + "}";
  }

  function onAnswer(event) {
    var detail = event.detail;
    if (typeof detail !== "string") return;
    var message;
    try {
      message = parse(detail);
    } catch (error) {
      return;
    }
    if (message === null || typeof message !== "object") return;
    var call = pending[message.id];
    if (call === undefined) return;
    delete pending[message.id];
    var answer = message.answer;
    if (answer[0] === 1) call.resolve(answer[1]);
    else call.reject(answer[1]);
  }

  function keepListening() {
    apply(listen, doc, [ANSWER, onAnswer]);
  }
  keepListening();
  apply(observe, new Observer(keepListening), [doc, { childList: true }]);

  function invoke(command, args) {
    return new PromiseType(function (resolve, reject) {
      if (typeof command !== "string") {
        reject("the command name must be a string");
        return;
      }
      var id = nextId++;
      var text;
      try {
        text = request(id, command, args);
      } catch (error) {
        reject(reason(error));
        return;
      }
      pending[id] = { resolve: resolve, reject: reject };
      keepListening();
      // The carrier cancels the event when it takes the request. Right after document.open() it
      // listens again only once the document's mutation observers have run, so it gets one more
      // chance after them.
      var send = function (last) {
        if (!apply(dispatch, doc, [new Custom(REQUEST, { detail: text, cancelable: true })])) return;
        if (!last) return queue(function () { send(true); });
        delete pending[id];
        reject("the page-command channel is not available");
      };
      send(false);
    });
  }

  define(window, "__QUILLMARSH_IPC__", { value: freeze({ invoke: freeze(invoke) }) });
})();
)JS";

// The carrier, in our isolated world of the top frame: the only code that can reach the channel. It
// trusts nothing but the text of a request event, and reads the document's address itself.
constexpr std::string_view kChannelScript = R"JS((function () {
  "use strict";
  if (window.quillmarshCarrier) return;
  Object.defineProperty(window, "quillmarshCarrier", { value: true });
  var REQUEST = "quillmarsh-ipc-request";
  var ANSWER = "quillmarsh-ipc-answer";
  var channel = window.webkit.messageHandlers.quillmarshIpc;
  var doc = document;

  function deliver(id, answer) {
    doc.dispatchEvent(new CustomEvent(ANSWER, { detail: '{"id":' + id + ',"answer":' + answer + "}" }));
  }

  function failure(error) {
    var text = error !== null && typeof error === "object" && "message" in error ? error.message : error;
    return JSON.stringify([0, String(text)]);
  }

  function onRequest(event) {
    var text = event.detail;
    if (typeof text !== "string") return;
    var id;
    try {
      id = JSON.parse(text).id;
    } catch (error) {
      return;
    }
    if (!Number.isSafeInteger(id)) return;
    event.preventDefault();
    channel.postMessage([location.href, text]).then(
      function (reply) {
        deliver(id, typeof reply === "string" ? reply : failure("the call was not answered"));
      },
      function (error) {
        deliver(id, failure(error));
      });
  }

  function keepListening() {
    doc.addEventListener(REQUEST, onRequest);
  }
  keepListening();
  new MutationObserver(keepListening).observe(doc, { childList: true });
})();
)JS";

constexpr std::string_view kMalformedRequest = "malformed page-command request";

// The path and fragment of a serialized URL start at fixed places: its first "#" begins the fragment.
std::string_view without_fragment(std::string_view href) { return href.substr(0, href.find('#')); }

}  // namespace

const std::string& page_object_script() {
  static const std::string script(kPageObjectScript);
  return script;
}

const std::string& channel_script() {
  static const std::string script(kChannelScript);
  return script;
}

Result<Request> read_request(std::string_view text) {
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return Error{std::string(kMalformedRequest)};
  auto command = message.find("cmd");
  if (command == message.end() || !command->is_string()) return Error{std::string(kMalformedRequest)};
  Request request{command->get<std::string>(), nlohmann::json()};

  if (auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_string()) return Error{std::string(kMalformedRequest)};
    // Strictly: a lenient decoder would skip stray characters and run the call with whatever came out.
    Result<std::vector<std::uint8_t>> decoded = base64_decode(bytes->get_ref<const std::string&>());
    if (!decoded.ok()) return Error{std::string(kMalformedRequest)};
    request.arguments = std::move(decoded).value();
    return request;
  }
  auto args = message.find("args");
  if (args == message.end()) return Error{std::string(kMalformedRequest)};
  request.arguments = std::move(*args);
  return request;
}

std::string answer_text(const PageCommandAnswer& answer) {
  if (answer.kind == PageCommandAnswer::Kind::kValue) {
    if (nlohmann::json::accept(answer.text)) return "[1," + answer.text + "]";
    return answer_text({PageCommandAnswer::Kind::kError, "the command answered with malformed JSON"});
  }
  // Text that is not UTF-8 is written with replacement characters rather than refused.
  return "[0," + nlohmann::json(answer.text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "]";
}

Result<Url> calling_page(std::string_view reported_url, std::string_view current_url) {
  Result<Url> reported = Url::parse(reported_url);
  Result<Url> current = Url::parse(current_url);
  if (!reported.ok() || !current.ok() ||
      without_fragment(reported->href()) != without_fragment(current->href())) {
    return Error{"the calling document is not the page the webview shows"};
  }
  return reported;
}

std::string refusal_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace bridge

namespace {

// The reply to one message, and the script context its answer is made in. Main thread only: the
// responder delivers there, and this is released there.
struct PendingReply {
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply(webkit_script_message_reply_ref(reply)), context(GObjectPtr<JSCContext>::take_ref(context)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  WebKitScriptMessageReply* reply;
  GObjectPtr<JSCContext> context;
};

PageCommandResponder reply_responder(WebKitScriptMessageReply* reply, JSCValue* message) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  return PageCommandResponder([pending](PageCommandAnswer answer) {
    const std::string text = bridge::answer_text(answer);
    auto value = GObjectPtr<JSCValue>::adopt(jsc_value_new_string(pending->context.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending->reply, value.get());
  });
}

// The string at `index` of the message array, if it is one.
std::optional<std::string> string_at(JSCValue* message, guint index) {
  auto item = GObjectPtr<JSCValue>::adopt(jsc_value_object_get_property_at_index(message, index));
  if (!item || !jsc_value_is_string(item.get())) return std::nullopt;
  return GCharPtr::adopt(jsc_value_to_string(item.get())).str();
}

void handle_page_message(WindowCore& core, JSCValue* message, PageCommandResponder responder) {
  // [address of the calling document, request text], as only our isolated script writes it.
  std::optional<std::string> reported_url;
  std::optional<std::string> text;
  if (jsc_value_is_array(message)) {
    reported_url = string_at(message, 0);
    text = string_at(message, 1);
  }
  if (!reported_url || !text) return responder.answer_error(std::string(bridge::kMalformedRequest));
  Result<bridge::Request> request = bridge::read_request(*text);
  if (!request.ok()) return responder.answer_error(request.error().message);
  const std::string command = request->command;

  // A document that is no longer the webview's page (one navigated away from, whose call was still
  // on its way) never acts with the rights of the page that replaced it.
  const char* current = webkit_web_view_get_uri(core.webview.get());
  Result<Url> page = bridge::calling_page(*reported_url, current != nullptr ? current : "");
  if (!page.ok()) return responder.answer_error(bridge::refusal_text(command));

  const config::CheckResult allowed = core.app->context->command_authority.check(
      command, config::PageCaller{core.label, core.label, page->href()},
      config::AppPageAddress{kPageScheme, kLocalPageHost});
  if (!allowed.ok()) return responder.answer_error(allowed.error().message);

  std::shared_ptr<WindowCore> self = core.shared_from_this();
  PageCommandCall call{
      command,      std::move(request->arguments), core.label,          core.label, Webview(self),
      Window(self), std::move(page).value(),       std::move(responder)};
  const PageCommandHandler& handler = core.app->page_command_handler;
  const bool handled = handler && handler(std::move(call));
  if (!handled && call.responder.pending()) call.responder.answer_error(bridge::not_found_text(command));
}

gboolean on_page_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                         gpointer data) {
  auto& core = *static_cast<WindowCore*>(data);
  auto keep = core.shared_from_this();
  // No exception may cross back into WebKit's C frames. A call abandoned by one is still answered:
  // its responder settles it as it goes.
  try {
    handle_page_message(core, message, reply_responder(reply, message));
  } catch (...) {
    // Dropped: the page has its answer from the responder.
  }
  // Handled here, and answered now or later through our own reference to the reply.
  return TRUE;
}

}  // namespace

void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, nullptr,
                                             nullptr)
          : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);  // takes its own reference
  webkit_user_script_unref(script);
}

void install_page_bridge(WindowCore& core, WebKitUserContentManager* manager) {
  const std::string world(bridge::kWorldName);
  const std::string channel(bridge::kChannelName);
  // The channel exists in our world only: the page's world, and every frame's, has no handler of ours.
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, channel.c_str(),
                                                                         world.c_str());
  add_top_frame_script(manager, bridge::channel_script(), world.c_str());
  add_top_frame_script(manager, bridge::page_object_script(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + channel;
  core.connections.push_back(connect_signal(manager, signal.c_str(), &on_page_message, &core));
}

}  // namespace qm::platform
