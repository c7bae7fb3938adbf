/*
 * Answers the pages' store commands and gives native code the same shared stores. load and
 * get_store turn a file name into a resource id; the other commands go through on_store, and
 * through on_key when they act on one key, to find the Store behind that id. The ids live in one
 * PageStores shared by the handlers, while the stores come from the StoreCollection that setup()
 * places in the application state. setup() has to run before load or get_store is called, since
 * both use collection_.
 */
#include "shell/plugins/store/store_plugin.h"

#include <algorithm>

#include <fmt/format.h>

#include "shell/core/app/path_resolver.h"
#include "shell/plugins/common/plugin_support.h"

namespace murmurscope::shell::plugins::store {
namespace {

// The match is exact, so callers pass the form that normal_name() gives: "./session.json" has to
// become "session.json" first to be caught.
bool refused_to_pages(std::string_view normal_name) {
  return std::find(kPageRefusedStores.begin(), kPageRefusedStores.end(), normal_name) !=
         kPageRefusedStores.end();
}

std::string refused_text(std::string_view name) {
  return fmt::format("the store file {} is not open to pages", name);
}

}  // namespace

// Looks up the collection that StorePlugin::setup() registered and applies no page refusal, so
// native code can open "session.json" here.
std::expected<std::shared_ptr<Store>, StoreError> open_store(const AppHandle& app,
                                                             std::string_view name) {
  auto collection = app.try_state<StoreCollection>();
  if (!collection) return std::unexpected(StoreError{StoreError::Kind::kNotRegistered, {}});
  return collection->open(name);
}

// Gives each name one id: the first load of "a.json" may get 1, and a second load gets 1 again
// while its store argument is dropped. Nothing is lost by that, as the collection hands out the
// same Store for the same name. Both maps change under one lock, so an id found by name is also
// present in by_rid.
std::uint32_t StorePlugin::PageStores::add(const std::string& name, std::shared_ptr<Store> store) {
  std::lock_guard lock(mutex);
  if (auto found = rid_of_name.find(name); found != rid_of_name.end()) return found->second;
  std::uint32_t rid = next_rid++;
  rid_of_name.emplace(name, rid);
  by_rid.emplace(rid, std::move(store));
  return rid;
}

// The returned pointer shares ownership, so the store stays usable after the lock is released;
// null means that the id was not given out.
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
  // A data folder that cannot be named does not fail the setup: the reason goes into the
  // collection in place of the path.
  collection_ = std::make_shared<StoreCollection>(
      folder ? std::expected<std::filesystem::path, std::string>(*folder)
             : std::unexpected(folder.error().display()));
  // open_store() reads the application state, so when our collection is not taken the registered
  // one replaces it; otherwise pages and native code would work on different objects.
  if (!app.manage(collection_)) collection_ = app.state<StoreCollection>();
  return {};
}

void StorePlugin::open_for_page(Invoke& invoke, const CommandArgs& args, bool only_find) const {
  auto path = args.string("path", kExpectString);
  if (!path) return reject(invoke, path.error());
  auto normal = StoreCollection::normal_name(*path);
  if (!normal) return invoke.resolver.reject(normal.error().display());
  // Refused ahead of both branches, so get_store does not reveal whether such a file is open
  // either.
  if (refused_to_pages(*normal)) return invoke.resolver.reject(refused_text(*normal));
  if (only_find) {
    // An id given earlier wins; otherwise a store that native code has already opened gets its id
    // here. With neither, the page receives null and no file is opened.
    auto rid = pages_->rid_of(*normal);
    if (!rid) {
      if (auto open = collection_->find(*normal)) rid = pages_->add(*normal, std::move(open));
    }
    return invoke.resolver.resolve(rid ? nlohmann::json(*rid) : nlohmann::json(nullptr));
  }
  // The job holds its own shared pointers and a copy of the name, so it does not depend on the
  // plugin object or the arguments while it waits in the pool.
  run_blocking(invoke,
               [collection = collection_, pages = pages_, name = *normal](const Invoke& call) {
                 auto store = collection->open(name);
                 if (!store) return call.resolver.reject(store.error().display());
                 call.resolver.resolve(pages->add(name, std::move(*store)));
               });
}

CommandPlugin::Handler StorePlugin::on_store(StoreHandler handler) const {
  // pages_ is copied when the handler is built, in the constructor, so the plugin has to keep that
  // same PageStores: handlers would not see a replacement.
  return [pages = pages_, run = std::move(handler)](Invoke& invoke, const CommandArgs& args) {
    auto rid_value = args.value("rid");
    if (!rid_value) return reject(invoke, rid_value.error());
    auto rid = unsigned_integer(rid_value->get());
    // The range is checked before the cast, because 4294967297 would otherwise wrap to 1 and reach
    // a different store.
    if (!rid || *rid > UINT32_MAX)
      return reject(invoke, args.invalid_type("rid", rid_value->get(), "u32"));
    auto store = pages->find(static_cast<std::uint32_t>(*rid));
    if (!store) {
      return invoke.resolver.reject(
          fmt::format("no store is open under the resource id {}", rid_value->get().dump()));
    }
    run(invoke, args, std::move(store));
  };
}

CommandPlugin::Handler StorePlugin::on_key(
    std::function<void(Invoke&, const CommandArgs&, const std::shared_ptr<Store>&,
                       std::string_view key)>
        handler) const {
  // Nested inside on_store, so a bad rid is reported before a missing or mistyped key.
  return on_store([run = std::move(handler)](Invoke& invoke, const CommandArgs& args,
                                             std::shared_ptr<Store> store) {
    auto key = args.string("key", kExpectString);
    if (!key) return reject(invoke, key.error());
    run(invoke, args, store, *key);
  });
}

StorePlugin::StorePlugin() : CommandPlugin(std::string(kPluginName)) {
  // These two handlers capture this and not collection_, which is still null until setup() runs.
  add("load",
      [this](Invoke& invoke, const CommandArgs& args) { open_for_page(invoke, args, false); });
  add("get_store",
      [this](Invoke& invoke, const CommandArgs& args) { open_for_page(invoke, args, true); });

  for (bool save : {false, true}) {
    add(save ? "save" : "reload",
        on_store([save](Invoke& invoke, const CommandArgs&, std::shared_ptr<Store> store) {
          // The captured pointer keeps the store alive until the file work on the pool has ended.
          run_blocking(invoke, [store, save](const Invoke& call) {
            auto done = save ? store->save() : store->reload();
            if (!done) return call.resolver.reject(done.error().display());
            call.resolver.resolve(nullptr);
          });
        }));
  }
  add("clear", on_store([](Invoke& invoke, const CommandArgs&, std::shared_ptr<Store> store) {
        store->clear();
        invoke.resolver.resolve(nullptr);
      }));
  add("reset", on_store([](Invoke& invoke, const CommandArgs&, std::shared_ptr<Store> store) {
        store->reset();
        invoke.resolver.resolve(nullptr);
      }));
  add("keys", on_store([](Invoke& invoke, const CommandArgs&, std::shared_ptr<Store> store) {
        invoke.resolver.resolve(store->keys());
      }));
  add("values", on_store([](Invoke& invoke, const CommandArgs&, std::shared_ptr<Store> store) {
        invoke.resolver.resolve(store->values());
      }));
  add("entries", on_store([](Invoke& invoke, const CommandArgs&, std::shared_ptr<Store> store) {
        // Starting from an array makes each pair a [key, value] element; on an object, push_back
        // would add the pair as a member. An empty store gives [] and not null.
        nlohmann::json entries = nlohmann::json::array();
        for (auto& [key, value] : store->entries()) entries.push_back({key, std::move(value)});
        invoke.resolver.resolve(entries);
      }));
  add("length", on_store([](Invoke& invoke, const CommandArgs&, std::shared_ptr<Store> store) {
        invoke.resolver.resolve(store->length());
      }));

  using StoreRef = const std::shared_ptr<Store>&;
  add("set",
      on_key([](Invoke& invoke, const CommandArgs& args, StoreRef store, std::string_view key) {
        auto value = args.value("value");
        if (!value) return reject(invoke, value.error());
        store->set(std::string(key), value->get());
        invoke.resolver.resolve(nullptr);
      }));
  add("get", on_key([](Invoke& invoke, const CommandArgs&, StoreRef store, std::string_view key) {
        // The second element tells a stored null, [null, true], from a missing key, [null, false].
        auto found = store->get(key);
        invoke.resolver.resolve(
            nlohmann::json::array({found ? *found : nlohmann::json(nullptr), found.has_value()}));
      }));
  add("has", on_key([](Invoke& invoke, const CommandArgs&, StoreRef store, std::string_view key) {
        invoke.resolver.resolve(store->has(key));
      }));
  add("delete", on_key([](Invoke& invoke, const CommandArgs&, StoreRef store,
                          std::string_view key) { invoke.resolver.resolve(store->remove(key)); }));
}

}  // namespace murmurscope::shell::plugins::store
