// The "image" page plugin: images from RGBA bytes, encoded bytes or the application's own files,
// held as resources.
#include <fmt/format.h>

#include "shell/core/app/path_resolver.h"
#include "shell/core/authority/path_scope.h"
#include "shell/core/builtin/plugin_factories.h"

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads the number as signed so that negative input is caught by the lower bound; an unsigned
// value too large for int64 turns negative and is caught there as well.
std::expected<std::uint32_t, ArgError> read_dimension(const CommandArgs& args,
                                                      std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  const json& number = value->get();
  if (!number.is_number_integer() || number.get<std::int64_t>() <= 0 ||
      number.get<std::int64_t>() > 16384) {
    return std::unexpected(args.invalid_type(key, number, "an image dimension from 1 to 16384"));
  }
  return static_cast<std::uint32_t>(number.get<std::int64_t>());
}

// Reads a JSON array of numbers from 0 to 255. One bad item, such as 256 or 1.5, refuses the whole
// list, and the error shows that item, not the array. An empty array is accepted here and left to
// the caller to judge.
std::expected<std::vector<std::uint8_t>, ArgError> read_bytes(const CommandArgs& args,
                                                              std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  const json& list = value->get();
  if (!list.is_array()) return std::unexpected(args.invalid_type(key, list, "a sequence of bytes"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(list.size());
  for (const auto& item : list) {
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
        item.get<std::int64_t>() > 255) {
      return std::unexpected(args.invalid_type(key, item, "u8"));
    }
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return bytes;
}

// The three creating commands end in the same helper, which stores the image in the shared table
// and answers with its id; "rgba" and "size" start from such an id. The handlers hold the state by
// shared pointer, so it lives as long as they do.
class ImagePlugin : public CommandPlugin {
 public:
  explicit ImagePlugin(std::shared_ptr<BuiltinState> state) : CommandPlugin("image") {
    // Taking a result, not an image, lets the decoding and loading calls pass their outcome
    // straight in: a failure becomes the rejection and adds nothing to the table.
    auto keep = [state](const Invoke& invoke, const ShellResult<Image>& image) {
      if (!image) return reject(invoke, image.error());
      invoke.resolver.resolve(state->resources.add(std::make_shared<ImageResource>(*image)));
    };
    add("new", [keep](Invoke& invoke, const CommandArgs& args) {
      auto rgba = read_bytes(args, "rgba");
      if (!rgba) return reject(invoke, rgba.error());
      auto width = read_dimension(args, "width");
      if (!width) return reject(invoke, width.error());
      auto height = read_dimension(args, "height");
      if (!height) return reject(invoke, height.error());
      // Four bytes per pixel, so 2 × 3 pixels need exactly 24. With both sides limited to 16384
      // the product is at most 1073741824, which fits even a 32-bit size_t.
      if (rgba->size() != std::size_t(*width) * *height * 4) {
        return invoke.resolver.reject(
            fmt::format("the image data has {} bytes, but {} × {} RGBA pixels need {}",
                        rgba->size(), *width, *height, std::size_t(*width) * *height * 4));
      }
      keep(invoke, Image{std::move(*rgba), *width, *height});
    });
    add("from_bytes", [keep](Invoke& invoke, const CommandArgs& args) {
      // A call whose payload is raw bytes carries the encoded image itself and is decoded without
      // looking at the arguments. Otherwise the bytes come as a JSON array under "bytes".
      if (const auto* raw = std::get_if<std::vector<std::uint8_t>>(&invoke.payload)) {
        return keep(invoke, invoke.app.decode_image(*raw));
      }
      auto bytes = read_bytes(args, "bytes");
      if (!bytes) return reject(invoke, bytes.error());
      keep(invoke, invoke.app.decode_image(*bytes));
    });
    // Only the application's own folders: a page must not read the user's files through images.
    add("from_path", [keep](Invoke& invoke, const CommandArgs& args) {
      auto path = args.string("path", kExpectString);
      if (!path) return reject(invoke, path.error());
      const PathResolver& paths = invoke.app.path();
      auto resource = paths.resource_dir();
      fs::path wanted{std::string(*path)};
      // A relative path is taken from the resource folder, so "icons/a.png" means that file among
      // the resources. This has to happen before the scope check, which judges the resulting path.
      if (wanted.is_relative() && resource) wanted = *resource / wanted;
      auto scope = PathScope::from_patterns(
          {"$RESOURCE", "$RESOURCE/**", "$APPLOCALDATA/**"}, {},
          [&paths](std::string_view variable) -> std::optional<fs::path> {
            // A variable other than these two yields a default result, which holds an empty path
            // and so ends up as no folder below, just like a folder that could not be found.
            auto folder = variable == "RESOURCE"       ? paths.resource_dir()
                          : variable == "APPLOCALDATA" ? paths.app_local_data_dir()
                                                       : ShellResult<fs::path>();
            if (!folder || folder->empty()) return std::nullopt;
            return *folder;
          });
      if (!scope) return invoke.resolver.reject(scope.error());
      auto allowed = scope->check(wanted);
      if (!allowed) return invoke.resolver.reject(allowed.error());
      // Loads the path that the check returned, not the one the page sent, so the file opened is
      // the one that was judged.
      keep(invoke, invoke.app.load_image(*allowed));
    });
    // Answers with the pixel bytes themselves, not with a JSON object as "size" does.
    add("rgba", [state](Invoke& invoke, const CommandArgs& args) {
      auto image = image_of(*state, args);
      if (!image) return invoke.resolver.reject(image.error());
      invoke.resolver.resolve((*image)->image.rgba);
    });
    add("size", [state](Invoke& invoke, const CommandArgs& args) {
      auto image = image_of(*state, args);
      if (!image) return invoke.resolver.reject(image.error());
      invoke.resolver.resolve(
          json{{"width", (*image)->image.width}, {"height", (*image)->image.height}});
    });
  }

 private:
  // Finds the image for the "rid" argument, and refuses an id that is closed or names another kind
  // of resource. The shared pointer it returns keeps the image alive while the handler answers.
  static std::expected<std::shared_ptr<ImageResource>, std::string> image_of(
      const BuiltinState& state, const CommandArgs& args) {
    auto rid = read_rid(args);
    if (!rid) return std::unexpected(rid.error().display());
    auto image = state.resources.get_as<ImageResource>(*rid);
    if (!image) return std::unexpected(fmt::format("resource {} is not an open image", *rid));
    return image;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_image_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<ImagePlugin>(std::move(state));
}

}  // namespace murmurscope::shell::builtin
