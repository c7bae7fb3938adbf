/*
 * Runs three page commands behind one gate. The constructor wraps each in checked, which builds an
 * OpenerPolicy for the call and passes it on; the command then reads its arguments, asks the
 * policy, and only after that reaches the backend's opener. Each path through a command must
 * answer the invoke and then return.
 */
#include "shell/plugins/opener/opener_plugin.h"

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "shell/core/app/path_resolver.h"
#include "shell/core/authority/opener_policy.h"
#include "shell/plugins/common/plugin_support.h"
#include "shell/plugins/opener/link_click_script.h"

namespace murmurscope::shell::plugins::opener {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::plugins::opener";

// Built anew for each call from that call's own scope and the local data folder. A call without a
// scope is an error here, not an empty scope.
std::expected<OpenerPolicy, std::string> policy_for(const Invoke& invoke) {
  if (!invoke.access || !invoke.access->global_scope)
    return std::unexpected("the opener has no scope");
  auto local_data = invoke.app.path().app_local_data_dir();
  if (!local_data) return std::unexpected(local_data.error().display());
  return OpenerPolicy::create(*invoke.access->global_scope, *local_data);
}

// Refuses a "with" argument: pages do not choose which program runs.
bool refuses_with(const Invoke& invoke, const CommandArgs& args) {
  // A true result means the invoke has already been answered, so the caller must return without
  // answering again.
  auto with = args.optional_value("with");
  if (!with) {
    reject(invoke, with.error());
    return true;
  }
  if (*with != nullptr) {
    invoke.resolver.reject("opening with a chosen program is not allowed");
    return true;
  }
  return false;
}

}  // namespace

std::string OpenerPlugin::page_script() const {
  return options_.link_click_script ? std::string(link_click_script()) : std::string();
}

namespace {

void open_url(Invoke& invoke, const CommandArgs& args, const OpenerPolicy& policy) {
  auto url = args.string("url", kExpectString);
  if (!url) return reject(invoke, url.error());
  if (refuses_with(invoke, args)) return;
  if (!policy.allows_url(*url))
    return invoke.resolver.reject(fmt::format("Not allowed to open url {}", *url));
  answer(invoke, invoke.app.opener().open_url(*url));
}

void open_path(Invoke& invoke, const CommandArgs& args, const OpenerPolicy& policy) {
  auto path = args.string("path", kExpectString);
  if (!path) return reject(invoke, path.error());
  if (refuses_with(invoke, args)) return;
  // The path that the check returns is what gets opened; the page's own text is used only in the
  // refusal.
  auto checked = policy.check_path(std::string(*path));
  if (!checked) return invoke.resolver.reject(fmt::format("Not allowed to open path {}", *path));
  answer(invoke, invoke.app.opener().open_path(*checked));
}

// One path or several.
void reveal_item_in_dir(Invoke& invoke, const CommandArgs& args, const OpenerPolicy& policy) {
  std::vector<std::string> paths;
  // When both are given, "paths" wins and "path" is never read. An empty list passes every step
  // and answers null with nothing revealed.
  if (auto many = args.optional_value("paths"); !many) {
    return reject(invoke, many.error());
  } else if (*many != nullptr) {
    if (!(*many)->is_array())
      return reject(invoke, args.invalid_type("paths", **many, "a sequence"));
    for (const auto& item : **many) {
      if (!item.is_string()) return reject(invoke, args.invalid_type("paths", item, kExpectString));
      paths.push_back(item.get<std::string>());
    }
  } else {
    auto one = args.string("path", kExpectString);
    if (!one) return reject(invoke, one.error());
    paths.emplace_back(*one);
  }
  // All paths are checked before the first is revealed: for two paths of which the second is
  // refused, the first is not shown either.
  std::vector<std::filesystem::path> checked;
  for (const auto& path : paths) {
    auto allowed = policy.check_path(path);
    if (!allowed) return invoke.resolver.reject(fmt::format("Not allowed to reveal path {}", path));
    checked.push_back(std::move(*allowed));
  }
  for (const auto& path : checked) {
    // A backend failure stops the loop, but items revealed before it stay revealed, and the page
    // gets only the error.
    if (auto done = invoke.app.opener().reveal_item_in_dir(path); !done)
      return invoke.resolver.reject(done.error());
  }
  invoke.resolver.resolve(nullptr);
}

using Command = void (*)(Invoke&, const CommandArgs&, const OpenerPolicy&);

// The command under the opener's scope, checked first.
CommandPlugin::Handler checked(std::string command, Command run) {
  // The name is captured by value because the handler outlives this function; it serves only the
  // log line.
  return [command, run](Invoke& invoke, const CommandArgs& args) {
    auto policy = policy_for(invoke);
    if (!policy) {
      log::error(kTarget, "The opener cannot check {}: {}", command, policy.error());
      return invoke.resolver.reject(fmt::format("the opener is not available: {}", policy.error()));
    }
    run(invoke, args, *policy);
  };
}

}  // namespace

OpenerPlugin::OpenerPlugin(OpenerOptions options)
    : CommandPlugin(std::string(kPluginName)), options_(options) {
  add("open_url", checked("open_url", &open_url));
  add("open_path", checked("open_path", &open_path));
  add("reveal_item_in_dir", checked("reveal_item_in_dir", &reveal_item_in_dir));
}

}  // namespace murmurscope::shell::plugins::opener
