// The application's whole built-in value: configuration, identity, icon, permissions and embedded
// welcome-page files. Built once at start on a thread of its own and never changed afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.h"
#include "config/command_authority.h"
#include "config/content_policy.h"
#include "config/embedded_files.h"

namespace qm::config {

// Where the main window's pages come from.
struct PageSource {
  enum class Kind {
    kDirectory,  // the embedded files, taken from this folder when the program was built
    kAddress,    // a URL the window loads instead
  };
  Kind kind = Kind::kDirectory;
  std::string location;
};

// Pages reading local files through a scheme of their own.
struct LocalFileProtocol {
  bool enabled = false;
  std::vector<std::string> allowed_paths;
};

// How page-command messages reach the bridge.
enum class BridgeMode {
  kBrownfield,  // straight from the page, with no isolating frame between them
  kIsolation,   // through an isolating frame
};

struct WindowDescription {
  std::string label;
};

struct TrayDescription {
  std::string id;
};

struct BuiltInConfig {
  // Identity.
  std::string product_name;
  std::string version;  // the same text, parsed, is PackageIdentity::version; read that one
  std::string identifier;
  PageSource frontend_dir;

  // Pages and security.
  std::optional<CspDirectiveMap> page_policy;
  std::optional<std::map<std::string, std::string>> response_headers;
  PolicyCompletion policy_completion;
  bool freeze_prototypes = false;
  bool global_page_api = false;
  LocalFileProtocol local_file_protocol;
  BridgeMode bridge_mode = BridgeMode::kBrownfield;
  std::vector<std::string> capability_ids;

  // Windows and services.
  std::vector<WindowDescription> declared_windows;
  std::optional<TrayDescription> tray_settings;
  bool gtk_app_id_from_identifier = false;
  std::map<std::string, nlohmann::json> plugin_settings;  // service name -> settings
};

struct PackageIdentity {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight-alpha RGBA pixels, rows from the top with nothing between them. The pixels are constant
// data of the program; the image only refers to them.
struct RgbaImage {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Context {
  BuiltInConfig config;
  PackageIdentity package_identity;
  std::optional<RgbaImage> default_window_icon;
  std::optional<RgbaImage> tray_icon_image;
  // Which page may call which page command; the platform guards it with its own lock.
  CommandAuthority command_authority;
  EmbeddedFileTable embedded_files;
  std::optional<std::string> service_page_scripts;
};

// Builds every field from the program's constants and moves `files` into the result. Reads no file,
// environment variable or argument. A version constant that fails to parse is fatal.
Context build_context(EmbeddedFileTable files);

// The context-creation thread's forwarding step to build_context.
Context run_build_context(EmbeddedFileTable files);

// The result slot shared by the starting thread and the context-creation thread. The starting thread
// reads it only after joining the other, so it needs no lock.
struct ContextSlot {
  std::optional<Context> context;
};

// The body of the context-creation thread: builds the context, puts it into `slot` (replacing anything
// there) and lets go of its share of the slot.
void context_thread_main(std::shared_ptr<ContextSlot> slot, EmbeddedFileTable files);

// The policy header for one served HTML page of the context's embedded files, and the page with its
// nonce placeholders filled in. Nothing when the configuration has no page policy.
std::optional<CompletedPolicy> complete_page_policy(const Context& context, std::string_view page_path,
                                                    std::string_view page_text);

}  // namespace qm::config
