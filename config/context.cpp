/*
 * Assembles the program's one Context only from compiled-in constants and the embedded file table
 * passed in. build_context builds the configuration first and resolves the command authority from
 * its capability ids, then moves everything into the result. context_thread_main runs this on its
 * own thread and leaves the result in a shared slot. The page-policy overload joins the configured
 * policy, its completion setting and the hashes of one embedded page.
 */
#include "config/context.h"

#include <utility>

#include "base/fatal.h"
#include "config/build_settings.h"
#include "config/default_window_icon.h"
#include "config/web_app.h"

namespace qm::config {
namespace {

constexpr std::string_view kProductName = "Quillmarsh";
constexpr std::string_view kVersionText = "1.0.2";

// Every directive is in text form, so completion appends to a space-separated string. connect-src
// also carries the URL that QUIL_APP_URL expands to.
CspDirectiveMap page_policy() {
  return {
      {"connect-src", "'self' " + std::string(QUIL_APP_URL) + " http://localhost:3000 http://127.0.0.1:3000"},
      {"default-src", std::string("'self'")},
      {"img-src", std::string("'self' data:")},
      {"script-src", std::string("'self'")},
      {"style-src", std::string("'self' 'unsafe-inline'")},
  };
}

std::map<std::string, nlohmann::json> plugin_settings() {
  // nlohmann::json objects keep their keys sorted, as the services expect.
  nlohmann::json deep_link = {{"desktop", {{"schemes", {"quillmarsh"}}}}};
  nlohmann::json updater = {
      {"endpoints", nlohmann::json::array({std::string(UPDATE_ENDPOINT)})},
      {"pubkey", std::string(UPDATE_PUBKEY)},
      {"windows", {{"installMode", "passive"}}},
  };
  return {{"deep-link", std::move(deep_link)}, {"updater", std::move(updater)}};
}

BuiltInConfig built_in_config() {
  BuiltInConfig c;
  c.product_name = kProductName;
  c.version = kVersionText;
  c.identifier = "com.quillmarsh.desktop";
  c.frontend_dir = PageSource{.kind = PageSource::Kind::kDirectory, .location = "../src"};
  c.page_policy = page_policy();
  c.response_headers = std::nullopt;
  // With disabled set to false, completion runs for every directive, so nonces and hashes can
  // reach both script-src and style-src.
  c.policy_completion = PolicyCompletion{PolicyCompletion::AllDirectives{.disabled = false}};
  c.freeze_prototypes = false;
  c.global_page_api = false;
  c.local_file_protocol = LocalFileProtocol{.enabled = false, .allowed_paths = {}};
  c.bridge_mode = BridgeMode::kBrownfield;
  // Order matters: CommandAuthority::built_in resolves the capabilities in this order and keeps
  // their grants in it.
  c.capability_ids = {"loader", "quillmarsh-web-app"};
  c.declared_windows = {};
  c.tray_settings = std::nullopt;
  c.gtk_app_id_from_identifier = false;
  c.plugin_settings = plugin_settings();
  return c;
}

PackageIdentity package_identity() {
  // Parsing the same text that is stored in config.version keeps both copies in step; a parse
  // failure stops the program.
  Result<Version> version = Version::parse(kVersionText);
  if (!version.ok()) {
    fatal("the built-in version is a valid semantic version: " + version.error().message);
  }
  return PackageIdentity{
      .name = std::string(kProductName),
      .version = std::move(version).value(),
      .authors = "Quillmarsh",
      .description = "Quillmarsh for Windows, macOS and Linux",
      .package_name = "quillmarsh-desktop",
  };
}

}  // namespace

Context build_context(EmbeddedFileTable files) {
  // The authority is built into a local from config.capability_ids before config is moved into the
  // result, so it never reads a moved-from value.
  BuiltInConfig config = built_in_config();
  // The capabilities are resolved in the order the configuration lists their ids.
  CommandAuthority command_authority = CommandAuthority::built_in(config.capability_ids);
  return Context{
      .config = std::move(config),
      .package_identity = package_identity(),
      .default_window_icon =
          RgbaImage{
              .rgba = kDefaultWindowIconRgba,
              .width = kDefaultWindowIconSize,
              .height = kDefaultWindowIconSize,
          },
      .tray_icon_image = std::nullopt,
      .command_authority = std::move(command_authority),
      .embedded_files = std::move(files),
      .service_page_scripts = std::nullopt,
  };
}

Context run_build_context(EmbeddedFileTable files) { return build_context(std::move(files)); }

void context_thread_main(std::shared_ptr<ContextSlot> slot, EmbeddedFileTable files) {
  // The thread needs no start-up of its own beyond what the runtime does.
  slot->context.emplace(run_build_context(std::move(files)));
  // Dropping this thread's reference leaves the starting thread's pointer as the slot's only
  // owner.
  slot.reset();
}

std::optional<CompletedPolicy> complete_page_policy(const Context& context, std::string_view page_path,
                                                    std::string_view page_text) {
  // Without a configured policy there is no header to build, so the caller gets nothing and no
  // placeholders are replaced.
  if (!context.config.page_policy) {
    return std::nullopt;
  }
  return complete_page_policy(*context.config.page_policy, context.config.policy_completion, page_text,
                              context.embedded_files.page_script_hashes(page_path));
}

}  // namespace qm::config
