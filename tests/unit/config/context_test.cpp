/*
 * Checks that build_context, given the built-in embedded file table, yields the expected package
 * identity, config, service settings, default window icon and welcome-page security policy. It
 * also checks that context_thread_main hands a finished context over through a shared ContextSlot.
 * Each test builds its own Context from EmbeddedFileTable::built_in(), so no test depends on the
 * order the tests run in. The policy test ties the two halves together: the script hash it expects
 * is read from the same embedded file table that the context carries.
 */
#include "config/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "base/digest.h"
#include "base/json.h"
#include "config/build_settings.h"
#include "config/web_app.h"

namespace qm::config {
namespace {

TEST(BuiltInContext, IdentityAndVersion) {
  const Context context = build_context(EmbeddedFileTable::built_in());
  EXPECT_EQ(context.package_identity.name, "Quillmarsh");
  EXPECT_EQ(context.package_identity.version.to_string(), "1.0.2");
  EXPECT_EQ(context.package_identity.version.major, 1u);
  EXPECT_EQ(context.package_identity.version.minor, 0u);
  EXPECT_EQ(context.package_identity.version.patch, 2u);
  EXPECT_EQ(context.package_identity.authors, "Quillmarsh");
  EXPECT_EQ(context.package_identity.description, "Quillmarsh for Windows, macOS and Linux");
  EXPECT_EQ(context.package_identity.package_name, "quillmarsh-desktop");
  EXPECT_EQ(context.config.product_name, "Quillmarsh");
  EXPECT_EQ(context.config.version, "1.0.2");
  EXPECT_EQ(context.config.identifier, "com.quillmarsh.desktop");
  EXPECT_EQ(context.config.frontend_dir.kind, PageSource::Kind::kDirectory);
  EXPECT_EQ(context.config.frontend_dir.location, "../src");
  // Vector equality is ordered, so this pins both the capability ids and their order.
  EXPECT_EQ(context.config.capability_ids, (std::vector<std::string>{"loader", "quillmarsh-web-app"}));
  EXPECT_EQ(context.config.bridge_mode, BridgeMode::kBrownfield);
  // The built-in config leaves all of these optional sections empty, so code that reads them has
  // to cope with nullopt and empty values.
  EXPECT_TRUE(context.config.declared_windows.empty());
  EXPECT_FALSE(context.config.tray_settings.has_value());
  EXPECT_FALSE(context.config.response_headers.has_value());
  EXPECT_FALSE(context.config.local_file_protocol.enabled);
  EXPECT_FALSE(context.tray_icon_image.has_value());
  EXPECT_FALSE(context.service_page_scripts.has_value());
}

TEST(BuiltInContext, ServiceSettings) {
  const Context context = build_context(EmbeddedFileTable::built_in());
  const auto& settings = context.config.plugin_settings;
  ASSERT_EQ(settings.size(), 2u);
  // The expected text is compact and has no spaces, so the comparison also fixes the key order and
  // formatting that json::dump produces.
  EXPECT_EQ(json::dump(settings.at("deep-link")), R"({"desktop":{"schemes":["quillmarsh"]}})");
  // The endpoint and key are spliced in from the build settings, so this check follows those
  // values rather than repeating them.
  EXPECT_EQ(json::dump(settings.at("updater")), R"({"endpoints":[")" + std::string(UPDATE_ENDPOINT) +
                                                    R"("],"pubkey":")" + std::string(UPDATE_PUBKEY) +
                                                    R"(","windows":{"installMode":"passive"}})");
  EXPECT_FALSE(settings.contains("notification"));
}

TEST(BuildSettings, ProductionValues) {
  EXPECT_EQ(QUIL_APP_URL, "https://app.quillmarsh.com");
  EXPECT_TRUE(UPDATE_ENDPOINT.starts_with("https://"));
  EXPECT_TRUE(UPDATE_ENDPOINT.ends_with("/desktop/latest.json"));
  // The Base64 of a two-line minisign public-key file.
  ASSERT_EQ(UPDATE_PUBKEY.size(), 152u);
  Result<std::vector<std::uint8_t>> key = base64_decode(UPDATE_PUBKEY);
  ASSERT_TRUE(key.ok());
  const std::string text(key->begin(), key->end());
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key ")) << text;
  // Exactly two line breaks means a comment line and a key line, each ending in a newline.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(text.substr(text.find('\n') + 1).starts_with("RWS"));
  // Indexed checks pin the order of the first three provider domains, not just their presence.
  EXPECT_EQ(provider_domains[0], "stripe.com");
  EXPECT_EQ(provider_domains[1], "stripe.network");
  EXPECT_EQ(provider_domains[2], "challenges.cloudflare.com");
}

TEST(BuiltInContext, DefaultWindowIconIsTheMarkAt32Pixels) {
  const Context context = build_context(EmbeddedFileTable::built_in());
  ASSERT_TRUE(context.default_window_icon.has_value());
  const RgbaImage& icon = *context.default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 × 32 pixels × 4 bytes (RGBA) = 4096 bytes.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  std::size_t opaque = 0;
  std::size_t partial = 0;
  // Starting at 3 and stepping by 4 visits only the alpha byte of each pixel, which is 1024
  // samples.
  for (std::size_t i = 3; i < icon.rgba.size(); i += 4) {
    opaque += icon.rgba[i] == 255;
    partial += icon.rgba[i] > 0 && icon.rgba[i] < 255;
  }
  EXPECT_GT(opaque, 0u);
  EXPECT_GT(partial, 0u);  // soft edges
  // Corners of the transparent ground.
  for (std::size_t corner :
       {std::size_t{0}, std::size_t{31}, std::size_t{31 * 32}, std::size_t{32 * 32 - 1}}) {
    EXPECT_EQ(icon.rgba[corner * 4 + 3], 0) << corner;
  }
}

TEST(BuiltInContext, WelcomePagePolicyHasTheLoaderHashAndNoNonce) {
  const Context context = build_context(EmbeddedFileTable::built_in());
  std::optional<std::vector<std::uint8_t>> page = context.embedded_files.get_embedded_file("/index.html");
  ASSERT_TRUE(page.has_value());
  const std::string text(page->begin(), page->end());
  std::optional<CompletedPolicy> done = complete_page_policy(context, "/index.html", text);
  ASSERT_TRUE(done.has_value());
  // The page text comes back unchanged because no nonce is inserted into it.
  EXPECT_EQ(done->page_text, text);

  const std::string loader_hash = context.embedded_files.page_script_hashes("/index.html").at(0).source;
  std::set<std::string> directives;
  std::string_view header = done->header_value;
  // Splits the header on "; ". For "a; b", end is 1 and "a" is stored, then three characters are
  // dropped; for "b", find gives npos, min turns that into 1, and "b" is stored. Collecting into a
  // set makes directive order irrelevant.
  while (!header.empty()) {
    const std::size_t end = std::min(header.find("; "), header.size());
    directives.emplace(header.substr(0, end));
    // The min stops the last directive, which has no "; " after it, from removing past the end of
    // the view.
    header.remove_prefix(std::min(end + 2, header.size()));
  }
  const std::set<std::string> want = {
      "connect-src 'self' " + std::string(QUIL_APP_URL) + " http://localhost:3000 http://127.0.0.1:3000",
      "default-src 'self'",
      "img-src 'self' data:",
      "script-src 'self' " + loader_hash,
      "style-src 'self' 'unsafe-inline'",
  };
  // Set equality also rules out any extra directive.
  EXPECT_EQ(directives, want);
  EXPECT_EQ(done->header_value.find("nonce"), std::string::npos);
}

TEST(ContextThread, HandsTheContextOverThroughTheSlot) {
  auto slot = std::make_shared<ContextSlot>();
  std::thread builder(context_thread_main, slot, EmbeddedFileTable::built_in());
  builder.join();
  // A use count of 1 after join means the copy of the shared pointer passed to the thread has been
  // released.
  EXPECT_EQ(slot.use_count(), 1);  // the thread let go of its share
  ASSERT_TRUE(slot->context.has_value());
  EXPECT_EQ(slot->context->package_identity.version.to_string(), "1.0.2");
  EXPECT_TRUE(slot->context->embedded_files.get_embedded_file("/index.html").has_value());
}

}  // namespace
}  // namespace qm::config
