/*
 * Looks for a newer release in up to two passes. With both a manifest address and a session token,
 * signed_in_check asks that address with the token as a bearer header. If that check fails, or if
 * the address or the token is missing, a second check is built without either of them. Both passes
 * start from release_builder, so one version rule judges both. Errors of the second pass go to the
 * log and the caller gets an empty result.
 */
#include "update_manager/background_service.h"

#include "log_pipeline/log.h"
#include "update_manager/release_rules.h"

namespace murmurscope::update_manager {
namespace {

namespace updater = shell::plugins::updater;

using CheckResult = std::expected<std::optional<updater::Update>, updater::UpdaterError>;

std::expected<updater::UpdaterBuilder, updater::UpdaterError> release_builder(
    const shell::AppHandle& app) {
  auto builder = updater::updater_builder(app);
  if (builder) {
    // The comparison is handed to the updater here, so that a release differing from the running
    // version in build metadata alone is still judged by the program's own rule.
    builder->version_comparator(
        [](const base::SemVer& running, const updater::RemoteRelease& release) {
          return is_newer_release(running, release.version);
        });
  }
  return builder;
}

runtime::Task<CheckResult> signed_in_check(const shell::AppHandle& app, const std::string& url,
                                           const std::string& token) {
  auto builder = release_builder(app);
  if (!builder) co_return std::unexpected(builder.error());
  if (auto set = builder->endpoints({url}); !set) co_return std::unexpected(set.error());
  if (auto set = builder->header("Authorization", "Bearer " + token); !set)
    co_return std::unexpected(set.error());
  auto updater = builder->build();
  if (!updater) co_return std::unexpected(updater.error());
  co_return co_await updater->check();
}

}  // namespace

runtime::Task<std::optional<updater::Update>> find_update(
    shell::AppHandle app, std::optional<std::string> manifest_url,
    std::optional<std::string> session_token) {
  if (!app.valid()) co_return std::nullopt;  // the application is ending
  if (manifest_url && session_token) {
    auto found = co_await signed_in_check(app, *manifest_url, *session_token);
    // An answer of "no update" is also a success and returns from here; the fallback check runs
    // after an error, not after an empty answer.
    if (found) {
      if (*found) (*found)->headers.remove("Authorization");
      co_return std::move(*found);
    }
    log::warn(kBackgroundTarget, "Signed-in update check failed, falling back to the CDN: {}",
              found.error().display());
  }
  auto builder = release_builder(app);
  if (!builder) {
    log::error(kBackgroundTarget, "Failed to build updater: {}", builder.error().display());
    co_return std::nullopt;
  }
  auto updater = builder->build();
  if (!updater) {
    log::error(kBackgroundTarget, "Failed to build updater: {}", updater.error().display());
    co_return std::nullopt;
  }
  auto found = co_await updater->check();
  if (!found) {
    log::error(kBackgroundTarget, "Update check failed: {}", found.error().display());
    co_return std::nullopt;
  }
  co_return std::move(*found);
}

}  // namespace murmurscope::update_manager
