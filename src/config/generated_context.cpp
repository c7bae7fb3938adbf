/*
 * Assembles the application context from one ContextInputs value in a single pass and stops at the
 * first text that fails to parse. The permission identifiers are checked first, then the
 * development address, then the version, so with several bad inputs only the earliest is reported.
 * build_context_data makes everything that does not depend on the interface files;
 * build_generated_context adds the security policy, which needs their script hashes, and joins the
 * two.
 */
#include "config/generated_context.h"

#include <fmt/format.h>

#include "config/command_grants.h"
#include "config/declared_windows.h"
#include "config/page_policy.h"
#include "config/permission_definitions.h"
#include "config/plugin_settings.h"

namespace murmurscope::config {
namespace {

const char* kind_name(ContextError::Kind kind) {
  switch (kind) {
    case ContextError::Kind::kPermissionIdentifier:
      return "PermissionIdentifier";
    case ContextError::Kind::kInvalidDevelopmentUrl:
      return "DevelopmentUrl";
    case ContextError::Kind::kInvalidVersion:
      break;
  }
  return "Version";
}

}  // namespace

// A permission error already carries its full message from build_capability, so it is passed on
// without a prefix. The other two hold only the detail and get their introduction here.
std::string ContextError::display() const {
  switch (kind) {
    case Kind::kPermissionIdentifier:
      return detail;
    case Kind::kInvalidDevelopmentUrl:
      return fmt::format("invalid development address: {}", detail);
    case Kind::kInvalidVersion:
      break;
  }
  return fmt::format("invalid package version: {}", detail);
}

std::string ContextError::debug() const {
  // The {:?} form quotes and escapes the detail, so the quotes that a version error puts around
  // its text appear as \" here.
  return fmt::format("ContextError::{}({:?})", kind_name(kind), detail);
}

// Only the permissions and settings are filled in; the version and development address keep the
// member defaults taken from identity.h.
ContextInputs ContextInputs::compiled_in() {
  ContextInputs inputs;
  inputs.permissions = capability_permission_texts();
  inputs.settings = config::settings();
  return inputs;
}

std::expected<ContextData, ContextError> build_context_data(const ContextInputs& inputs) {
  ContextData data;
  AppConfig& config = data.config;

  // 1. Identity.
  config.product_name = std::string(kProductName);
  // The raw text is stored before it is checked in step 5. That is harmless to callers, because a
  // failed parse returns the error and drops the half-filled data.
  config.version = inputs.version;
  config.identifier = std::string(kIdentifier);

  // 2. Declared windows.
  config.app.windows = declared_windows();

  // 3. The capability, every identifier parsed.
  auto capability = build_capability(inputs.permissions, inputs.settings);
  if (!capability)
    return std::unexpected(
        ContextError{ContextError::Kind::kPermissionIdentifier, capability.error()});
  config.app.security.capabilities.push_back(std::move(*capability));

  // 4. Build, bundle and plugin sections; the development address must parse.
  auto dev_url = shell::parse_url(inputs.development_url);
  if (!dev_url)
    return std::unexpected(
        ContextError{ContextError::Kind::kInvalidDevelopmentUrl, dev_url.error()});
  // Both forms are kept: the text exactly as given and the parsed address, which is moved out of
  // the result.
  config.build.development_url_text = inputs.development_url;
  config.build.development_url = std::move(*dev_url);
  config.build.frontend_dist = std::string(kFrontendDist);
  config.bundle.icons.assign(kBundleIcons.begin(), kBundleIcons.end());
  config.plugins = plugin_settings(inputs.settings);

  // 5. Package information; the version must be a semantic version.
  auto version = base::SemVer::parse(inputs.version);
  if (!version)
    return std::unexpected(
        ContextError{ContextError::Kind::kInvalidVersion,
                     fmt::format("\"{}\": {}", inputs.version, version.error())});
  data.package_info =
      PackageInfo{std::string(kProductName), std::move(*version), std::string(kPackageAuthors),
                  std::string(kPackageDescription), std::string(kProductName)};

  // 6.–8. Permission definitions, resolved tables, runtime authority.
  data.authority =
      shell::RuntimeAuthority(plugin_permission_definitions(), resolved_tables(inputs.settings));

  // 9. Icons and the rest.
  data.default_window_icon = default_window_icon();
  data.pattern = BridgePattern::kPlain;
  data.page_settings = page_settings(inputs.settings);
  return data;
}

std::expected<GeneratedContext, ContextError> build_generated_context(shell::EmbeddedFiles assets,
                                                                      const ContextInputs& inputs) {
  auto data = build_context_data(inputs);
  if (!data) return std::unexpected(data.error());
  // The policy lists the hashes of the pages' inline scripts, which come with the files.
  data->config.app.security.csp =
      content_security_policy(inputs.settings, assets.global_script_hashes());
  return GeneratedContext{std::move(*data), std::move(assets)};
}

std::expected<GeneratedContext, ContextError> build_generated_context(shell::EmbeddedFiles assets) {
  return build_generated_context(std::move(assets), ContextInputs::compiled_in());
}

}  // namespace murmurscope::config
