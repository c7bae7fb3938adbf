/*
 * Builds the program's generated context from a small page and the default settings, and checks
 * what comes out: configuration, package data, command authority, embedded files and icon. Small
 * helpers supply the inputs, build_generated_context() joins them or reports an error, and
 * to_shell_context() then turns the result into the form the shell reads. Bad versions, addresses
 * and permission names must each give their own kind of error. The parsers for permission
 * identifiers, plugin settings and environment settings are tested on their own at the end.
 */
#include "config/generated_context.h"

#include <functional>
#include <set>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "config/capability.h"
#include "config/plugin_settings.h"
#include "config/shell_context.h"

namespace murmurscope::config {
namespace {

constexpr std::string_view kPage = "<!doctype html><title>Murmurscope</title>";

// Embedded files are held Brotli-compressed, so the test page has to be compressed before it is
// handed in.
std::vector<std::uint8_t> compress(std::string_view text) {
  // Allocates the upper bound for the compressed size. The encoder reads size as the room
  // available and overwrites it with the bytes written, so the vector is cut down afterwards.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
                                    &size, out.data()));
  out.resize(size);
  return out;
}

// Compresses on the first call and keeps the result for the rest of the run, so the returned
// reference stays valid in all tests.
const std::vector<std::uint8_t>& stored_page() {
  static const std::vector<std::uint8_t> stored = compress(kPage);
  return stored;
}

shell::EmbeddedFiles files() {
  return shell::EmbeddedFiles({{"/index.html", stored_page()}}, {"'sha256-x'"});
}

// Returns a fresh record each time, which lets a test spoil one field without touching the others.
// Fields not set here keep their defaults, among them the version.
ContextInputs inputs() {
  ContextInputs in;
  in.permissions = capability_permission_texts();
  in.settings = Settings::defaults();
  return in;
}

TEST(GeneratedContextTest, BuildingTwiceGivesEqualContexts) {
  auto first = build_generated_context(files(), inputs());
  auto second = build_generated_context(files(), inputs());
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_TRUE(second.has_value()) << second.error().display();
  EXPECT_EQ(first->data, second->data);
  // Called without inputs, the function falls back on its own, version included.
  EXPECT_EQ(build_generated_context(files())->data.config.version, "2.3.6");
}

TEST(GeneratedContextTest, HoldsTheConfigurationAndTheFilesHandedIn) {
  auto context = build_generated_context(files(), inputs());
  ASSERT_TRUE(context.has_value()) << context.error().display();
  const ContextData& d = context->data;

  EXPECT_EQ(d.config.product_name, "Murmurscope");
  EXPECT_EQ(d.config.identifier, "com.murmurscope.lumivex");
  EXPECT_EQ(d.config.app.windows.size(), 3u);
  EXPECT_FALSE(d.config.app.tray_icon_declared);
  EXPECT_FALSE(d.tray_icon.has_value());
  EXPECT_FALSE(d.app_icon.has_value());
  EXPECT_TRUE(d.plugin_global_scripts.empty());
  EXPECT_EQ(d.config.build.development_url.host, "localhost");
  EXPECT_EQ(d.config.build.development_url.port, 1420);
  EXPECT_EQ(d.config.bundle.icons.front(), "icons/32x32.png");
  EXPECT_EQ(d.config.bundle.icons.size(), 5u);

  ASSERT_EQ(d.config.app.security.capabilities.size(), 1u);
  const Capability& cap = d.config.app.security.capabilities[0];
  EXPECT_EQ(cap.identifier, "lumivex:default");
  EXPECT_TRUE(cap.local);
  EXPECT_TRUE(cap.remote_urls.empty());
  EXPECT_EQ(cap.windows.size(), 7u);
  ASSERT_EQ(cap.permissions.size(), 64u);
  // Index 61 counts from zero, so this is the 62nd of the 64 entries; adding a permission before
  // it shifts the position.
  EXPECT_EQ(cap.permissions[61].identifier.text, "http:default");
  ASSERT_TRUE(cap.permissions[61].scope.has_value());
  EXPECT_EQ(cap.permissions[61].scope->allow.size(), 2u);

  const auto& version = d.package_info.version;
  EXPECT_EQ(std::tuple(version.major, version.minor, version.patch), std::tuple(2u, 3u, 6u));
  EXPECT_TRUE(version.pre.empty());
  EXPECT_TRUE(version.build.empty());
  EXPECT_EQ(d.package_info.authors, "you");

  EXPECT_EQ(d.authority.tables().allowed.size(), 197u);
  EXPECT_TRUE(d.authority.authorize("plugin:window|set_size", "main", true).has_value());

  // Stored as "/index.html" and found without the slash. The bytes come back decompressed, equal
  // to the page.
  auto page = context->assets.get("index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(std::string(page->begin(), page->end()), kPage);
  EXPECT_FALSE(context->assets.get("missing.html").has_value());
  EXPECT_EQ(context->assets.script_hashes("/index.html").size(), 1u);
}

TEST(GeneratedContextTest, DefaultWindowIcon) {
  RgbaImage icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // Rows of 32 pixels with four bytes each, alpha last: pixel (16, 16) is at (16 * 32 + 16) * 4 +
  // 3 = 2115 of 4096. The corners are transparent and the middle is opaque.
  auto alpha = [&](int x, int y) { return icon.rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

TEST(GeneratedContextTest, TheShellContextCarriesEverythingTheShellReadsWithTheIcon) {
  auto generated = build_generated_context(files(), inputs());
  ASSERT_TRUE(generated.has_value()) << generated.error().display();
  // Copied before the next line moves the context away, so there is something left to compare
  // with.
  const ContextData data = generated->data;
  shell::Context context = to_shell_context(std::move(*generated));
  EXPECT_EQ(context.product_name, "Murmurscope");
  EXPECT_EQ(context.version, "2.3.6");
  EXPECT_EQ(context.identifier, "com.murmurscope.lumivex");
  EXPECT_EQ(context.windows, data.config.app.windows);
  EXPECT_EQ(context.plugin_settings, data.config.plugins);
  ASSERT_NE(context.authority, nullptr);
  EXPECT_TRUE(context.authority->authorize("plugin:window|set_size", "main", true).has_value());
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->get("index.html").has_value());
  RgbaImage icon = default_window_icon();
  EXPECT_EQ(context.default_window_icon, (shell::Image{icon.rgba, icon.width, icon.height}));
  // Every page is told the settings and carries the policy with the inline scripts' hashes.
  EXPECT_EQ(nlohmann::ordered_json::parse(context.pages.settings_json), data.page_settings);
  EXPECT_EQ(data.page_settings["apiBase"], Settings::defaults().api_base);
  EXPECT_EQ(context.pages.content_security_policy, data.config.app.security.csp);
  EXPECT_NE(context.pages.content_security_policy.find("script-src 'self' 'sha256-x'"),
            std::string::npos);
}

TEST(GeneratedContextTest, MalformedTextsAreFatalErrors) {
  struct Case {
    std::function<void(ContextInputs&)> spoil;
    ContextError::Kind kind;
  };
  // The faults in turn: a missing patch number, a leading v, a scheme without its colon, a port
  // above 65535, a capital letter in a permission, and an empty part between two colons.
  const Case cases[] = {
      {[](ContextInputs& in) { in.version = "2.3"; }, ContextError::Kind::kInvalidVersion},
      {[](ContextInputs& in) { in.version = "v2.3.6"; }, ContextError::Kind::kInvalidVersion},
      {[](ContextInputs& in) { in.development_url = "http//localhost:1420/"; },
       ContextError::Kind::kInvalidDevelopmentUrl},
      {[](ContextInputs& in) { in.development_url = "http://localhost:99999/"; },
       ContextError::Kind::kInvalidDevelopmentUrl},
      {[](ContextInputs& in) { in.permissions[5] = "core:Path:default"; },
       ContextError::Kind::kPermissionIdentifier},
      {[](ContextInputs& in) { in.permissions.push_back("fs::default"); },
       ContextError::Kind::kPermissionIdentifier},
  };
  for (const auto& c : cases) {
    // Starts over from good inputs, so the changes do not pile up.
    ContextInputs in = inputs();
    c.spoil(in);
    auto context = build_generated_context(files(), in);
    ASSERT_FALSE(context.has_value());
    EXPECT_EQ(context.error().kind, c.kind) << context.error().debug();
    EXPECT_FALSE(context.error().display().empty());
  }
}

TEST(PermissionIdentifierTest, Forms) {
  // The last colon splits prefix from name, so "core:window:allow-set-size" gives "core:window". A
  // second colon is accepted after "core" but not in "a:b:c".
  auto core = PermissionIdentifier::parse("core:window:allow-set-size");
  ASSERT_TRUE(core.has_value());
  EXPECT_EQ(core->prefix, "core:window");
  EXPECT_EQ(core->name, "allow-set-size");
  auto plain = PermissionIdentifier::parse("clipboard-manager:allow-read-text");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->prefix, "clipboard-manager");
  EXPECT_EQ(PermissionIdentifier::parse("core:default")->prefix, "core");
  for (const char* bad : {"", "fs", "fs:", ":default", "fs:-x", "fs:x-", "fs:a b", "a:b:c",
                          "core:a:b:c", "FS:default"})
    EXPECT_FALSE(PermissionIdentifier::parse(bad).has_value()) << bad;
  // The form is right here; 123 characters are too many.
  EXPECT_FALSE(PermissionIdentifier::parse("fs:" + std::string(120, 'a')).has_value());
}

TEST(PluginSettingsTest, DeepLinkAndUpdater) {
  auto plugins = plugin_settings(Settings::defaults());
  ASSERT_EQ(plugins.size(), 2u);
  EXPECT_EQ(plugins["deep-link"]["desktop"]["schemes"],
            nlohmann::json::array({"murmurscope", "lumivex"}));
  const auto& updater = plugins["updater"];
  std::vector<std::string> keys;
  // Comparing the whole key list also catches a key that should not be there.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "dialog", "endpoints", "install", "pubkey"}));
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  std::string endpoint = updater["endpoints"][0];
  EXPECT_EQ(endpoint.size(), 56u);
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_TRUE(endpoint.ends_with("/builds/latest.json"));
  EXPECT_EQ(updater["pubkey"].get<std::string>().size(), 152u);
}

TEST(SettingsTest, EnvironmentOverridesDefaults) {
  auto defaults = Settings::defaults();
  EXPECT_TRUE(defaults.api_base.ends_with("/api/v1/"));
  // The lookup plays the part of the environment. A null pointer leaves the default, as the public
  // key shows, and an empty string gives an empty setting.
  auto s = Settings::from_environment([](const char* name) -> const char* {
    std::string_view n = name;
    if (n == "MURMURSCOPE_API_BASE") return "http://127.0.0.1:8080/api/v1/";
    if (n == "MURMURSCOPE_ERROR_DSN") return "";
    return nullptr;
  });
  EXPECT_EQ(s.api_base, "http://127.0.0.1:8080/api/v1/");
  EXPECT_EQ(s.error_reporting_dsn, "");
  EXPECT_EQ(s.update_public_key, defaults.update_public_key);

  std::set<std::string_view> variables;
  for (const auto& info : setting_list()) {
    EXPECT_EQ(info.variable, "MURMURSCOPE_" + std::string(info.name));
    variables.insert(info.variable);
  }
  // The set drops duplicates, so equal sizes mean that no two settings share a variable.
  EXPECT_EQ(variables.size(), setting_list().size());
  EXPECT_EQ(setting_list().size(), 19u);
}

}  // namespace
}  // namespace murmurscope::config
