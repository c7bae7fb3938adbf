// What the shell's built-in page plugins share: the resource table and menu service of one
// application, and the argument forms and answers of window
// geometry. Main thread (plugin commands run there).
//
// Forms pages use:
//   position  {"type": "Logical" | "Physical", "x": n, "y": n}   (answers: physical {x, y})
//   size      {"type": "Logical" | "Physical", "width": n, "height": n}   (answers: physical)
//   monitor   {"name", "position", "size", "workArea": {"position", "size"}, "scaleFactor"}
//   resource  a resource id: an integer from 1 ("rid")
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/core/app/command_plugin.h"
#include "shell/core/app/invoke.h"
#include "shell/core/app/plugin.h"
#include "shell/core/app/tray.h"
#include "shell/core/app/window.h"
#include "shell/core/builtin/menu_service.h"
#include "shell/core/builtin/resource_table.h"

namespace murmurscope::shell::builtin {

class ImageResource : public Resource {
 public:
  explicit ImageResource(Image value) : image(std::move(value)) {}
  const Image image;
};

class TrayResource : public Resource {
 public:
  explicit TrayResource(std::shared_ptr<Tray> value) : tray(std::move(value)) {}
  const std::shared_ptr<Tray> tray;
};

// One application's built-in plugin state, shared by the plugins that register together.
struct BuiltinState {
  ResourceTable resources;
  std::shared_ptr<MenuService> menus = std::make_shared<MenuService>();
  std::map<std::string, ResourceId, std::less<>> tray_ids;  // tray id → its open resource id
  std::map<std::uint64_t, ResourceId> menu_ids;             // entry token → its open resource id
};

void reject(const Invoke& invoke, const ShellError& error);
// Resolves with `value` (null for a void result) or rejects with the error's text.
void answer(const Invoke& invoke, const ShellResult<nlohmann::json>& result);
void answer(const Invoke& invoke, const ShellResult<>& result);

// The window named by the argument `key` (default: the caller's own window). A label that is
// not a valid one, or names no window, is refused with the shell's text.
std::expected<std::shared_ptr<Window>, std::string> target_window(const Invoke& invoke,
                                                                  const CommandArgs& args,
                                                                  std::string_view key = "label");

std::expected<ResourceId, ArgError> read_rid(const CommandArgs& args, std::string_view key = "rid");
std::expected<std::optional<ResourceId>, ArgError> read_optional_rid(const CommandArgs& args,
                                                                     std::string_view key);
std::expected<Position, ArgError> read_position(const CommandArgs& args, std::string_view key);
std::expected<Size, ArgError> read_size(const CommandArgs& args, std::string_view key);

nlohmann::json to_json(PhysicalPosition position);
nlohmann::json to_json(PhysicalSize size);
nlohmann::json to_json(const std::optional<Monitor>& monitor);

// The image under `key`: a resource id of an image, or null for none.
std::expected<std::optional<Image>, std::string> read_image_ref(const BuiltinState& state,
                                                                const CommandArgs& args,
                                                                std::string_view key);
// The menu entry under `key`: a resource id, or [rid, kind].
std::expected<std::shared_ptr<MenuEntry>, std::string> read_entry_ref(const BuiltinState& state,
                                                                      const CommandArgs& args,
                                                                      std::string_view key);
// The open resource id of `entry`, giving it one when it has none.
ResourceId rid_of(BuiltinState& state, const std::shared_ptr<MenuEntry>& entry);

}  // namespace murmurscope::shell::builtin
