/*
 * Turns commands sent by a page into calls on Window and on the application, and turns each result
 * into a JSON answer or a rejection. The two plugin classes are tables filled in their
 * constructors, mapping a command name to a handler. Handlers that act on one window are built by
 * on_window, which finds the target first and passes it to an operation; query, action,
 * flag_query, flag_setter and flag_to are layers over it for reads, plain calls and flags.
 * Arguments are read before the window is changed, so a bad argument changes nothing. Both plugins
 * create windows through create_window_from_page.
 */
#include "shell/core/builtin/window_plugins.h"

#include <cmath>
#include <filesystem>

#include <fmt/format.h>

namespace murmurscope::shell::builtin {
namespace {

using nlohmann::json;
using Target = std::shared_ptr<Window>;

// A command on the target window whose answer is computed by `operation`.
template <typename F>
CommandPlugin::Handler on_window(F operation) {
  // The operation is captured by copy because the handler outlives this call. It must resolve or
  // reject the invoke itself; only a failed window lookup is answered here, and then the operation
  // does not run.
  return [operation](Invoke& invoke, const CommandArgs& args) {
    auto window = target_window(invoke, args);
    if (!window) {
      invoke.resolver.reject(window.error());
      return;
    }
    operation(invoke, args, *window);
  };
}

// A query answering `T` converted to JSON.
template <typename F>
CommandPlugin::Handler query(F read) {
  return on_window([read](Invoke& invoke, const CommandArgs&, const Target& window) {
    auto value = read(*window);
    if (!value) {
      reject(invoke, value.error());
      return;
    }
    // The branch is picked at compile time from the type that was read, so a query returning a new
    // struct needs a place in this list or a json conversion of its own. The json constructor is
    // called with parentheses, since braces could wrap a value that is already json in an array.
    if constexpr (std::is_same_v<std::decay_t<decltype(*value)>, PhysicalPosition> ||
                  std::is_same_v<std::decay_t<decltype(*value)>, PhysicalSize> ||
                  std::is_same_v<std::decay_t<decltype(*value)>, std::optional<Monitor>>) {
      invoke.resolver.resolve(to_json(*value));
    } else {
      invoke.resolver.resolve(json(*value));
    }
  });
}

// Fits const operations that need nothing but the window. shared_ptr has no ->* operator, hence
// the explicit dereference before .* in the call.
CommandPlugin::Handler action(ShellResult<> (Window::*operation)() const) {
  return on_window([operation](Invoke& invoke, const CommandArgs&, const Target& window) {
    answer(invoke, ((*window).*operation)());
  });
}

CommandPlugin::Handler flag_query(WindowFlag flag) {
  return query([flag](const Window& window) { return window.flag(flag); });
}

CommandPlugin::Handler flag_setter(WindowFlag flag) {
  return on_window([flag](Invoke& invoke, const CommandArgs& args, const Target& window) {
    auto on = args.boolean("value");
    if (!on) {
      reject(invoke, on.error());
      return;
    }
    answer(invoke, window->set_flag(flag, *on));
  });
}

// The new state is fixed when the command is registered, so the page sends no value; repeating the
// command asks for the same state again instead of flipping it.
CommandPlugin::Handler flag_to(WindowFlag flag, bool on) {
  return on_window([flag, on](Invoke& invoke, const CommandArgs&, const Target& window) {
    answer(invoke, window->set_flag(flag, on));
  });
}

// With only_when_allowed, the window must be both resizable and maximizable; if either flag is
// off, the empty result counts as success and the page gets no error. Otherwise the current state
// is read and its opposite set: maximized true leads to set_flag(kMaximized, false). A failed flag
// read stops before anything is set.
ShellResult<> toggle_maximized(const Window& window, bool only_when_allowed) {
  if (only_when_allowed) {
    auto resizable = window.flag(WindowFlag::kResizable);
    if (!resizable) return std::unexpected(resizable.error());
    auto maximizable = window.flag(WindowFlag::kMaximizable);
    if (!maximizable) return std::unexpected(maximizable.error());
    if (!*resizable || !*maximizable) return {};
  }
  auto maximized = window.flag(WindowFlag::kMaximized);
  if (!maximized) return std::unexpected(maximized.error());
  return window.set_flag(WindowFlag::kMaximized, !*maximized);
}

std::expected<std::optional<double>, ArgError> optional_number(const CommandArgs& args,
                                                               const json& object,
                                                               std::string_view key) {
  auto found = object.find(key);
  // An absent key and an explicit null both succeed with an empty optional. Other values must be
  // finite and not negative, so 0 passes and -1 is refused.
  if (found == object.end() || found->is_null()) return std::optional<double>();
  if (!found->is_number() || !std::isfinite(found->get<double>()) || found->get<double>() < 0) {
    return std::unexpected(args.invalid_type(key, *found, "a non-negative number"));
  }
  return std::optional<double>(found->get<double>());
}

void set_size_constraints(Invoke& invoke, const CommandArgs& args, const Target& window) {
  auto value = args.object("value", "size constraints {minWidth, minHeight, maxWidth, maxHeight}");
  if (!value) {
    reject(invoke, value.error());
    return;
  }
  // The constraints start fresh and all four are handed over together, so a key left out arrives
  // as empty rather than keeping an earlier limit. One bad entry returns before the window is
  // called: {"minWidth": 200, "maxWidth": "x"} sets neither.
  SizeConstraints constraints;
  std::pair<std::string_view, std::optional<double>*> fields[] = {
      {"minWidth", &constraints.min_width},
      {"minHeight", &constraints.min_height},
      {"maxWidth", &constraints.max_width},
      {"maxHeight", &constraints.max_height}};
  for (auto& [key, target] : fields) {
    auto number = optional_number(args, value->get(), key);
    if (!number) {
      reject(invoke, number.error());
      return;
    }
    *target = *number;
  }
  answer(invoke, window->set_size_constraints(constraints));
}

void monitor_from_point(Invoke& invoke, const CommandArgs& args, const Target& window) {
  PhysicalPosition point;
  for (auto [key, target] : {std::pair{"x", &point.x}, std::pair{"y", &point.y}}) {
    auto value = args.value(key);
    if (!value) {
      reject(invoke, value.error());
      return;
    }
    // A value that is not a number becomes NaN, so the one test below refuses wrong types,
    // infinities and magnitudes past the 32-bit range together. It has to come before the cast,
    // because converting an out-of-range double to int32_t is undefined. Flooring sends 10.7 to 10
    // and -0.5 to -1, where a plain cast would turn -0.5 into 0, on the other side of the origin.
    double number = value->get().is_number() ? value->get().get<double>() : NAN;
    if (!std::isfinite(number) || std::fabs(number) > 2147483647.0) {
      reject(invoke, args.invalid_type(key, value->get(), "a number"));
      return;
    }
    *target = std::int32_t(std::floor(number));
  }
  auto monitor = window->monitor_from_point(point);
  if (!monitor) {
    reject(invoke, monitor.error());
    return;
  }
  invoke.resolver.resolve(to_json(*monitor));
}

void get_all_windows(Invoke& invoke, const CommandArgs&) {
  // Starting from an explicit array makes the answer [] when there are no windows; a default json
  // would be null. The list covers the whole application, so the command is registered without
  // on_window and needs no target.
  json labels = json::array();
  for (const auto& window : invoke.app.windows()) labels.push_back(window->label());
  invoke.resolver.resolve(labels);
}

// Builds its whole command table in the constructor and keeps no state of its own, since handlers
// get the application and the arguments with each call.
class WindowPlugin : public CommandPlugin {
 public:
  WindowPlugin() : CommandPlugin("window") {
    // Mobile-only facts: there is none on the desktop.
    add("activity_name",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(nullptr); });
    add("scene_identifier",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(nullptr); });

    add("available_monitors", query([](const Window& w) -> ShellResult<json> {
          auto monitors = w.available_monitors();
          if (!monitors) return std::unexpected(monitors.error());
          json all = json::array();
          for (const auto& monitor : *monitors)
            all.push_back(to_json(std::optional<Monitor>(monitor)));
          return all;
        }));
    add("current_monitor", query([](const Window& w) { return w.current_monitor(); }));
    add("primary_monitor", query([](const Window& w) { return w.primary_monitor(); }));
    add("cursor_position", query([](const Window& w) { return w.cursor_position(); }));
    add("monitor_from_point", on_window(&monitor_from_point));
    add("get_all_windows", &get_all_windows);
    add("inner_position", query([](const Window& w) { return w.inner_position(); }));
    add("outer_position", query([](const Window& w) { return w.outer_position(); }));
    add("inner_size", query([](const Window& w) { return w.inner_size(); }));
    add("outer_size", query([](const Window& w) { return w.outer_size(); }));
    add("scale_factor", query([](const Window& w) { return w.scale_factor(); }));
    add("title", query([](const Window& w) { return w.title(); }));
    // There are three outcomes: an error is rejected, an empty optional answers null, and a known
    // theme answers "dark" or "light". Returning json lets one query cover both null and text.
    add("theme", query([](const Window& w) -> ShellResult<json> {
          auto theme = w.theme();
          if (!theme) return std::unexpected(theme.error());
          if (!*theme) return json(nullptr);
          return json(**theme == Theme::kDark ? "dark" : "light");
        }));
    add("is_visible", query([](const Window& w) { return w.is_visible(); }));
    add("is_focused", query([](const Window& w) { return w.is_focused(); }));
    // Windows cannot be disabled here, so a window that exists takes input.
    add("is_enabled", query([](const Window&) { return ShellResult<bool>(true); }));
    add("is_always_on_top", flag_query(WindowFlag::kAlwaysOnTop));
    add("is_closable", flag_query(WindowFlag::kClosable));
    add("is_decorated", flag_query(WindowFlag::kDecorations));
    add("is_fullscreen", flag_query(WindowFlag::kFullscreen));
    add("is_maximizable", flag_query(WindowFlag::kMaximizable));
    add("is_maximized", flag_query(WindowFlag::kMaximized));
    add("is_minimizable", flag_query(WindowFlag::kMinimizable));
    add("is_minimized", flag_query(WindowFlag::kMinimized));
    add("is_resizable", flag_query(WindowFlag::kResizable));
    // What a double click on a drag region does: only where the user could maximize anyway.
    add("internal_toggle_maximize",
        on_window([](Invoke& invoke, const CommandArgs&, const Target& window) {
          answer(invoke, toggle_maximized(*window, true));
        }));
    // Passing false skips the resizable and maximizable checks, so this command flips the state
    // whatever those flags say.
    add("toggle_maximize", on_window([](Invoke& invoke, const CommandArgs&, const Target& window) {
          answer(invoke, toggle_maximized(*window, false));
        }));

    add("show", action(&Window::show));
    add("hide", action(&Window::hide));
    add("set_focus", action(&Window::set_focus));
    add("close", action(&Window::close));
    add("destroy", action(&Window::destroy));
    add("center", action(&Window::center));
    add("start_dragging", action(&Window::start_dragging));
    add("maximize", flag_to(WindowFlag::kMaximized, true));
    add("minimize", flag_to(WindowFlag::kMinimized, true));
    add("unminimize", flag_to(WindowFlag::kMinimized, false));
    add("set_always_on_top", flag_setter(WindowFlag::kAlwaysOnTop));
    add("set_closable", flag_setter(WindowFlag::kClosable));
    add("set_content_protected", flag_setter(WindowFlag::kContentProtected));
    add("set_decorations", flag_setter(WindowFlag::kDecorations));
    add("set_fullscreen", flag_setter(WindowFlag::kFullscreen));
    add("set_ignore_cursor_events", flag_setter(WindowFlag::kIgnoreCursorEvents));
    add("set_maximizable", flag_setter(WindowFlag::kMaximizable));
    add("set_minimizable", flag_setter(WindowFlag::kMinimizable));
    add("set_resizable", flag_setter(WindowFlag::kResizable));
    add("set_shadow", flag_setter(WindowFlag::kShadow));
    add("set_visible_on_all_workspaces", flag_setter(WindowFlag::kVisibleOnAllWorkspaces));
    add("set_size_constraints", on_window(&set_size_constraints));
    add("set_position",
        on_window([](Invoke& invoke, const CommandArgs& args, const Target& window) {
          auto position = read_position(args, "value");
          if (!position) return reject(invoke, position.error());
          answer(invoke, window->set_position(*position));
        }));
    add("set_size", on_window([](Invoke& invoke, const CommandArgs& args, const Target& window) {
          auto size = read_size(args, "value");
          if (!size) return reject(invoke, size.error());
          answer(invoke, window->set_size(*size));
        }));
    // Title-bar styles other than the system's own exist only on macOS; the style is read and
    // has no effect here, as in window descriptions.
    add("set_title_bar_style",
        on_window([](Invoke& invoke, const CommandArgs& args, const Target&) {
          auto style = args.string("value", kExpectString);
          if (!style) return reject(invoke, style.error());
          invoke.resolver.resolve(nullptr);
        }));
    add("set_effects", on_window([](Invoke& invoke, const CommandArgs&, const Target&) {
          invoke.resolver.reject(unavailable_text("Window effects"));
        }));
    add("create", &create_window_from_page);
  }
};

// Shares window creation with WindowPlugin under another command name. The webview's position and
// size are taken from the window's inner position and size.
class WebviewPlugin : public CommandPlugin {
 public:
  WebviewPlugin() : CommandPlugin("webview") {
    add("create_webview_window", &create_window_from_page);
    // Each window holds exactly one webview, under the window's label.
    add("get_all_webviews", [](Invoke& invoke, const CommandArgs&) {
      json all = json::array();
      for (const auto& window : invoke.app.windows()) {
        all.push_back({{"label", window->label()}, {"windowLabel", window->label()}});
      }
      invoke.resolver.resolve(all);
    });
    add("webview_position", query([](const Window& w) { return w.inner_position(); }));
    add("webview_size", query([](const Window& w) { return w.inner_size(); }));
    // Developer tools stay off in this application; the toggle does nothing.
    add("internal_toggle_devtools",
        [](Invoke& invoke, const CommandArgs&) { invoke.resolver.resolve(nullptr); });
  }
};

}  // namespace

void create_window_from_page(Invoke& invoke, const CommandArgs& args) {
  auto options = args.object("options", "window options");
  if (!options) return reject(invoke, options.error());
  // from_json returns a finished message, so that string goes to the resolver as it is, while
  // typed errors go through reject.
  auto config = WindowConfig::from_json(options->get());
  if (!config) return invoke.resolver.reject(config.error());
  if (config->data_directory) {
    std::filesystem::path folder(*config->data_directory);
    bool climbs = false;
    // The path is compared part by part, so "profiles/../other" is refused for its middle part
    // while "my..data" passes, which a plain text search for ".." would refuse.
    for (const auto& part : folder) climbs = climbs || part == "..";
    if (folder.empty() || folder.is_absolute() || climbs) {
      return invoke.resolver.reject(
          fmt::format("invalid window option \"dataDirectory\": \"{}\" (it must be a folder inside "
                      "the application's data "
                      "folder, given relative to it)",
                      *config->data_directory));
    }
  }
  // from_json checks only the form of "parent"; whether such a window exists is known to the
  // application, so it is looked up here before anything is created.
  if (config->parent && !invoke.app.get_window(*config->parent)) {
    return reject(invoke, ShellError{ShellError::Kind::kWindowNotFound, *config->parent});
  }
  // Overrides a "create": false sent by the page, since the command itself is the request to
  // create.
  config->create = true;
  auto created = invoke.app.create_window(*config);
  if (!created) return reject(invoke, created.error());
  invoke.resolver.resolve(nullptr);
}

std::unique_ptr<Plugin> make_window_plugin() { return std::make_unique<WindowPlugin>(); }
std::unique_ptr<Plugin> make_webview_plugin() { return std::make_unique<WebviewPlugin>(); }

}  // namespace murmurscope::shell::builtin
