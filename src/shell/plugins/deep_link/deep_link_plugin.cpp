/*
 * Recognises launches that carry an address of one of the application's schemes and passes that
 * address to the pages. setup() reads the schemes from the settings and looks for a link in this
 * process's arguments; the link is announced once the application is ready, while links from later
 * launches come in through handle_second_instance() and are announced at once. Pages can also ask
 * for the latest link with get_current. The mutex guards the schemes, the current link and the
 * pending launch link, and is released before an event is sent.
 */
#include "shell/plugins/deep_link/deep_link_plugin.h"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "base/process_arguments.h"
#include "log_pipeline/log.h"
#include "shell/core/authority/url.h"

namespace murmurscope::shell::plugins::deep_link {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::plugins::deep_link";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
    // Upper and lower case ASCII letters lie 32 apart: 'A' is 65 and becomes 97, 'a'.
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return out;
}

// Appends to `out` as it goes, so a failure can leave some schemes added; schemes_from_settings()
// then drops the whole list.
std::expected<void, std::string> add_schemes(const nlohmann::json& protocol,
                                             std::vector<std::string>& out) {
  if (!protocol.is_object()) return std::unexpected("a deep-link protocol must be an object");
  auto found = protocol.find("schemes");
  if (found == protocol.end()) return std::unexpected("a deep-link protocol has no \"schemes\"");
  if (!found->is_array()) return std::unexpected("\"schemes\" must be a list of texts");
  for (const auto& scheme : *found) {
    if (!scheme.is_string() || scheme.get_ref<const std::string&>().empty()) {
      return std::unexpected("\"schemes\" must be a list of texts");
    }
    out.push_back(lower(scheme.get<std::string>()));
  }
  return {};
}

}  // namespace

// "desktop" may be one protocol object or a list of them: [{"schemes": ["Foo"]}, {"schemes":
// ["bar"]}] gives foo and bar. Null settings, or a missing or null "desktop", mean no schemes and
// are no error.
std::expected<std::vector<std::string>, std::string> schemes_from_settings(
    const nlohmann::json& settings) {
  std::vector<std::string> schemes;
  if (settings.is_null()) return schemes;
  if (!settings.is_object()) return std::unexpected("the deep-link settings must be an object");
  auto desktop = settings.find("desktop");
  if (desktop == settings.end() || desktop->is_null()) return schemes;
  if (desktop->is_array()) {
    for (const auto& protocol : *desktop) {
      if (auto added = add_schemes(protocol, schemes); !added)
        return std::unexpected(added.error());
    }
  } else if (auto added = add_schemes(*desktop, schemes); !added) {
    return std::unexpected(added.error());
  }
  return schemes;
}

std::expected<void, std::string> DeepLinkPlugin::setup(const AppHandle&,
                                                       const nlohmann::json& settings) {
  auto schemes = schemes_from_settings(settings);
  if (!schemes) return std::unexpected(schemes.error());
  {
    // The schemes must be stored before deep_link_of() runs below, because it matches the address
    // against them. It takes the mutex itself, so the lock ends with this block.
    std::lock_guard lock(mutex_);
    schemes_ = std::move(*schemes);
  }
  std::vector<std::string> args = launch_args_ ? *launch_args_ : base::process_arguments();
  if (auto url = deep_link_of(args)) {
    std::lock_guard lock(mutex_);
    // The link is kept twice: current_ stays for get_current, while launch_link_ waits for the
    // Ready event and is then used up.
    current_ = std::vector<std::string>{*url};
    launch_link_ = *url;
  }
  return {};
}

void DeepLinkPlugin::on_run_event(const AppHandle& app, RunEvent& event) {
  if (!std::holds_alternative<run_event::Ready>(event)) return;
  std::optional<std::string> url;
  {
    std::lock_guard lock(mutex_);
    // Taking the link out under the lock means a second Ready event finds nothing and sends
    // nothing.
    url = std::exchange(launch_link_, std::nullopt);
  }
  if (url) emit_new_url(app, *url);
}

void DeepLinkPlugin::emit_new_url(const AppHandle& app, const std::string& url) const {
  // The address may carry a sign-in token: it is never logged.
  if (auto emitted = app.emit(kNewUrlEvent, nlohmann::json::array({url})); !emitted) {
    log::debug(kTarget, "The deep-link event could not be sent: {}", emitted.error().display());
  }
}

std::vector<std::string> DeepLinkPlugin::schemes() const {
  std::lock_guard lock(mutex_);
  return schemes_;
}

std::expected<void, std::string> DeepLinkPlugin::register_schemes(const AppHandle& app) const {
  // Works on a copy, so the mutex is not held while the registrar does its slower work.
  auto schemes = this->schemes();
  if (schemes.empty()) return {};
  return app.deep_link_registrar().register_schemes(schemes);
}

std::optional<std::vector<std::string>> DeepLinkPlugin::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

std::optional<std::string> DeepLinkPlugin::deep_link_of(std::span<const std::string> args) const {
  // Only the program followed by exactly one argument counts; a launch with further arguments is
  // not taken for a link.
  if (args.size() != 2) return std::nullopt;
  auto url = parse_url(args[1]);
  if (!url) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The stored schemes are in lower case and the comparison is exact.
  if (std::find(schemes_.begin(), schemes_.end(), url->scheme) == schemes_.end())
    return std::nullopt;
  // Returns the argument as it was given, not a form rebuilt from the parsed address.
  return args[1];
}

bool DeepLinkPlugin::handle_second_instance(const AppHandle& app,
                                            std::span<const std::string> args) {
  auto url = deep_link_of(args);
  if (!url) return false;
  {
    std::lock_guard lock(mutex_);
    // Stored before the event goes out, so a page that reacts by calling get_current gets the new
    // address. A launch without a link returned false above and leaves the previous one in place.
    current_ = std::vector<std::string>{*url};
  }
  emit_new_url(app, *url);
  return true;
}

DeepLinkPlugin::DeepLinkPlugin(std::optional<std::vector<std::string>> launch_args)
    : CommandPlugin(std::string(kPluginName)), launch_args_(std::move(launch_args)) {
  add("get_current", [this](Invoke& invoke, const CommandArgs&) {
    auto links = current();
    // Null means that no link has arrived so far.
    invoke.resolver.resolve(links ? nlohmann::json(*links) : nlohmann::json(nullptr));
  });
}

DeepLinkPlugin* find_deep_link_plugin(const AppHandle& app) {
  // Gives null when the plugin found under this name is of another type, and also when the lookup
  // itself gives null.
  return dynamic_cast<DeepLinkPlugin*>(app.plugin(kPluginName));
}

}  // namespace murmurscope::shell::plugins::deep_link
