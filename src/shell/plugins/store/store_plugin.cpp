#include "shell/plugins/store/store_plugin.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/core/app/path_resolver.h"
#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::store {
namespace {

bool refused_to_pages(std::string_view normal_name) {
  return std::find(kPageRefusedStores.begin(), kPageRefusedStores.end(), normal_name) !=
         kPageRefusedStores.end();
}

std::string refused_text(std::string_view name) {
  return fmt::format("the store file {} is not open to pages", name);
}

}  // namespace

std::expected<std::shared_ptr<Store>, StoreError> open_store(const AppHandle& app,
                                                             std::string_view name) {
  auto collection = app.try_state<StoreCollection>();
  if (!collection) return std::unexpected(StoreError{StoreError::Kind::kNotRegistered, {}});
  return collection->open(name);
}

std::uint32_t StorePlugin::PageStores::add(const std::string& name, std::shared_ptr<Store> store) {
  std::lock_guard lock(mutex);
  if (auto found = rid_of_name.find(name); found != rid_of_name.end()) return found->second;
  std::uint32_t rid = next_rid++;
  rid_of_name.emplace(name, rid);
  by_rid.emplace(rid, std::move(store));
  return rid;
}

std::shared_ptr<Store> StorePlugin::PageStores::find(std::uint32_t rid) {
  std::lock_guard lock(mutex);
  auto found = by_rid.find(rid);
  return found == by_rid.end() ? nullptr : found->second;
}

std::optional<std::uint32_t> StorePlugin::PageStores::rid_of(std::string_view name) {
  std::lock_guard lock(mutex);
  auto found = rid_of_name.find(name);
  if (found == rid_of_name.end()) return std::nullopt;
  return found->second;
}

std::expected<void, std::string> StorePlugin::setup(const AppHandle& app, const nlohmann::json&) {
  auto folder = app.path().app_data_dir();
  collection_ = std::make_shared<StoreCollection>(
      folder ? std::expected<std::filesystem::path, std::string>(*folder)
             : std::unexpected(folder.error().display()));
  if (!app.manage(collection_)) collection_ = app.state<StoreCollection>();
  return {};
}

bool StorePlugin::invoke(std::string_view command, Invoke& invoke) {
  auto args = invoke.args(command);

  if (command == "load" || command == "get_store") {
    auto path = args.string("path", kExpectString);
    if (!path) {
      reject(invoke, path.error());
      return true;
    }
    auto normal = StoreCollection::normal_name(*path);
    if (!normal) {
      invoke.resolver.reject(normal.error().display());
      return true;
    }
    if (refused_to_pages(*normal)) {
      invoke.resolver.reject(refused_text(*normal));
      return true;
    }
    if (command == "get_store") {
      auto rid = pages_->rid_of(*normal);
      if (!rid) {
        if (auto open = collection_->find(*normal)) rid = pages_->add(*normal, std::move(open));
      }
      invoke.resolver.resolve(rid ? nlohmann::json(*rid) : nlohmann::json(nullptr));
      return true;
    }
    run_blocking(invoke,
                 [collection = collection_, pages = pages_, name = *normal](const Invoke& call) {
                   auto store = collection->open(name);
                   if (!store) {
                     call.resolver.reject(store.error().display());
                     return;
                   }
                   call.resolver.resolve(pages->add(name, std::move(*store)));
                 });
    return true;
  }

  static constexpr std::array<std::string_view, 12> kStoreCommands = {
      "set",  "get",    "has",     "delete", "clear",  "reset",
      "keys", "values", "entries", "length", "reload", "save"};
  if (std::find(kStoreCommands.begin(), kStoreCommands.end(), command) == kStoreCommands.end())
    return false;

  auto rid_value = args.value("rid");
  if (!rid_value) {
    reject(invoke, rid_value.error());
    return true;
  }
  auto rid = unsigned_integer(rid_value->get());
  if (!rid || *rid > UINT32_MAX) {
    reject(invoke, args.invalid_type("rid", rid_value->get(), "u32"));
    return true;
  }
  auto store = pages_->find(static_cast<std::uint32_t>(*rid));
  if (!store) {
    invoke.resolver.reject(
        fmt::format("no store is open under the resource id {}", rid_value->get().dump()));
    return true;
  }

  if (command == "reload" || command == "save") {
    bool save = command == "save";
    run_blocking(invoke, [store, save](const Invoke& call) {
      auto done = save ? store->save() : store->reload();
      if (!done) {
        call.resolver.reject(done.error().display());
      } else {
        call.resolver.resolve(nullptr);
      }
    });
    return true;
  }
  if (command == "clear" || command == "reset") {
    command == "clear" ? store->clear() : store->reset();
    invoke.resolver.resolve(nullptr);
    return true;
  }
  if (command == "keys") {
    invoke.resolver.resolve(store->keys());
    return true;
  }
  if (command == "values") {
    invoke.resolver.resolve(store->values());
    return true;
  }
  if (command == "entries") {
    nlohmann::json entries = nlohmann::json::array();
    for (auto& [key, value] : store->entries()) entries.push_back({key, std::move(value)});
    invoke.resolver.resolve(entries);
    return true;
  }
  if (command == "length") {
    invoke.resolver.resolve(store->length());
    return true;
  }

  auto key = args.string("key", kExpectString);
  if (!key) {
    reject(invoke, key.error());
    return true;
  }
  if (command == "set") {
    auto value = args.value("value");
    if (!value) {
      reject(invoke, value.error());
      return true;
    }
    store->set(std::string(*key), value->get());
    invoke.resolver.resolve(nullptr);
  } else if (command == "get") {
    auto found = store->get(*key);
    invoke.resolver.resolve(
        nlohmann::json::array({found ? *found : nlohmann::json(nullptr), found.has_value()}));
  } else if (command == "has") {
    invoke.resolver.resolve(store->has(*key));
  } else {  // delete
    invoke.resolver.resolve(store->remove(*key));
  }
  return true;
}

}  // namespace murmurscope::shell::plugins::store
