/*
 * Turns the JSON arguments of a page command into checked C++ values and turns results back into
 * answers. A command handler first reads its arguments through the read functions, where a bad
 * value comes back as an error instead of an exception, then does its work and finishes through
 * answer or reject. The readers that end in a resource go on from the number to the shared table
 * in BuiltinState, and rid_of goes the other way, from a menu entry to its id.
 */
#include "shell/core/builtin/builtin_support.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace murmurscope::shell::builtin {
namespace {

// These two texts complete the type error a page gets, so they have to match the forms that
// read_position and read_size accept.
constexpr std::string_view kExpectPosition = "a position {type, x, y}";
constexpr std::string_view kExpectSize = "a size {type, width, height}";

// The finite test comes first, although NaN would fail the comparisons anyway; both bounds are
// inclusive.
bool in_range(double value, double low, double high) {
  return std::isfinite(value) && value >= low && value <= high;
}

}  // namespace

void reject(const Invoke& invoke, const ShellError& error) {
  invoke.resolver.reject(error.display());
}

void answer(const Invoke& invoke, const ShellResult<nlohmann::json>& result) {
  if (result) {
    invoke.resolver.resolve(*result);
  } else {
    reject(invoke, result.error());
  }
}

void answer(const Invoke& invoke, const ShellResult<>& result) {
  if (result) {
    // A void success still settles the page's call, with JSON null as its value.
    invoke.resolver.resolve(nullptr);
  } else {
    reject(invoke, result.error());
  }
}

// Works out a label first and a window second, so a malformed label and an unused one give
// different errors. Without the argument the label is that of the calling window, which passes
// through the same checks and is refused too if that window is gone from the app.
std::expected<std::shared_ptr<Window>, std::string> target_window(const Invoke& invoke,
                                                                  const CommandArgs& args,
                                                                  std::string_view key) {
  auto given = args.optional_string(key);
  if (!given) return std::unexpected(given.error().display());
  std::string label = *given ? std::string(**given) : invoke.window_label;
  if (!is_valid_window_label(label)) {
    return std::unexpected(ShellError{ShellError::Kind::kInvalidWindowLabel, label}.display());
  }
  auto window = invoke.app.get_window(label);
  if (!window)
    return std::unexpected(ShellError{ShellError::Kind::kWindowNotFound, label}.display());
  return window;
}

// Accepts whole numbers that fit ResourceId and refuses the rest as not a "u32", including 3.0,
// which JSON holds as a float. Whether the id is open is left to the lookup in the resource table.
std::expected<ResourceId, ArgError> read_rid(const CommandArgs& args, std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  const auto& json = value->get();
  if (json.is_number_unsigned() &&
      json.get<std::uint64_t>() <= std::numeric_limits<ResourceId>::max()) {
    return static_cast<ResourceId>(json.get<std::uint64_t>());
  }
  // The JSON library keeps signed and unsigned integers apart, and parsed non-negative numbers are
  // unsigned, so this branch serves values built from signed C++ integers. Too large unsigned
  // values also come here: 5000000000 fails the upper bound, and one above the int64 range turns
  // negative and fails the lower one.
  if (json.is_number_integer() && json.get<std::int64_t>() >= 0 &&
      json.get<std::int64_t>() <= std::int64_t(std::numeric_limits<ResourceId>::max())) {
    return static_cast<ResourceId>(json.get<std::int64_t>());
  }
  return std::unexpected(args.invalid_type(key, json, "u32"));
}

std::expected<std::optional<ResourceId>, ArgError> read_optional_rid(const CommandArgs& args,
                                                                     std::string_view key) {
  auto value = args.optional_value(key);
  if (!value) return std::unexpected(value.error());
  // A null pointer here means there is no id to read, which is a success with an empty optional.
  // An argument that is present but malformed still fails in read_rid below.
  if (*value == nullptr) return std::optional<ResourceId>();
  auto rid = read_rid(args, key);
  if (!rid) return std::unexpected(rid.error());
  return std::optional<ResourceId>(*rid);
}

// Checks the shape, then the range, then the unit. Logical coordinates may have fractions;
// physical ones must be JSON integers, so {"type": "Physical", "x": 10.5, "y": 0} passes the first
// two checks and is refused at the end.
std::expected<Position, ArgError> read_position(const CommandArgs& args, std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  const auto& json = value->get();
  auto bad = [&] { return std::unexpected(args.invalid_type(key, json, kExpectPosition)); };
  // The contains tests must stay ahead of the indexing, because operator[] on a const JSON object
  // requires the key to exist.
  if (!json.is_object() || !json.contains("type") || !json["type"].is_string() ||
      !json.contains("x") || !json.contains("y") || !json["x"].is_number() ||
      !json["y"].is_number()) {
    return bad();
  }
  const auto& type = json["type"].get_ref<const std::string&>();
  double x = json["x"].get<double>();
  double y = json["y"].get<double>();
  // The range is the same on both sides, so -2147483648 is refused although an int32 could hold
  // it. Checking before the casts below matters, since converting an out-of-range double to an
  // integer is undefined.
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (!in_range(x, -kMax, kMax) || !in_range(y, -kMax, kMax)) return bad();
  if (type == "Logical") return Position(LogicalPosition{x, y});
  if (type == "Physical" && json["x"].is_number_integer() && json["y"].is_number_integer()) {
    return Position(PhysicalPosition{std::int32_t(x), std::int32_t(y)});
  }
  return bad();
}

// Follows the same steps as read_position, but the range starts at 0: an empty size passes and a
// negative one does not. The upper limit is the int32 maximum, 2147483647, even though physical
// sizes are stored unsigned.
std::expected<Size, ArgError> read_size(const CommandArgs& args, std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  const auto& json = value->get();
  auto bad = [&] { return std::unexpected(args.invalid_type(key, json, kExpectSize)); };
  if (!json.is_object() || !json.contains("type") || !json["type"].is_string() ||
      !json.contains("width") || !json.contains("height") || !json["width"].is_number() ||
      !json["height"].is_number()) {
    return bad();
  }
  const auto& type = json["type"].get_ref<const std::string&>();
  double width = json["width"].get<double>();
  double height = json["height"].get<double>();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  if (!in_range(width, 0, kMax) || !in_range(height, 0, kMax)) return bad();
  if (type == "Logical") return Size(LogicalSize{width, height});
  if (type == "Physical" && json["width"].is_number_integer() &&
      json["height"].is_number_integer()) {
    return Size(PhysicalSize{std::uint32_t(width), std::uint32_t(height)});
  }
  return bad();
}

nlohmann::json to_json(PhysicalPosition position) { return {{"x", position.x}, {"y", position.y}}; }
nlohmann::json to_json(PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

// No monitor becomes null, and so does a missing name, so a page sees the "name" key either way.
nlohmann::json to_json(const std::optional<Monitor>& monitor) {
  if (!monitor) return nullptr;
  return {{"name", monitor->name ? nlohmann::json(*monitor->name) : nlohmann::json(nullptr)},
          {"position", to_json(monitor->position)},
          {"size", to_json(monitor->size)},
          {"workArea",
           {{"position", to_json(monitor->work_area.position)},
            {"size", to_json(monitor->work_area.size)}}},
          {"scaleFactor", monitor->scale_factor}};
}

std::expected<std::optional<Image>, std::string> read_image_ref(const BuiltinState& state,
                                                                const CommandArgs& args,
                                                                std::string_view key) {
  auto rid = read_optional_rid(args, key);
  if (!rid) return std::unexpected(rid.error().display());
  // No id is a valid answer and gives an empty optional, whereas an id that is closed or belongs
  // to another type of resource is an error.
  if (!*rid) return std::optional<Image>();
  auto image = state.resources.get_as<ImageResource>(**rid);
  if (!image) return std::unexpected(fmt::format("resource {} is not an open image", **rid));
  return std::optional<Image>(image->image);
}

std::expected<std::shared_ptr<MenuEntry>, std::string> read_entry_ref(const BuiltinState& state,
                                                                      const CommandArgs& args,
                                                                      std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error().display());
  const nlohmann::json& ref = value->get();
  std::optional<MenuKind> kind;
  // Starts as the whole argument, for the bare id form, and is narrowed to the first element once
  // the pair form is recognised. An array of another shape stays whole and fails in read_rid.
  nlohmann::json rid_value = ref;
  if (ref.is_array() && ref.size() == 2 && ref[1].is_string()) {
    kind = menu_kind_from_name(ref[1].get_ref<const std::string&>());
    if (!kind) return std::unexpected(args.invalid_type(key, ref[1], "a menu kind").display());
    rid_value = ref[0];
  }
  // Wrapping the id in an object of its own lets read_rid apply its number rules. Its error would
  // name "rid", so the refusal below is worded again with the caller's key and the full value.
  nlohmann::json holder = {{"rid", rid_value}};
  auto rid = read_rid(CommandArgs(args.command(), holder));
  if (!rid)
    return std::unexpected(
        args.invalid_type(key, ref, "a menu resource id or [rid, kind]").display());
  auto entry = state.resources.get_as<MenuEntry>(*rid);
  if (!entry)
    return std::unexpected(fmt::format("resource {} is not an open menu or menu item", *rid));
  // The kind in a pair is a check on the id, not a conversion: [3, "Submenu"] for a check item is
  // refused with "resource 3 is a Check, not a Submenu".
  if (kind && *kind != entry->kind) {
    return std::unexpected(fmt::format("resource {} is a {}, not a {}", *rid,
                                       menu_kind_name(entry->kind), menu_kind_name(*kind)));
  }
  return entry;
}

ResourceId rid_of(BuiltinState& state, const std::shared_ptr<MenuEntry>& entry) {
  // The remembered id may have been closed since, so it counts only if the table still holds this
  // same entry under it. Otherwise the entry is added again and the new id replaces the old one,
  // which keeps one current id per token.
  if (auto found = state.menu_ids.find(entry->token); found != state.menu_ids.end()) {
    if (state.resources.get_as<MenuEntry>(found->second) == entry) return found->second;
  }
  ResourceId rid = state.resources.add(entry);
  state.menu_ids[entry->token] = rid;
  return rid;
}

}  // namespace murmurscope::shell::builtin
