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

std::expected<OpenerPolicy, std::string> policy_for(const Invoke& invoke) {
  if (!invoke.access || !invoke.access->global_scope)
    return std::unexpected("the opener has no scope");
  auto local_data = invoke.app.path().app_local_data_dir();
  if (!local_data) return std::unexpected(local_data.error().display());
  return OpenerPolicy::create(*invoke.access->global_scope, *local_data);
}

// Refuses a "with" argument: pages do not choose which program runs.
bool refuses_with(const Invoke& invoke, const CommandArgs& args) {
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

void answer(const Invoke& invoke, const std::expected<void, std::string>& done) {
  if (done) {
    invoke.resolver.resolve(nullptr);
  } else {
    invoke.resolver.reject(done.error());
  }
}

}  // namespace

std::string OpenerPlugin::page_script() const {
  return options_.link_click_script ? std::string(link_click_script()) : std::string();
}

bool OpenerPlugin::invoke(std::string_view command, Invoke& invoke) {
  if (command != "open_url" && command != "open_path" && command != "reveal_item_in_dir")
    return false;
  auto args = invoke.args(command);
  auto policy = policy_for(invoke);
  if (!policy) {
    log::error(kTarget, "The opener cannot check {}: {}", command, policy.error());
    invoke.resolver.reject(fmt::format("the opener is not available: {}", policy.error()));
    return true;
  }

  if (command == "open_url") {
    auto url = args.string("url", kExpectString);
    if (!url) {
      reject(invoke, url.error());
      return true;
    }
    if (refuses_with(invoke, args)) return true;
    if (!policy->allows_url(*url)) {
      invoke.resolver.reject(fmt::format("Not allowed to open url {}", *url));
      return true;
    }
    answer(invoke, invoke.app.opener().open_url(*url));
    return true;
  }

  if (command == "open_path") {
    auto path = args.string("path", kExpectString);
    if (!path) {
      reject(invoke, path.error());
      return true;
    }
    if (refuses_with(invoke, args)) return true;
    auto checked = policy->check_path(std::string(*path));
    if (!checked) {
      invoke.resolver.reject(fmt::format("Not allowed to open path {}", *path));
      return true;
    }
    answer(invoke, invoke.app.opener().open_path(*checked));
    return true;
  }

  // reveal_item_in_dir: one path or several.
  std::vector<std::string> paths;
  if (auto many = args.optional_value("paths"); !many) {
    reject(invoke, many.error());
    return true;
  } else if (*many != nullptr) {
    if (!(*many)->is_array()) {
      reject(invoke, args.invalid_type("paths", **many, "a sequence"));
      return true;
    }
    for (const auto& item : **many) {
      if (!item.is_string()) {
        reject(invoke, args.invalid_type("paths", item, kExpectString));
        return true;
      }
      paths.push_back(item.get<std::string>());
    }
  } else {
    auto one = args.string("path", kExpectString);
    if (!one) {
      reject(invoke, one.error());
      return true;
    }
    paths.emplace_back(*one);
  }
  std::vector<std::filesystem::path> checked;
  for (const auto& path : paths) {
    auto allowed = policy->check_path(path);
    if (!allowed) {
      invoke.resolver.reject(fmt::format("Not allowed to reveal path {}", path));
      return true;
    }
    checked.push_back(std::move(*allowed));
  }
  for (const auto& path : checked) {
    if (auto done = invoke.app.opener().reveal_item_in_dir(path); !done) {
      invoke.resolver.reject(done.error());
      return true;
    }
  }
  invoke.resolver.resolve(nullptr);
  return true;
}

}  // namespace murmurscope::shell::plugins::opener
