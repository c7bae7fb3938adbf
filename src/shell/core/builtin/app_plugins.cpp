/*
 * Answers page commands about the application, paths, images, resource handles and tray icons. A
 * plugin registers named handlers in its constructor; a typical handler reads its arguments,
 * rejects on the first bad one and otherwise resolves with a value. Images, menu entries and trays
 * live in the resource table of the shared BuiltinState: a page gets an id, and later commands
 * turn that id back into an object of the expected type. Two maps beside the table remember which
 * id a tray or menu entry already has, so closing a resource must clear them as well.
 */
#include "shell/core/builtin/app_plugins.h"

#include <array>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "log_pipeline/log.h"
#include "shell/core/app/context.h"
#include "shell/core/app/path_resolver.h"
#include "shell/core/authority/path_scope.h"
#include "shell/core/builtin/builtin_plugins.h"

namespace murmurscope::shell::builtin {
namespace {

constexpr std::string_view kTarget = "Murmurscope::shell::builtin";

using nlohmann::json;
namespace fs = std::filesystem;

// ---- app ----------------------------------------------------------------------------------

class AppPlugin : public CommandPlugin {
 public:
  explicit AppPlugin(std::shared_ptr<BuiltinState> state) : CommandPlugin("app") {
    // The facts are read through the Invoke when the command runs, so the constructor needs no
    // application handle.
    add("version", [](Invoke& invoke, const CommandArgs&) {
      invoke.resolver.resolve(invoke.app.context().version);
    });
    add("name", [](Invoke& invoke, const CommandArgs&) {
      invoke.resolver.resolve(invoke.app.context().product_name);
    });
    add("identifier", [](Invoke& invoke, const CommandArgs&) {
      invoke.resolver.resolve(invoke.app.context().identifier);
    });
    add("shell_version",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(kShellVersion); });
    // The program runs as a plain executable, not from one of the known package formats.
    add("bundle_type",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(nullptr); });
    add("supports_multiple_windows",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(true); });
    add("default_window_icon", [state](Invoke& invoke, const CommandArgs&) {
      const auto& icon = invoke.app.context().default_window_icon;
      if (!icon) return invoke.resolver.resolve(nullptr);
      // Each call adds a new resource, so asking twice gives the page two ids to close.
      invoke.resolver.resolve(state->resources.add(std::make_shared<ImageResource>(*icon)));
    });
    // The application listeners serve mobile events (the back button) that a desktop never sends.
    for (const char* command : {"register_listener", "remove_listener"}) {
      add(command, [](Invoke& invoke, const CommandArgs&) {
        invoke.resolver.reject(unavailable_text("Application listeners"));
      });
    }
  }
};

// ---- path ---------------------------------------------------------------------------------

// Lexically normal, without a trailing separator; "." for nothing.
std::string normal_text(const fs::path& path) {
  // Works on the text alone, so links are not followed: "/a/b/../c/" becomes "/a/c/" and the loop
  // leaves "/a/c". The size test keeps the root "/" from being stripped to nothing.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? std::string(".") : text;
}

// One item that is not a string fails the whole list, so callers never see part of it. An empty
// array is valid: "join" then answers "." and "resolve" answers the working folder.
std::expected<std::vector<std::string>, ArgError> read_paths(const CommandArgs& args) {
  auto value = args.value("paths");
  if (!value) return std::unexpected(value.error());
  const json& list = value->get();
  if (!list.is_array())
    return std::unexpected(args.invalid_type("paths", list, "a sequence of strings"));
  std::vector<std::string> paths;
  for (const auto& item : list) {
    if (!item.is_string()) return std::unexpected(args.invalid_type("paths", item, kExpectString));
    paths.push_back(item.get<std::string>());
  }
  return paths;
}

// Pairs a folder name with its key in user-dirs.dirs. A name added here must also go into kNames,
// or resolve_directory rejects it before base_directory gets to look.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kUserDirs = {{
    {"Audio", "XDG_MUSIC_DIR"},
    {"Desktop", "XDG_DESKTOP_DIR"},
    {"Document", "XDG_DOCUMENTS_DIR"},
    {"Download", "XDG_DOWNLOAD_DIR"},
    {"Picture", "XDG_PICTURES_DIR"},
    {"Public", "XDG_PUBLICSHARE_DIR"},
    {"Video", "XDG_VIDEOS_DIR"},
    {"Template", "XDG_TEMPLATES_DIR"},
}};

// Text for the error message; the test itself uses kNames in resolve_directory, so the two lists
// must change together.
constexpr std::string_view kDirectoryNames =
    "one of AppCache, AppConfig, AppData, AppLocalData, AppLog, Audio, Cache, Config, Data, "
    "Desktop, Document, "
    "Download, Executable, Font, Home, LocalData, Picture, Public, Resource, Runtime, Temp, "
    "Template, Video";

ShellResult<fs::path> unknown(std::string why) {
  return std::unexpected(ShellError{ShellError::Kind::kUnknownPath, std::move(why)});
}

// A folder of the user's "user-dirs.dirs" ("$HOME/Downloads"); the desktop falls back to ~/Desktop.
ShellResult<fs::path> user_folder(const PathResolver& paths, std::string_view name,
                                  std::string_view variable) {
  auto home = paths.environment("HOME");
  // Checked before the file is read, because HOME replaces "$HOME" in the entries and is the base
  // of the Desktop fallback. Without an absolute HOME the lookup fails even if the file lists a
  // full path.
  if (!home || home->empty() || home->front() != '/') return unknown("HOME names no folder");
  auto config = paths.user_dir("XDG_CONFIG_HOME", ".config");
  if (config) {
    // A file that cannot be opened needs no test of its own: the first getline fails and the code
    // after the loop decides.
    std::ifstream file(*config / "user-dirs.dirs");
    std::string line;
    std::string prefix = fmt::format("{}=\"", variable);
    while (std::getline(file, line)) {
      // The length test keeps the opening quote from passing as the closing one. The line
      // XDG_MUSIC_DIR=" has 15 characters, all of them prefix, and is skipped because at least 16
      // are needed.
      if (!line.starts_with(prefix) || line.size() < prefix.size() + 1 || line.back() != '"')
        continue;
      std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
      // "$HOME" is five characters long: with HOME as /home/u, "$HOME/Music" becomes
      // "/home/u/Music".
      if (value.starts_with("$HOME")) value = *home + value.substr(5);
      // An empty or relative value does not end the search; the first line with an absolute one
      // wins.
      if (!value.empty() && value.front() == '/') return fs::path(value);
    }
  }
  if (name == "Desktop") return fs::path(*home) / "Desktop";
  return unknown(fmt::format("the user has no {} folder", name));
}

// Maps a directory name to its folder. Some names share one: AppData equals AppConfig, and Data
// equals LocalData. An error means that the environment or the resolver has no answer for the
// name.
ShellResult<fs::path> base_directory(const AppHandle& app, std::string_view name) {
  const PathResolver& paths = app.path();
  for (auto [known, variable] : kUserDirs) {
    if (name == known) return user_folder(paths, name, variable);
  }
  // Adds the application's identifier below a folder that programs share, so AppCache is Cache
  // plus one more level. A failed base is passed on with its own error.
  auto within = [&](ShellResult<fs::path> base) -> ShellResult<fs::path> {
    if (!base) return base;
    return *base / paths.identifier();
  };
  if (name == "AppLocalData") return paths.app_local_data_dir();
  if (name == "AppLog") return paths.app_log_dir();
  if (name == "AppData" || name == "AppConfig") return paths.app_data_dir();
  if (name == "AppCache") return within(paths.user_dir("XDG_CACHE_HOME", ".cache"));
  if (name == "Resource") return paths.resource_dir();
  if (name == "Cache") return paths.user_dir("XDG_CACHE_HOME", ".cache");
  if (name == "Config") return paths.user_dir("XDG_CONFIG_HOME", ".config");
  if (name == "Data" || name == "LocalData") return paths.user_dir("XDG_DATA_HOME", ".local/share");
  if (name == "Executable") return paths.user_dir("XDG_BIN_HOME", ".local/bin");
  if (name == "Font") {
    auto data = paths.user_dir("XDG_DATA_HOME", ".local/share");
    if (!data) return data;
    return *data / "fonts";
  }
  if (name == "Home") {
    auto home = paths.environment("HOME");
    if (!home || home->empty() || home->front() != '/') return unknown("HOME names no folder");
    return fs::path(*home);
  }
  if (name == "Runtime") {
    auto runtime = paths.environment("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty() || runtime->front() != '/')
      return unknown("XDG_RUNTIME_DIR names no folder");
    return fs::path(*runtime);
  }
  if (name == "Temp") {
    auto temp = paths.environment("TMPDIR");
    // Unlike Home and Runtime, this case cannot fail: an unset, empty or relative TMPDIR gives
    // "/tmp".
    return fs::path(temp && !temp->empty() && temp->front() == '/' ? *temp : "/tmp");
  }
  // The caller filters names by kNames first, so this answers for a name that was added there but
  // has no case here.
  return std::unexpected(ShellError{ShellError::Kind::kUnknownPath, std::string(name)});
}

// The name and the relative part are both checked before the folder is looked up, so bad input
// gets its own message even when the folder cannot be found.
void resolve_directory(Invoke& invoke, const CommandArgs& args) {
  auto name = args.value("directory");
  if (!name) return reject(invoke, name.error());
  static constexpr std::array<std::string_view, 23> kNames = {
      "AppCache",   "AppConfig", "AppData", "AppLocalData", "AppLog",   "Audio",
      "Cache",      "Config",    "Data",    "Desktop",      "Document", "Download",
      "Executable", "Font",      "Home",    "LocalData",    "Picture",  "Public",
      "Resource",   "Runtime",   "Temp",    "Template",     "Video"};
  const json& value = name->get();
  // The type test must come first, since get_ref throws on a value that is not a string.
  if (!value.is_string() || std::find(kNames.begin(), kNames.end(),
                                      value.get_ref<const std::string&>()) == kNames.end()) {
    return reject(invoke, args.invalid_type("directory", value, kDirectoryNames));
  }
  auto relative = args.optional_string("path");
  if (!relative) return reject(invoke, relative.error());
  fs::path inside;
  if (*relative && !(*relative)->empty()) {
    inside = fs::path(std::string(**relative));
    bool climbs = false;
    // Compares whole components, so "a..b" passes while "a/../b" is refused, although it would end
    // up inside the folder again.
    for (const auto& part : inside) climbs = climbs || part == "..";
    if (inside.is_absolute() || climbs) {
      return invoke.resolver.reject(
          fmt::format("the path `{}` must stay inside the folder", **relative));
    }
  }
  auto base = base_directory(invoke.app, value.get_ref<const std::string&>());
  if (!base) return reject(invoke, base.error());
  // Without a relative part the base goes out as it was found, not normalized. Otherwise
  // "docs/./x" under "/home/u" gives "/home/u/docs/x".
  invoke.resolver.resolve(inside.empty() ? base->string() : normal_text(*base / inside));
}

// node's path.resolve: from the right until a path is absolute, else from the working folder.
std::string resolve_paths(const std::vector<std::string>& paths) {
  // Each step puts the next path to the left in front of what is collected. For "/a", "/b", "c"
  // the loop builds "c/", then "/b/c/", and stops there, so "/a" plays no part. The trailing slash
  // comes from appending the empty path, and normal_text takes it off.
  fs::path resolved;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->empty()) continue;
    resolved = fs::path(*it) / resolved;
    if (resolved.is_absolute()) break;
  }
  if (!resolved.is_absolute()) {
    std::error_code error;
    // With an error code the call does not throw; on failure it returns an empty path and the
    // result stays relative.
    resolved = fs::current_path(error) / resolved;
  }
  return normal_text(resolved);
}

// Apart from resolve_directory, the commands compute on path text and at most ask for the working
// folder, so the paths they are given need not exist.
class PathPlugin : public CommandPlugin {
 public:
  PathPlugin() : CommandPlugin("path") {
    add("resolve_directory", &resolve_directory);
    add("join", [](Invoke& invoke, const CommandArgs& args) {
      auto paths = read_paths(args);
      if (!paths) return reject(invoke, paths.error());
      fs::path joined;
      for (const auto& part : *paths) {
        // Joining never restarts at an absolute part: "/a" + "/b" is "/a/b".
        std::string_view rest = part;
        // The "/" operator of std::filesystem drops the left side when the right one is absolute,
        // so later parts lose their leading slashes. The first non-empty part keeps its own, which
        // decides whether the result is absolute.
        if (!joined.empty()) {
          while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        }
        joined /= fs::path(std::string(rest));
      }
      invoke.resolver.resolve(normal_text(joined));
    });
    add("resolve", [](Invoke& invoke, const CommandArgs& args) {
      auto paths = read_paths(args);
      if (!paths) return reject(invoke, paths.error());
      invoke.resolver.resolve(resolve_paths(*paths));
    });
    add("normalize", with_path([](const std::string& path) { return json(normal_text(path)); }));
    add("is_absolute",
        with_path([](const std::string& path) { return json(fs::path(path).is_absolute()); }));
    add("dirname", with_path([](const std::string& path) {
          // Normalizing first removes a trailing slash that would otherwise count as an empty last
          // name: "/a/b/" gives "/a". A bare "b" has an empty parent and gives ".".
          std::string normal = normal_text(path);
          if (normal == "/") return json("/");
          auto parent = fs::path(normal).parent_path();
          return json(parent.empty() ? std::string(".") : parent.string());
        }));
    // Without the dot; empty when the name has no extension.
    add("extname", with_path([](const std::string& path) {
          // Only the last extension counts: "x.tar.gz" gives "gz". A leading dot belongs to the
          // name, so ".profile" gives an empty string.
          auto extension = fs::path(normal_text(path)).extension().string();
          return json(extension.empty() ? extension : extension.substr(1));
        }));
    add("basename", [](Invoke& invoke, const CommandArgs& args) {
      auto path = args.string("path", kExpectString);
      if (!path) return reject(invoke, path.error());
      auto ext = args.optional_string("ext");
      if (!ext) return reject(invoke, ext.error());
      std::string normal = normal_text(std::string(*path));
      std::string name = normal == "/" ? std::string() : fs::path(normal).filename().string();
      // The suffix comes off only when something remains: "a.txt" with ".txt" gives "a", but a
      // file named ".txt" keeps its whole name.
      if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
        name.resize(name.size() - (*ext)->size());
      }
      invoke.resolver.resolve(name);
    });
  }

 private:
  // Turns a function from path text to JSON into a handler, so that the commands with a single
  // "path" argument read it and reject it in the same way.
  template <typename F>
  static Handler with_path(F operation) {
    return [operation](Invoke& invoke, const CommandArgs& args) {
      auto path = args.string("path", kExpectString);
      if (!path) return reject(invoke, path.error());
      invoke.resolver.resolve(operation(std::string(*path)));
    };
  }
};

// ---- image --------------------------------------------------------------------------------

std::expected<std::uint32_t, ArgError> read_dimension(const CommandArgs& args,
                                                      std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  const json& number = value->get();
  // The integer test comes before the conversions. The upper limit also bounds the byte count
  // computed in "new": 16384 × 16384 × 4 is 1,073,741,824, so that product cannot overflow.
  if (!number.is_number_integer() || number.get<std::int64_t>() <= 0 ||
      number.get<std::int64_t>() > 16384) {
    return std::unexpected(args.invalid_type(key, number, "an image dimension from 1 to 16384"));
  }
  return static_cast<std::uint32_t>(number.get<std::int64_t>());
}

// Reads bytes sent as a JSON array of numbers. The first bad item fails the list, and the error
// describes that item instead of the whole array.
std::expected<std::vector<std::uint8_t>, ArgError> read_bytes(const CommandArgs& args,
                                                              std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error());
  const json& list = value->get();
  if (!list.is_array()) return std::unexpected(args.invalid_type(key, list, "a sequence of bytes"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(list.size());
  for (const auto& item : list) {
    // Out-of-range numbers are refused, not wrapped: the cast below would turn 256 into 0. A
    // number written as 1.0 is refused as well, because it is not stored as an integer.
    if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
        item.get<std::int64_t>() > 255) {
      return std::unexpected(args.invalid_type(key, item, "u8"));
    }
    bytes.push_back(static_cast<std::uint8_t>(item.get<std::int64_t>()));
  }
  return bytes;
}

class ImagePlugin : public CommandPlugin {
 public:
  explicit ImagePlugin(std::shared_ptr<BuiltinState> state) : CommandPlugin("image") {
    // Last step of the three commands that make an image: it passes on a decoding or loading
    // error, or stores the image and answers with the new id. The handlers hold copies of this
    // lambda, and these share one state through the captured pointer.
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
      // Ties the buffer to its dimensions before anything is stored, so readers of the image can
      // rely on four bytes for each pixel: 2 × 3 pixels need exactly 24 bytes.
      if (rgba->size() != std::size_t(*width) * *height * 4) {
        return invoke.resolver.reject(
            fmt::format("the image data has {} bytes, but {} × {} RGBA pixels need {}",
                        rgba->size(), *width, *height, std::size_t(*width) * *height * 4));
      }
      keep(invoke, Image{std::move(*rgba), *width, *height});
    });
    add("from_bytes", [keep](Invoke& invoke, const CommandArgs& args) {
      // A payload that is already a byte vector is decoded directly; otherwise the same encoded
      // bytes are expected as a number array under "bytes".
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
      // Relative paths count from the resource folder. If that folder is unknown, the path stays
      // relative and goes to the scope check as it is.
      if (wanted.is_relative() && resource) wanted = *resource / wanted;
      auto scope = PathScope::from_patterns(
          {"$RESOURCE", "$RESOURCE/**", "$APPLOCALDATA/**"}, {},
          [&paths](std::string_view variable) -> std::optional<fs::path> {
            // For any other variable the default result holds an empty path, not an error, so the
            // empty test below is what turns it into nullopt.
            auto folder = variable == "RESOURCE"       ? paths.resource_dir()
                          : variable == "APPLOCALDATA" ? paths.app_local_data_dir()
                                                       : ShellResult<fs::path>();
            if (!folder || folder->empty()) return std::nullopt;
            return *folder;
          });
      if (!scope) return invoke.resolver.reject(scope.error());
      auto allowed = scope->check(wanted);
      if (!allowed) return invoke.resolver.reject(allowed.error());
      // Loads the path that the check returned and not the page's text, so the file opened is the
      // one that was tested.
      keep(invoke, invoke.app.load_image(*allowed));
    });
    // The pixel bytes go out without dimensions; a page also needs "size" to split them into rows.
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
  // The lookup tests the type too, so the id of a menu gets the same error as a closed image. The
  // returned pointer keeps the image alive while the handler reads it.
  static std::expected<std::shared_ptr<ImageResource>, std::string> image_of(
      const BuiltinState& state, const CommandArgs& args) {
    auto rid = read_rid(args);
    if (!rid) return std::unexpected(rid.error().display());
    auto image = state.resources.get_as<ImageResource>(*rid);
    if (!image) return std::unexpected(fmt::format("resource {} is not an open image", *rid));
    return image;
  }
};

// ---- resources ----------------------------------------------------------------------------

class ResourcesPlugin : public CommandPlugin {
 public:
  explicit ResourcesPlugin(std::shared_ptr<BuiltinState> state) : CommandPlugin("resources") {
    // Closing what is closed already is harmless: pages close in their clean-up paths.
    add("close", [state](Invoke& invoke, const CommandArgs& args) {
      auto rid = read_rid(args);
      if (!rid) return reject(invoke, rid.error());
      // This has to happen before the close below: the token that keys menu_ids can be read only
      // while the entry is still in the table.
      if (auto entry = state->resources.get_as<MenuEntry>(*rid))
        state->menu_ids.erase(entry->token);
      // The map is keyed by the tray's text id, so the entry for this resource must be searched by
      // value.
      std::erase_if(state->tray_ids, [&](const auto& item) { return item.second == *rid; });
      state->resources.close(*rid);
      invoke.resolver.resolve(nullptr);
    });
  }
};

// ---- tray ---------------------------------------------------------------------------------

json tray_event_json(const TrayEvent& event) {
  // Both tables are indexed by the numeric value of an enum, so their order must follow the enum
  // declarations. A value added or moved there needs the same change here, or events get the wrong
  // name or read past the table.
  static constexpr std::array<std::string_view, 5> kTypes = {"Click", "DoubleClick", "Enter",
                                                             "Move", "Leave"};
  static constexpr std::array<std::string_view, 3> kButtons = {"Left", "Right", "Middle"};
  json out = {{"id", event.id},
              {"type", kTypes[static_cast<std::size_t>(event.kind)]},
              {"position", to_json(event.position)},
              {"rect", nullptr}};
  // Enter, Move and Leave carry no button, and a double click has a button but no up or down
  // state. Those members are then left out, whereas a missing rect is sent as null.
  if (event.kind == TrayEvent::Kind::kClick || event.kind == TrayEvent::Kind::kDoubleClick) {
    out["button"] = kButtons[static_cast<std::size_t>(event.button)];
  }
  if (event.kind == TrayEvent::Kind::kClick)
    out["buttonState"] = event.state == MouseButtonState::kUp ? "Up" : "Down";
  if (event.rect) {
    out["rect"] = {{"position", to_json(to_physical(event.rect->position, 1.0))},
                   {"size", to_json(to_physical(event.rect->size, 1.0))}};
  }
  return out;
}

// The handlers capture this, so the plugin must stay at its address and outlive them. The image
// and resources plugins capture the shared state instead.
class TrayPlugin : public CommandPlugin {
 public:
  explicit TrayPlugin(std::shared_ptr<BuiltinState> state)
      : CommandPlugin("tray"), state_(std::move(state)) {
    add("get_by_id", [this](Invoke& invoke, const CommandArgs& args) {
      auto id = args.string("id", kExpectString);
      if (!id) return reject(invoke, id.error());
      auto tray = invoke.app.tray_by_id(*id);
      // An unknown tray id is an answer of null, not an error, so a page can use this command to
      // test for a tray.
      if (!tray) return invoke.resolver.resolve(nullptr);
      invoke.resolver.resolve(rid_for(tray));
    });
    add("new", [this](Invoke& invoke, const CommandArgs& args) { create(invoke, args); });
    add("remove_by_id", [this](Invoke& invoke, const CommandArgs& args) {
      auto id = args.string("id", kExpectString);
      if (!id) return reject(invoke, id.error());
      auto removed = invoke.app.remove_tray(*id);
      // The menu side drops the tray only after the removal worked; a failed removal leaves the
      // tray and its menu connected.
      if (removed) state_->menus->forget_tray(*id);
      answer(invoke, removed);
    });
    add("set_menu", with_tray([this](Invoke& invoke, const CommandArgs& args,
                                     const std::shared_ptr<Tray>& tray) {
          std::shared_ptr<MenuEntry> menu;
          auto given = args.optional_value("menu");
          if (!given) return reject(invoke, given.error());
          // Without a "menu" value the pointer stays null and set_tray_menu is still called, so
          // leaving the argument out is a request of its own and not a mistake.
          if (*given) {
            auto entry = read_entry_ref(*state_, args, "menu");
            if (!entry) return invoke.resolver.reject(entry.error());
            // A valid id is not enough: a plain menu item has no items to show, so its kind is
            // named in the rejection.
            if (!(*entry)->holds_items()) {
              return invoke.resolver.reject(
                  fmt::format("a {} cannot be a tray menu", menu_kind_name((*entry)->kind)));
            }
            menu = *entry;
          }
          auto attached = state_->menus->set_tray_menu(invoke.app, tray, menu);
          // The page is told only success or failure, so a successful result's own value is
          // dropped here.
          answer(invoke,
                 attached ? ShellResult<>() : ShellResult<>(std::unexpected(attached.error())));
        }));
    // Shared by two commands. Without an "icon" argument, read_image_ref succeeds with an empty
    // optional, and that is handed to the tray.
    auto set_icon = [this](Invoke& invoke, const CommandArgs& args,
                           const std::shared_ptr<Tray>& tray) {
      auto icon = read_image_ref(*state_, args, "icon");
      if (!icon) return invoke.resolver.reject(icon.error());
      answer(invoke, tray->set_icon(*icon));
    };
    add("set_icon", with_tray(set_icon));
    // Template icons are a macOS notion; the icon itself is still set.
    add("set_icon_with_as_template", with_tray(set_icon));
    add("set_icon_as_template", with_tray(ignore));
    add("set_title",
        with_tray([](Invoke& invoke, const CommandArgs&, const std::shared_ptr<Tray>&) {
          std::string text = not_available_yet_text("The tray icon's title");
          log::info(kTarget, "{}", text);
          invoke.resolver.reject(text);
        }));
    // The icon's images go to the shell's own private folder, whatever a page names.
    add("set_temp_dir_path", with_tray(ignore));
    // This tray always opens its menu on a click; the wish is noted by nobody.
    add("set_show_menu_on_left_click", with_tray(ignore));
    add("set_tooltip",
        with_tray([](Invoke& invoke, const CommandArgs& args, const std::shared_ptr<Tray>& tray) {
          auto tooltip = args.optional_string("tooltip");
          if (!tooltip) return reject(invoke, tooltip.error());
          // Keeps a missing tooltip apart from an empty one: the first reaches the tray as
          // nullopt, the second as an empty string.
          answer(invoke, tray->set_tooltip(*tooltip ? std::optional<std::string>(**tooltip)
                                                    : std::nullopt));
        }));
    add("set_visible",
        with_tray([](Invoke& invoke, const CommandArgs& args, const std::shared_ptr<Tray>& tray) {
          auto visible = args.boolean("visible");
          if (!visible) return reject(invoke, visible.error());
          answer(invoke, tray->set_visible(*visible));
        }));
  }

 private:
  using TrayHandler =
      std::function<void(Invoke&, const CommandArgs&, const std::shared_ptr<Tray>&)>;

  // Answers success without doing anything, so a page goes on after a command that has no effect
  // here. with_tray has already checked the id, so a bad one is still rejected.
  static void ignore(Invoke& invoke, const CommandArgs&, const std::shared_ptr<Tray>&) {
    invoke.resolver.resolve(nullptr);
  }

  // Puts the shared lookup in front of a tray command: from the id to the resource, then to its
  // tray. The wrapped handler runs only when both are there, so it need not test the pointer.
  Handler with_tray(TrayHandler handler) {
    return [this, handler](Invoke& invoke, const CommandArgs& args) {
      auto rid = read_rid(args);
      if (!rid) return reject(invoke, rid.error());
      auto resource = state_->resources.get_as<TrayResource>(*rid);
      if (!resource)
        return invoke.resolver.reject(fmt::format("resource {} is not an open tray icon", *rid));
      // A resource can outlast its tray: remove_by_id works on the text id and does not itself
      // close the page's resource.
      if (resource->tray->removed())
        return reject(invoke, ShellError{ShellError::Kind::kTrayNotFound, resource->tray->id()});
      handler(invoke, args, resource->tray);
    };
  }

  // Gives one tray the same resource id on repeated calls.
  ResourceId rid_for(const std::shared_ptr<Tray>& tray) {
    if (auto found = state_->tray_ids.find(tray->id()); found != state_->tray_ids.end()) {
      auto open = state_->resources.get_as<TrayResource>(found->second);
      // The remembered id counts only while its resource is open and holds this very tray. A new
      // tray that reuses the text id of a removed one gets a fresh resource, and the map entry is
      // overwritten.
      if (open && open->tray == tray) return found->second;
    }
    ResourceId rid = state_->resources.add(std::make_shared<TrayResource>(tray));
    state_->tray_ids[tray->id()] = rid;
    return rid;
  }

  // Reads the options before it creates the tray, so a rejected option leaves no icon behind. Only
  // attaching the menu can fail after that, and then the tray is removed again.
  void create(Invoke& invoke, const CommandArgs& args) {
    auto given = args.optional_value("options");
    if (!given) return reject(invoke, given.error());
    json options = *given ? **given : json::object();
    if (!options.is_object())
      return reject(invoke, args.invalid_type("options", options, "tray options"));
    // A CommandArgs over the options object lets the usual readers work on its members under the
    // same command name.
    CommandArgs option_args(args.command(), options);
    TrayConfig config;
    auto id = option_args.optional_string("id");
    if (!id) return reject(invoke, id.error());
    // Generated ids count up from "tray-1" for this plugin. A number is used up even if a later
    // step fails.
    config.id = *id ? std::string(**id) : fmt::format("tray-{}", ++created_);
    if (config.id.empty())
      return reject(invoke, option_args.invalid_type("id", options["id"], "a non-empty string"));
    auto icon = read_image_ref(*state_, option_args, "icon");
    if (!icon) return invoke.resolver.reject(icon.error());
    config.icon = *icon;
    auto tooltip = option_args.optional_string("tooltip");
    if (!tooltip) return reject(invoke, tooltip.error());
    if (*tooltip) config.tooltip = std::string(**tooltip);
    std::shared_ptr<MenuEntry> menu;
    if (auto menu_value = option_args.optional_value("menu"); menu_value && *menu_value) {
      auto entry = read_entry_ref(*state_, option_args, "menu");
      if (!entry) return invoke.resolver.reject(entry.error());
      if (!(*entry)->holds_items())
        return invoke.resolver.reject("a tray menu must be a Menu or a Submenu");
      menu = *entry;
    }
    // Copied into the callback because events arrive after this Invoke is gone. They go to the
    // webview that created the tray, and a failed delivery is ignored.
    std::string owner = invoke.webview_label;
    config.on_event = [owner](const AppHandle& app, const TrayEvent& event) {
      (void)app.emit_to(owner, kTrayEvent, tray_event_json(event));
    };
    auto tray = invoke.app.create_tray(std::move(config));
    if (!tray) return reject(invoke, tray.error());
    if (menu) {
      // The menu can be attached only once the tray exists. On failure the tray is taken away
      // again, so the page gets either a complete tray or an error.
      if (auto attached = state_->menus->set_tray_menu(invoke.app, *tray, menu); !attached) {
        (void)invoke.app.remove_tray((*tray)->id());
        return reject(invoke, attached.error());
      }
    }
    // The page gets both the resource id and the text id, since the latter may have been generated
    // here.
    invoke.resolver.resolve(json::array({rid_for(*tray), (*tray)->id()}));
  }

  std::shared_ptr<BuiltinState> state_;
  int created_ = 0;
};

}  // namespace

// Has three outcomes: no id gives an empty optional, an id that is not an open image gives an
// error, and otherwise the image is copied. Thanks to the copy, a page can close the image after
// handing it to a tray.
std::expected<std::optional<Image>, std::string> read_image_ref(const BuiltinState& state,
                                                                const CommandArgs& args,
                                                                std::string_view key) {
  auto rid = read_optional_rid(args, key);
  if (!rid) return std::unexpected(rid.error().display());
  if (!*rid) return std::optional<Image>();
  auto image = state.resources.get_as<ImageResource>(**rid);
  if (!image) return std::unexpected(fmt::format("resource {} is not an open image", **rid));
  return std::optional<Image>(image->image);
}

// Accepts a bare id such as 7 or a pair of id and kind name. The kind is only a cross-check: the
// entry is found by id, and a different kind is an error.
std::expected<std::shared_ptr<MenuEntry>, std::string> read_entry_ref(const BuiltinState& state,
                                                                      const CommandArgs& args,
                                                                      std::string_view key) {
  auto value = args.value(key);
  if (!value) return std::unexpected(value.error().display());
  const json& ref = value->get();
  std::optional<MenuKind> kind;
  json rid_value = ref;
  // Only a pair whose second item is a string is taken apart. An array of another shape stays
  // whole and goes to read_rid as it is.
  if (ref.is_array() && ref.size() == 2 && ref[1].is_string()) {
    kind = menu_kind_from_name(ref[1].get_ref<const std::string&>());
    if (!kind) return std::unexpected(args.invalid_type(key, ref[1], "a menu kind").display());
    rid_value = ref[0];
  }
  // Wrapped under "rid" so that read_rid applies its usual checks to the number. Its own error is
  // replaced below by one that names the caller's key.
  json holder = {{"rid", rid_value}};
  auto rid = read_rid(CommandArgs(args.command(), holder));
  if (!rid)
    return std::unexpected(
        args.invalid_type(key, ref, "a menu resource id or [rid, kind]").display());
  auto entry = state.resources.get_as<MenuEntry>(*rid);
  if (!entry)
    return std::unexpected(fmt::format("resource {} is not an open menu or menu item", *rid));
  if (kind && *kind != entry->kind) {
    return std::unexpected(fmt::format("resource {} is a {}, not a {}", *rid,
                                       menu_kind_name(entry->kind), menu_kind_name(*kind)));
  }
  return entry;
}

// The menu counterpart of rid_for, keyed by the entry's token. The pointer comparison rejects a
// remembered id that was closed or now holds something else; the entry then gets a new id.
ResourceId rid_of(BuiltinState& state, const std::shared_ptr<MenuEntry>& entry) {
  if (auto found = state.menu_ids.find(entry->token); found != state.menu_ids.end()) {
    if (state.resources.get_as<MenuEntry>(found->second) == entry) return found->second;
  }
  ResourceId rid = state.resources.add(entry);
  state.menu_ids[entry->token] = rid;
  return rid;
}

// The plugin classes are local to this source, so these factories are how the rest of the program
// gets them, as Plugin pointers that the caller owns. The path plugin takes no state because it
// stores no resources.
std::unique_ptr<Plugin> make_app_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<AppPlugin>(std::move(state));
}
std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }
std::unique_ptr<Plugin> make_image_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<ImagePlugin>(std::move(state));
}
std::unique_ptr<Plugin> make_resources_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<ResourcesPlugin>(std::move(state));
}
std::unique_ptr<Plugin> make_tray_plugin(std::shared_ptr<BuiltinState> state) {
  return std::make_unique<TrayPlugin>(std::move(state));
}

}  // namespace murmurscope::shell::builtin
