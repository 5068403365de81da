// The page-command bridge: the page object `window.__QUILLMARSH_IPC__`, the way its calls reach the
// program, the permission check, and the way answers go back.
//
// How a call travels, and why it cannot be made with another document's rights:
//  1. The page calls `__QUILLMARSH_IPC__.invoke(command, args)`, an object that a script of ours puts
//     into the top frame's main world before any page script runs. It writes the call as JSON text
//     and dispatches it as a CustomEvent on its document.
//  2. A second script of ours runs in an isolated script world of the same top-frame document. Only
//     that world holds the script-message handler, so neither the page nor any frame can post to it
//     directly. It reads the event's text (primitive strings are all that cross worlds), adds the
//     document's own address as this world sees it (the page cannot redefine `location` here), and
//     posts both to the program.
//  3. The program refuses the call unless that address is the webview's current page (a document
//     that has been navigated away from cannot act for its successor), runs the permission check
//     with it, and hands permitted calls to the application's page-command handler.
//  4. The answer comes back as the reply to the message; the isolated script dispatches it as text
//     on the document, and the page object settles the call's promise.
// Subframes get neither script: an iframe has no bridge object, and its own events and messages
// reach nothing that listens.
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "base/result.h"
#include "base/url.h"
#include "platform/page_command.h"

namespace qm::platform {

struct WindowCore;

// Gives the webview of `core`, whose content manager is `manager`, the page object and its channel.
// Call once, before the first page loads.
void install_page_bridge(WindowCore& core, WebKitUserContentManager* manager);

// Injects `source` into the top frame of every page at document start, before the page's own
// scripts: into the named script world, or into the page's own world when `world` is null.
void add_top_frame_script(WebKitUserContentManager* manager, const std::string& source,
                          const char* world = nullptr);

// The pieces of the bridge that need no webview, shared with the tests.
namespace bridge {

// The script world that holds the channel, and the channel's name in it.
inline constexpr std::string_view kWorldName = "quillmarsh-bridge";
inline constexpr std::string_view kChannelName = "quillmarshIpc";

// The main-world script that defines the page object, and the isolated-world script that carries
// its calls to the channel. Both are injected into the top frame at document start.
const std::string& page_object_script();
const std::string& channel_script();

// One call as the page object wrote it: {"id":n,"cmd":"name","args":<JSON>} or {..."bytes":"<base64>"}.
struct Request {
  std::string command;
  PageCommandArguments arguments;
};
Result<Request> read_request(std::string_view text);

// The answer as the isolated script hands it on: [1,<value JSON>] or [0,"<error text>"]. A value
// whose text is not JSON becomes an error, so the page can always read what it gets.
std::string answer_text(const PageCommandAnswer& answer);

// The calling document's address when it is the page the webview shows now (the fragment aside),
// otherwise an error: the call was made by a document that is no longer the webview's page.
Result<Url> calling_page(std::string_view reported_url, std::string_view current_url);

// The answer to a call the permission check refused, or that came from a page no longer shown.
std::string refusal_text(std::string_view command);
// The answer to a permitted call that the handler did not recognise.
std::string not_found_text(std::string_view command);

}  // namespace bridge
}  // namespace qm::platform
