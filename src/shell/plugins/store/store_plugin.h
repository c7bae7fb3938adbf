// The "store" plugin: the shared StoreCollection over the application's data folder (registered
// as application state when the plugin sets up) and the pages' commands on it. Pages never reach
// "session.json", the sign-in token's file. Commands run on the main thread; load, reload and
// save do their file work on the runtime's blocking pool.
//
// Page commands (a store is named by the resource id that load gives):
//   load {path} → rid          get_store {path} → rid | null (only when open already)
//   set {rid, key, value}      get {rid, key} → [value | null, exists]
//   has / delete {rid, key} → bool
//   clear / reset / reload / save {rid} → null
//   keys / values / entries / length {rid}
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/core/app/command_plugin.h"
#include "shell/plugins/store/store.h"

namespace murmurscope::shell::plugins::store {

inline constexpr std::string_view kPluginName = "store";
// Store files that pages may neither open nor see.
inline constexpr std::array<std::string_view, 1> kPageRefusedStores = {"session.json"};

// The application's shared store of `name` (for native code: the sign-in and update modules).
std::expected<std::shared_ptr<Store>, StoreError> open_store(const AppHandle& app,
                                                             std::string_view name);

class StorePlugin : public CommandPlugin {
 public:
  StorePlugin();
  std::expected<void, std::string> setup(const AppHandle& app,
                                         const nlohmann::json& settings) override;

 private:
  using StoreHandler = std::function<void(Invoke&, const CommandArgs&, std::shared_ptr<Store>)>;
  // The command on the open store that its "rid" names.
  Handler on_store(StoreHandler handler) const;
  // The command on one key of that store.
  Handler on_key(std::function<void(Invoke&, const CommandArgs&, const std::shared_ptr<Store>&,
                                    std::string_view key)>
                     handler) const;
  void open_for_page(Invoke& invoke, const CommandArgs& args, bool only_find) const;

  struct PageStores {
    std::mutex mutex;
    std::uint32_t next_rid = 1;
    std::map<std::string, std::uint32_t, std::less<>> rid_of_name;
    std::map<std::uint32_t, std::shared_ptr<Store>> by_rid;
    std::uint32_t add(const std::string& name, std::shared_ptr<Store> store);
    std::shared_ptr<Store> find(std::uint32_t rid);
    std::optional<std::uint32_t> rid_of(std::string_view name);
  };

  std::shared_ptr<StoreCollection> collection_;
  std::shared_ptr<PageStores> pages_ = std::make_shared<PageStores>();
};

}  // namespace murmurscope::shell::plugins::store
