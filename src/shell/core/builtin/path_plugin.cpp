// The "path" page plugin: the named base folders ("resolve_directory") and node-style path text
// operations (join, resolve, normalize, dirname, extname, basename, is_absolute).
#include <array>

#include <fmt/format.h>

#include "shell/core/app/path_resolver.h"
#include "shell/core/builtin/plugin_factories.h"

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Lexically normal, without a trailing separator; "." for nothing.
std::string normal_text(const fs::path& path) {
  // Works on the text alone, so symbolic links are not followed and the path need not exist.
  // "a/b/../c/" becomes "a/c/" and then "a/c"; the size check keeps a lone "/" from being emptied.
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? std::string(".") : text;
}

// The first element that is not a string fails the whole call. An empty list is accepted: "join"
// then answers "." and "resolve" the working folder.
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

// Pairs the name a page uses with the variable handed to user_folder(). A name added here must
// also be added to kNames in resolve_directory(), which turns unknown names away before this table
// is read.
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

// Only the wording of the error for a refused name; the check itself uses kNames, so the two lists
// have to be changed together.
constexpr std::string_view kDirectoryNames =
    "one of AppCache, AppConfig, AppData, AppLocalData, AppLog, Audio, Cache, Config, Data, "
    "Desktop, Document, "
    "Download, Executable, Font, Home, LocalData, Picture, Public, Resource, Runtime, Temp, "
    "Template, Video";

ShellResult<fs::path> unknown(std::string why) {
  return std::unexpected(ShellError{ShellError::Kind::kUnknownPath, std::move(why)});
}

// Maps a name to its folder without creating anything here. A failure from the resolver is handed
// back as it is, so the page learns why a folder could not be found.
ShellResult<fs::path> base_directory(const AppHandle& app, std::string_view name) {
  const PathResolver& paths = app.path();
  for (auto [known, variable] : kUserDirs) {
    if (name == known) return paths.user_folder(name, variable);
  }
  // Appends the app's identifier to a shared base: /home/u/.cache with the identifier com.example
  // gives /home/u/.cache/com.example. An error in the base passes through unchanged.
  auto within = [&](ShellResult<fs::path> base) -> ShellResult<fs::path> {
    if (!base) return base;
    return *base / paths.identifier();
  };
  if (name == "AppLocalData") return paths.app_local_data_dir();
  if (name == "AppLog") return paths.app_log_dir();
  // Both names lead to the same folder, so a file written under one is found, or overwritten,
  // under the other.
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
    // A relative value is refused as well as a missing or empty one, because it would make the
    // folder depend on the working folder.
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
    // Unlike Home and Runtime, this does not fail: a missing, empty or relative TMPDIR falls back
    // to /tmp.
    return fs::path(temp && !temp->empty() && temp->front() == '/' ? *temp : "/tmp");
  }
  // Reached only if kNames lets a name in that no branch above handles.
  return std::unexpected(ShellError{ShellError::Kind::kUnknownPath, std::string(name)});
}

// Checks the name and the optional relative path before looking the folder up, so a bad argument
// is reported ahead of a missing folder.
void resolve_directory(Invoke& invoke, const CommandArgs& args) {
  auto name = args.value("directory");
  if (!name) return reject(invoke, name.error());
  static constexpr std::array<std::string_view, 23> kNames = {
      "AppCache",   "AppConfig", "AppData", "AppLocalData", "AppLog",   "Audio",
      "Cache",      "Config",    "Data",    "Desktop",      "Document", "Download",
      "Executable", "Font",      "Home",    "LocalData",    "Picture",  "Public",
      "Resource",   "Runtime",   "Temp",    "Template",     "Video"};
  const json& value = name->get();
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
    // Compares whole components, so "a..b" is accepted while "a/../b" is refused, although it
    // would end up inside the folder.
    for (const auto& part : inside) climbs = climbs || part == "..";
    // An absolute path has to be refused because operator/ lets an absolute right side replace the
    // left: base / "/x" is just "/x".
    if (inside.is_absolute() || climbs) {
      return invoke.resolver.reject(
          fmt::format("the path `{}` must stay inside the folder", **relative));
    }
  }
  auto base = base_directory(invoke.app, value.get_ref<const std::string&>());
  if (!base) return reject(invoke, base.error());
  // Without a relative path the base is answered as it came. Otherwise /home/u/.config with
  // "x/./y/" gives /home/u/.config/x/y.
  invoke.resolver.resolve(inside.empty() ? base->string() : normal_text(*base / inside));
}

// node's path.resolve: from the right until a path is absolute, else from the working folder.
std::string resolve_paths(const std::vector<std::string>& paths) {
  // Built from the back: for "/a", "b", "/c", "d" it takes "d", then "/c" in front of it, and
  // stops there. The answer is "/c/d", and "/a" and "b" are not looked at.
  fs::path resolved;
  for (auto it = paths.rbegin(); it != paths.rend(); ++it) {
    if (it->empty()) continue;
    resolved = fs::path(*it) / resolved;
    if (resolved.is_absolute()) break;
  }
  if (!resolved.is_absolute()) {
    std::error_code error;
    // current_path() gives an empty path on error instead of throwing, so in that case the answer
    // stays relative.
    resolved = fs::current_path(error) / resolved;
  }
  return normal_text(resolved);
}

// Registers the commands in its constructor and keeps no state of its own. Commands that take a
// single "path" share with_path(); "basename" is written out because it also takes an optional
// "ext", and "join" and "resolve" take lists through read_paths().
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
        if (!joined.empty()) {
          while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
        }
        // Leading slashes had to go because operator/= drops what was joined so far when the right
        // side is absolute. The first non-empty part keeps its slash, so "", "/a", "b" gives
        // "/a/b".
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
          // Normalizing first makes a trailing slash irrelevant: "/a/b/" gives "/a". A bare
          // "file.txt" has no parent and gives ".".
          std::string normal = normal_text(path);
          if (normal == "/") return json("/");
          auto parent = fs::path(normal).parent_path();
          return json(parent.empty() ? std::string(".") : parent.string());
        }));
    // Without the dot; empty when the name has no extension.
    add("extname", with_path([](const std::string& path) {
          // Only the last extension counts: "x.tar.gz" gives "gz". A name such as ".profile" has
          // none by the rules of std::filesystem, and "x." gives an empty text too.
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
      // The suffix is compared as plain text, dot included: "a.txt" with ".txt" gives "a", with
      // "txt" it gives "a.". The name must be longer than the suffix, so ".txt" with ".txt" stays
      // whole instead of becoming empty.
      if (*ext && !(*ext)->empty() && name.size() > (*ext)->size() && name.ends_with(**ext)) {
        name.resize(name.size() - (*ext)->size());
      }
      invoke.resolver.resolve(name);
    });
  }

 private:
  template <typename F>
  static Handler with_path(F operation) {
    // `operation` is captured by value because the handler is called long after this function has
    // returned. It runs only once "path" has proved to be a string.
    return [operation](Invoke& invoke, const CommandArgs& args) {
      auto path = args.string("path", kExpectString);
      if (!path) return reject(invoke, path.error());
      invoke.resolver.resolve(operation(std::string(*path)));
    };
  }
};

}  // namespace

std::unique_ptr<Plugin> make_path_plugin() { return std::make_unique<PathPlugin>(); }

}  // namespace murmurscope::shell::builtin
