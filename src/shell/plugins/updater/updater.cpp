/*
 * Finds, downloads and hands over program updates. UpdaterBuilder collects the settings and checks
 * them in build, which yields an Updater; its check asks the endpoints in order and may yield an
 * Update, which downloads its package, verifies it and passes it to the installer. The Updater and
 * its Updates share one UpdaterShared, so an Update keeps working after its Updater is gone.
 * Failures travel as UpdaterError values, a kind with a detail text. The two free functions at the
 * end reach the registered plugin from the application.
 */
#include "shell/plugins/updater/updater.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"
#include "log_pipeline/log.h"
#include "net/url/request_url.h"
#include "shell/core/app/context.h"
#include "shell/plugins/updater/minisign.h"
#include "shell/plugins/updater/updater_plugin.h"

namespace murmurscope::shell::plugins::updater {

namespace detail {
// Filled once in build and then held by shared pointer. `installer` may be null, which still
// allows checking and downloading; `after_install` may be empty.
struct UpdaterShared {
  std::shared_ptr<net::HttpClient> http;
  std::shared_ptr<UpdateInstaller> installer;
  MinisignPublicKey key;
  bool insecure_transport = false;
  UpdaterTimeouts timeouts;
  std::function<void()> after_install;
};
}  // namespace detail

namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::plugins::updater";

bool same_name(std::string_view a, std::string_view b) {
  // The sizes must be compared first, because std::equal reads as many characters from `b` as `a`
  // has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_token(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // isalnum is undefined for negative values, which a plain char above 127 can be, hence the
    // cast.
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// A line break would end the header early and let the rest of the value pass as further headers.
// An empty value is accepted.
bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Endpoints and package addresses are read as the HTTP client reads them (net/url), so a
// spelling it would refuse or read otherwise is refused here first.
std::expected<void, UpdaterError> check_address(std::string_view url, bool insecure) {
  auto allowed = [insecure](std::string_view scheme) {
    return scheme == "https" || (insecure && scheme == "http");
  };
  auto parsed = net::parse_request_url(url);
  if (parsed && allowed(parsed->scheme)) return {};
  // Another scheme is refused as such, however the rest of the address reads.
  std::string scheme = base::to_lower_ascii(url.substr(0, url.find(':')));
  if (parsed || (url.find(':') != std::string_view::npos && !allowed(scheme)))
    return std::unexpected(UpdaterError{UpdaterError::Kind::kInsecureEndpoint, std::string(url)});
  return std::unexpected(UpdaterError{UpdaterError::Kind::kInvalidEndpoint, parsed.error()});
}

}  // namespace

// ---- errors -------------------------------------------------------------------------------

std::string UpdaterError::display() const {
  switch (kind) {
    case Kind::kNotRegistered:
      return "the updater plugin is not registered";
    case Kind::kNoEndpoints:
      return "the updater has no endpoints";
    case Kind::kInvalidEndpoint:
      return fmt::format("invalid updater endpoint: {}", detail);
    case Kind::kInsecureEndpoint:
      return fmt::format("the updater accepts only https endpoints: {}", detail);
    case Kind::kInvalidHeader:
      return fmt::format("invalid request header {}", detail);
    case Kind::kInvalidPublicKey:
      return fmt::format("invalid updater public key: {}", detail);
    case Kind::kInvalidVersion:
      return fmt::format("invalid running version: {}", detail);
    case Kind::kNetwork:
      return fmt::format("network error: {}", detail);
    case Kind::kStatus:
      // The detail is already a full sentence, written where the status was received.
      return detail;
    case Kind::kInvalidRelease:
      return fmt::format("invalid release description: {}", detail);
    case Kind::kSignature:
      return fmt::format("signature verification failed: {}", detail);
    case Kind::kInstallUnavailable:
      return "installing updates is not available on this platform";
    case Kind::kInstall:
      return fmt::format("the installation failed: {}", detail);
  }
  // Reached only if `kind` holds a value outside the enumeration.
  return detail;
}

std::string UpdaterError::debug() const {
  std::string_view name = "Network";
  switch (kind) {
    case Kind::kNotRegistered:
      name = "NotRegistered";
      break;
    case Kind::kNoEndpoints:
      name = "NoEndpoints";
      break;
    case Kind::kInvalidEndpoint:
      name = "InvalidEndpoint";
      break;
    case Kind::kInsecureEndpoint:
      name = "InsecureEndpoint";
      break;
    case Kind::kInvalidHeader:
      name = "InvalidHeader";
      break;
    case Kind::kInvalidPublicKey:
      name = "InvalidPublicKey";
      break;
    case Kind::kInvalidVersion:
      name = "InvalidVersion";
      break;
    case Kind::kNetwork:
      name = "Network";
      break;
    case Kind::kStatus:
      name = "Status";
      break;
    case Kind::kInvalidRelease:
      name = "InvalidRelease";
      break;
    case Kind::kSignature:
      name = "Signature";
      break;
    case Kind::kInstallUnavailable:
      name = "InstallUnavailable";
      break;
    case Kind::kInstall:
      name = "Install";
      break;
  }
  return base::debug_variant(name, detail);
}

// ---- headers ------------------------------------------------------------------------------

void HeaderMap::set(std::string name, std::string value) {
  // Must come before the move below, which empties `name`. Setting "accept" after "Accept"
  // therefore leaves one header, in the new spelling and at the end of the list.
  remove(name);
  headers_.push_back({std::move(name), std::move(value)});
}

bool HeaderMap::remove(std::string_view name) {
  return std::erase_if(headers_,
                       [&](const net::HttpHeader& h) { return same_name(h.name, name); }) > 0;
}

std::optional<std::string_view> HeaderMap::get(std::string_view name) const {
  // The returned view points into the stored header, so it lasts only until that header is changed
  // or removed.
  for (const auto& header : headers_) {
    if (same_name(header.name, name)) return header.value;
  }
  return std::nullopt;
}

// ---- helpers ------------------------------------------------------------------------------

std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "armv7";
#else
  // An unlisted processor still gets a name here, while native_executable.cpp stops the build for
  // it.
  return "unknown";
#endif
}

std::string fill_placeholders(std::string_view url, std::string_view target, std::string_view arch,
                              std::string_view current_version) {
  std::string out;
  while (!url.empty()) {
    auto open = url.find("{{");
    if (open == std::string_view::npos) break;
    out.append(url.substr(0, open));
    url.remove_prefix(open);
    std::string_view value;
    std::size_t length = 0;
    for (auto [name, replacement] :
         {std::pair{std::string_view("{{target}}"), target},
          std::pair{std::string_view("{{arch}}"), arch},
          std::pair{std::string_view("{{current_version}}"), current_version}}) {
      if (url.starts_with(name)) {
        value = replacement;
        length = name.size();
        break;
      }
    }
    // The length tells whether a name matched, because the value of a known placeholder may be
    // empty. For an unknown one just the two braces are copied, which moves the scan forward and
    // keeps the loop from finding them again.
    if (length == 0) {
      out.append("{{");
      url.remove_prefix(2);
    } else {
      out.append(value);
      url.remove_prefix(length);
    }
  }
  // What follows the last braces, or the whole address when it has none.
  out.append(url);
  return out;
}

// ---- builder ------------------------------------------------------------------------------

UpdaterBuilder::UpdaterBuilder(UpdaterConfig config, std::string current_version,
                               std::string target, std::string arch,
                               std::shared_ptr<net::HttpClient> http,
                               std::shared_ptr<UpdateInstaller> installer)
    : config_(std::move(config)),
      current_version_(std::move(current_version)),
      target_(std::move(target)),
      arch_(std::move(arch)),
      http_(std::move(http)),
      installer_(std::move(installer)) {}

// An empty comparator is allowed and brings back the default that build supplies.
UpdaterBuilder& UpdaterBuilder::version_comparator(VersionComparator comparator) {
  comparator_ = std::move(comparator);
  return *this;
}

std::expected<void, UpdaterError> UpdaterBuilder::check_endpoint(std::string_view url) const {
  // Checks the address as it reads with the present target. A later call of target() can change
  // the result, so build checks the endpoints again.
  return check_address(fill_placeholders(url, target_, arch_, current_version_),
                       config_.insecure_transport);
}

std::expected<void, UpdaterError> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  // All addresses are checked before any is stored, so one bad address leaves the earlier list in
  // place. An empty list passes here and is refused by build.
  for (const auto& url : urls) {
    if (auto checked = check_endpoint(url); !checked) return checked;
  }
  config_.endpoints = std::move(urls);
  return {};
}

std::expected<void, UpdaterError> UpdaterBuilder::header(std::string name, std::string value) {
  if (!is_token(name) || !is_header_value(value)) {
    // Only the name goes into the error; the value, which may be a credential, stays out of it.
    return std::unexpected(
        UpdaterError{UpdaterError::Kind::kInvalidHeader, base::debug_quote(name)});
  }
  headers_.set(std::move(name), std::move(value));
  return {};
}

UpdaterBuilder& UpdaterBuilder::target(std::string target) {
  // The target fills the placeholder, selects the platform entry of the release and is passed on
  // to the installer.
  target_ = std::move(target);
  return *this;
}

UpdaterBuilder& UpdaterBuilder::timeouts(UpdaterTimeouts timeouts) {
  timeouts_ = timeouts;
  return *this;
}

UpdaterBuilder& UpdaterBuilder::after_install(std::function<void()> step) {
  after_install_ = std::move(step);
  return *this;
}

// Changes nothing in the builder and copies what it needs, so it can be called again with other
// settings, and earlier Updaters keep theirs. The first problem found is the one reported. A
// missing installer is no error here; prepare and install report it.
std::expected<Updater, UpdaterError> UpdaterBuilder::build() const {
  // Comes first, so that a fault in the settings is reported itself and not through what follows
  // from it, such as an empty endpoint list.
  if (config_.settings_error) {
    return std::unexpected(
        UpdaterError{UpdaterError::Kind::kInvalidEndpoint, *config_.settings_error});
  }
  if (config_.endpoints.empty())
    return std::unexpected(UpdaterError{UpdaterError::Kind::kNoEndpoints, {}});
  for (const auto& url : config_.endpoints) {
    if (auto checked = check_endpoint(url); !checked) return std::unexpected(checked.error());
  }
  auto key = MinisignPublicKey::from_base64(config_.pubkey);
  if (!key)
    return std::unexpected(UpdaterError{UpdaterError::Kind::kInvalidPublicKey, key.error()});
  auto current = base::SemVer::parse(current_version_);
  if (!current)
    return std::unexpected(UpdaterError{UpdaterError::Kind::kInvalidVersion, current.error()});
  if (!http_) return std::unexpected(UpdaterError{UpdaterError::Kind::kNetwork, "no HTTP client"});

  auto shared = std::make_shared<detail::UpdaterShared>();
  shared->http = http_;
  shared->installer = installer_;
  shared->key = *key;
  shared->insecure_transport = config_.insecure_transport;
  // This copy sets the limits for downloads, the one in the Updater below those for checks.
  shared->timeouts = timeouts_;
  shared->after_install = after_install_;

  Updater updater;
  updater.shared_ = std::move(shared);
  updater.endpoints_ = config_.endpoints;
  updater.headers_ = headers_;
  // By default only a strictly higher version is offered: running 2.3.6, a release 2.4.0 is an
  // update, while 2.3.6 and 2.3.5 are not. A comparator of the caller's own may decide otherwise,
  // for example to allow a step back.
  updater.comparator_ =
      comparator_ ? comparator_ : [](const base::SemVer& running, const RemoteRelease& release) {
        return release.version > running;
      };
  updater.target_ = target_;
  updater.arch_ = arch_;
  updater.current_version_ = current_version_;
  updater.current_ = std::move(*current);
  updater.timeouts_ = timeouts_;
  return updater;
}

// ---- check --------------------------------------------------------------------------------

runtime::Task<std::expected<std::optional<Update>, UpdaterError>> Updater::check() const {
  // The coroutine gets a copy of the whole Updater, so the task stays valid when this object is
  // destroyed before it ends.
  return run_check(*this);
}

runtime::Task<std::expected<std::optional<Update>, UpdaterError>> Updater::run_check(Updater self) {
  // Each failed endpoint overwrites this, so the caller learns only of the last failure. The first
  // value would be returned only for an empty list.
  UpdaterError last{UpdaterError::Kind::kNoEndpoints, {}};
  for (const auto& endpoint : self.endpoints_) {
    std::string url = fill_placeholders(endpoint, self.target_, self.arch_, self.current_version_);
    // An endpoint that fails here or in a later step is passed over, and the next one gets its
    // turn.
    if (auto checked = check_address(url, self.shared_->insecure_transport); !checked) {
      last = checked.error();
      continue;
    }
    net::HttpRequest request;
    // Copied, not moved, because the messages below still need the address after the request has
    // been handed over.
    request.url = url;
    request.headers = self.headers_.all();
    request.connect_timeout = self.timeouts_.connect;
    request.total_timeout = self.timeouts_.check;
    auto response = co_await self.shared_->http->request(std::move(request));
    if (!response) {
      last = UpdaterError{UpdaterError::Kind::kNetwork, response.error().display()};
      log::debug(kTarget, "The release description at {} could not be fetched: {}", url,
                 last.display());
      continue;
    }
    // Status 204 means that there is no update. It is a full answer, so the remaining endpoints
    // are not asked. It must be tested before is_success, or its empty body would go to the JSON
    // parser.
    if (response->status == 204) co_return std::nullopt;
    if (!response->is_success()) {
      last = UpdaterError{UpdaterError::Kind::kStatus,
                          fmt::format("the release description at {} answered {}", url,
                                      net::status_text(response->status))};
      continue;
    }
    auto document = base::parse_json_strict(response->body);
    if (!document) {
      last = UpdaterError{UpdaterError::Kind::kInvalidRelease, document.error().display()};
      continue;
    }
    auto release = parse_release(*document, self.target_);
    // A description without an entry for this target ends here too, so a later endpoint can still
    // offer one.
    if (!release) {
      last = UpdaterError{UpdaterError::Kind::kInvalidRelease, release.error()};
      continue;
    }
    // The first readable description decides. If its release is not wanted the check ends without
    // an update, even if a later endpoint has a newer one.
    if (!self.comparator_(self.current_, *release)) co_return std::nullopt;
    Update update;
    update.version = release->version_text;
    update.current_version = self.current_version_;
    update.date = release->pub_date;
    update.body = release->notes;
    update.target = self.target_;
    update.download_url = release->download_url;
    update.signature = release->signature;
    update.raw_json = std::move(release->raw);
    // The headers set for the check are sent with the package download as well.
    update.headers = self.headers_;
    update.shared_ = self.shared_;
    co_return update;
  }
  co_return std::unexpected(std::move(last));
}

// ---- download and install -----------------------------------------------------------------

runtime::Task<std::expected<std::vector<std::uint8_t>, UpdaterError>> Update::download() const {
  // As in check, the task works on its own copy, so this Update may go away while the download
  // runs.
  return run_download(*this);
}

runtime::Task<std::expected<std::vector<std::uint8_t>, UpdaterError>> Update::run_download(
    Update self) {
  // An Update that did not come from a check has no shared part and can neither download nor
  // install.
  if (!self.shared_)
    co_return std::unexpected(UpdaterError{UpdaterError::Kind::kNotRegistered, {}});
  // This address comes from the release description and not from the settings, so it has not been
  // checked before.
  if (auto checked = check_address(self.download_url, self.shared_->insecure_transport); !checked) {
    co_return std::unexpected(checked.error());
  }
  net::HttpRequest request;
  request.url = self.download_url;
  HeaderMap headers = self.headers;
  // A caller's own Accept header takes precedence over this default.
  if (!headers.contains("Accept")) headers.set("Accept", "application/octet-stream");
  request.headers = headers.all();
  request.connect_timeout = self.shared_->timeouts.connect;
  request.total_timeout = self.shared_->timeouts.download;
  auto response = co_await self.shared_->http->request(std::move(request));
  if (!response)
    co_return std::unexpected(
        UpdaterError{UpdaterError::Kind::kNetwork, response.error().display()});
  if (!response->is_success()) {
    co_return std::unexpected(UpdaterError{
        UpdaterError::Kind::kStatus,
        fmt::format("the package download answered {}", net::status_text(response->status))});
  }
  std::vector<std::uint8_t> bytes(response->body.begin(), response->body.end());
  // The bytes leave this function only after the signature matched; on failure the caller gets the
  // error and no data.
  if (auto verified = verify_minisign(self.shared_->key, self.signature, bytes); !verified) {
    co_return std::unexpected(UpdaterError{UpdaterError::Kind::kSignature, verified.error()});
  }
  co_return bytes;
}

std::expected<void, UpdaterError> Update::prepare(std::span<const std::uint8_t> package) const {
  if (!shared_) return std::unexpected(UpdaterError{UpdaterError::Kind::kNotRegistered, {}});
  // The bytes come from the caller and need not be those that download returned, so they are
  // verified before the installer sees them.
  if (auto verified = verify_minisign(shared_->key, signature, package); !verified) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::kSignature, verified.error()});
  }
  if (!shared_->installer)
    return std::unexpected(UpdaterError{UpdaterError::Kind::kInstallUnavailable, {}});
  auto prepared =
      shared_->installer->prepare(InstallRequest{version, current_version, target, package});
  if (!prepared)
    return std::unexpected(UpdaterError{UpdaterError::Kind::kInstall, prepared.error()});
  return {};
}

std::expected<void, UpdaterError> Update::install(std::span<const std::uint8_t> package) const {
  if (!shared_) return std::unexpected(UpdaterError{UpdaterError::Kind::kNotRegistered, {}});
  // Whatever the caller held on to, only a package the trusted key signed is installed.
  if (auto verified = verify_minisign(shared_->key, signature, package); !verified) {
    return std::unexpected(UpdaterError{UpdaterError::Kind::kSignature, verified.error()});
  }
  if (!shared_->installer)
    return std::unexpected(UpdaterError{UpdaterError::Kind::kInstallUnavailable, {}});
  // A successful prepare is not required first, and its result is not looked at here; the
  // installer gets an equal request in both calls.
  auto installed =
      shared_->installer->install(InstallRequest{version, current_version, target, package});
  if (!installed)
    return std::unexpected(UpdaterError{UpdaterError::Kind::kInstall, installed.error()});
  // Runs only when the installer returns with success. It is skipped after a failure, and never
  // reached when the installation ends or replaces this process.
  if (shared_->after_install) shared_->after_install();
  return {};
}

// ---- from the application -----------------------------------------------------------------

std::expected<UpdaterBuilder, UpdaterError> updater_builder(const AppHandle& app) {
  // The cast also gives null when a plugin of another type stands under this name, which is then
  // reported as not registered.
  auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin(kPluginName));
  if (!plugin) return std::unexpected(UpdaterError{UpdaterError::Kind::kNotRegistered, {}});
  return plugin->builder(app);
}

void confirm_started(const AppHandle& app) {
  auto* plugin = dynamic_cast<UpdaterPlugin*>(app.plugin(kPluginName));
  // Without the plugin or an installer there is nothing to confirm, so the call does nothing and
  // reports no error.
  if (plugin && plugin->installer()) plugin->installer()->confirm_started(app.context().version);
}

}  // namespace murmurscope::shell::plugins::updater
