// The updater's native API, which the update manager drives:
//   auto builder = updater_builder(app);                // endpoints and key from the settings
//   builder->version_comparator(...); builder->endpoints({...}); builder->header("A", "b");
//   auto updater = std::move(*builder).build();
//   auto found = co_await updater->check();             // an Update, or none (204, not newer)
//   auto bytes = co_await found->download();            // fetched and signature-checked
//   found->install(*bytes);                             // through the platform's installer
// Endpoints are https addresses (http only when the settings allow insecure transport) in
// which "{{target}}", "{{arch}}" and "{{current_version}}" are filled at each check. Builders,
// updaters and updates are values, safe to copy and to use from any thread; check() and
// download() are runtime tasks.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/semver.h"
#include "net/http_client/http_client.h"
#include "runtime/runtime.h"
#include "shell/core/app/app_handle.h"
#include "shell/plugins/updater/release.h"
#include "shell/plugins/updater/update_installer.h"

namespace murmurscope::shell::plugins::updater {

struct UpdaterError {
  enum class Kind {
    kNotRegistered,  // the updater plugin is not part of the application
    kNoEndpoints,
    kInvalidEndpoint,   // detail: the address and why
    kInsecureEndpoint,  // detail: the address
    kInvalidHeader,     // detail: the header name
    kInvalidPublicKey,  // detail: why
    kInvalidVersion,    // the running version; detail: why
    kNetwork,           // detail: the client's text
    kStatus,            // detail: address and status text
    kInvalidRelease,    // detail: what is wrong with the description
    kSignature,         // detail: why the package was refused
    kInstallUnavailable,
    kInstall,  // detail: the installer's text
  };
  Kind kind = Kind::kNetwork;
  std::string detail;

  std::string display() const;
  std::string debug() const;
};

// A header list with names compared without ASCII case.
class HeaderMap {
 public:
  void set(std::string name, std::string value);  // replaces a header of that name
  bool remove(std::string_view name);             // false when there was none
  std::optional<std::string_view> get(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }
  const std::vector<net::HttpHeader>& all() const { return headers_; }

 private:
  std::vector<net::HttpHeader> headers_;
};

// True when `release` should be offered to a program running `current`.
using VersionComparator =
    std::function<bool(const base::SemVer& current, const RemoteRelease& release)>;

// Every request is bounded, so a stalled server cannot hold an update check forever.
struct UpdaterTimeouts {
  std::chrono::milliseconds connect{15000};
  std::chrono::milliseconds check{30000};
  std::chrono::milliseconds download{30 * 60 * 1000};
};

namespace detail {
struct UpdaterShared;
}

class Update {
 public:
  std::string version;          // the release's version text
  std::string current_version;  // the running version
  std::optional<std::string> date;
  std::optional<std::string> body;  // the release notes
  std::string target;
  std::string download_url;
  std::string signature;
  nlohmann::json raw_json;  // the release description as served
  HeaderMap headers;        // sent with the download (the check's headers)

  // Fetches the package (adding "Accept: application/octet-stream" unless an Accept header is
  // set), requires a success status and verifies its signature against the trusted key.
  runtime::Task<std::expected<std::vector<std::uint8_t>, UpdaterError>> download() const;
  // The slow checks of an installation, which need no main thread: the signature again and the
  // platform installer's prepare() (on Linux, the new program started once in its check mode).
  // Blocking; call it off the main thread, then install() with the same package.
  std::expected<void, UpdaterError> prepare(std::span<const std::uint8_t> package) const;
  // Checks `package` against the signature again, hands it to the platform's installer and, when
  // that succeeded, runs the builder's after-install step (the application's restart).
  std::expected<void, UpdaterError> install(std::span<const std::uint8_t> package) const;

 private:
  friend class Updater;
  static runtime::Task<std::expected<std::vector<std::uint8_t>, UpdaterError>> run_download(
      Update update);
  std::shared_ptr<const detail::UpdaterShared> shared_;
};

class Updater {
 public:
  // Asks each endpoint in turn until one answers: 204 means no update; a release that the
  // comparator accepts is the update. The error of the last endpoint when none answered.
  runtime::Task<std::expected<std::optional<Update>, UpdaterError>> check() const;

 private:
  friend class UpdaterBuilder;
  // Takes its own copy, so the task does not depend on the Updater it was started from.
  static runtime::Task<std::expected<std::optional<Update>, UpdaterError>> run_check(
      Updater updater);
  std::shared_ptr<const detail::UpdaterShared> shared_;
  std::vector<std::string> endpoints_;
  HeaderMap headers_;
  VersionComparator comparator_;
  std::string target_;
  std::string arch_;
  std::string current_version_;
  base::SemVer current_;
  UpdaterTimeouts timeouts_;
};

// What the updater plugin hands each builder.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public-key text
  bool insecure_transport = false;
  std::optional<std::string> settings_error;  // the settings could not be read
};

class UpdaterBuilder {
 public:
  UpdaterBuilder(UpdaterConfig config, std::string current_version, std::string target,
                 std::string arch, std::shared_ptr<net::HttpClient> http,
                 std::shared_ptr<UpdateInstaller> installer);

  // Default: the release's version orders above the running one.
  UpdaterBuilder& version_comparator(VersionComparator comparator);
  // Replaces the endpoints; each must be an acceptable address.
  std::expected<void, UpdaterError> endpoints(std::vector<std::string> urls);
  std::expected<void, UpdaterError> header(std::string name, std::string value);
  UpdaterBuilder& target(std::string target);
  UpdaterBuilder& timeouts(UpdaterTimeouts timeouts);
  // Runs after a successful install (the plugin restarts the application with it).
  UpdaterBuilder& after_install(std::function<void()> step);

  std::expected<Updater, UpdaterError> build() const;

 private:
  std::expected<void, UpdaterError> check_endpoint(std::string_view url) const;

  UpdaterConfig config_;
  std::string current_version_;
  std::string target_;
  std::string arch_;
  std::shared_ptr<net::HttpClient> http_;
  std::shared_ptr<UpdateInstaller> installer_;
  HeaderMap headers_;
  VersionComparator comparator_;
  UpdaterTimeouts timeouts_;
  std::function<void()> after_install_;
};

// The architecture this program was built for ("x86_64", "aarch64").
std::string_view build_arch();

// Fills "{{target}}", "{{arch}}" and "{{current_version}}".
std::string fill_placeholders(std::string_view url, std::string_view target, std::string_view arch,
                              std::string_view current_version);

// A builder from the application's updater plugin (its settings, installer and HTTP client).
std::expected<UpdaterBuilder, UpdaterError> updater_builder(const AppHandle& app);

// The application started well (its windows are up): tells the platform's installer, for which
// an installed update that waits for its first good start is then final. Any thread.
void confirm_started(const AppHandle& app);

}  // namespace murmurscope::shell::plugins::updater
