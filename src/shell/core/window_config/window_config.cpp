#include "shell/core/window_config/window_config.h"

#include <cctype>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"

namespace murmurscope::shell {
namespace {

using nlohmann::json;

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return "a number";
    default:
      return "an unsupported value";
  }
}

std::string type_error(std::string_view key, std::string_view expected, const json& found) {
  return fmt::format("invalid window option \"{}\": expected {}, found {}", key, expected,
                     type_name(found));
}

// Reads one key of the description into a field, leaving the default when the key is absent.
class Reader {
 public:
  explicit Reader(const json& object) : object_(object) {}

  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  void boolean(std::string_view key, bool& out) {
    const json* v = find(key);
    if (!v || failed()) return;
    if (!v->is_boolean()) return fail(type_error(key, "a boolean", *v));
    out = v->get<bool>();
  }

  void boolean(std::string_view key, std::optional<bool>& out) {
    const json* v = find(key);
    if (!v || failed()) return;
    if (v->is_null()) return void(out.reset());
    if (!v->is_boolean()) return fail(type_error(key, "a boolean or null", *v));
    out = v->get<bool>();
  }

  void text(std::string_view key, std::string& out) {
    const json* v = find(key);
    if (!v || failed()) return;
    if (!v->is_string()) return fail(type_error(key, "a string", *v));
    out = v->get<std::string>();
  }

  void text(std::string_view key, std::optional<std::string>& out) {
    const json* v = find(key);
    if (!v || failed()) return;
    if (v->is_null()) return void(out.reset());
    if (!v->is_string()) return fail(type_error(key, "a string or null", *v));
    out = v->get<std::string>();
  }

  static std::optional<double> finite_number(const json& v) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }

  void number(std::string_view key, double& out) {
    const json* v = find(key);
    if (!v || failed()) return;
    auto d = finite_number(*v);
    if (!d) return fail(type_error(key, "a number", *v));
    out = *d;
  }

  void number(std::string_view key, std::optional<double>& out) {
    const json* v = find(key);
    if (!v || failed()) return;
    if (v->is_null()) return void(out.reset());
    auto d = finite_number(*v);
    if (!d) return fail(type_error(key, "a number or null", *v));
    out = *d;
  }

 private:
  const json& object_;
  std::string error_;
};

std::expected<std::uint8_t, std::string> read_byte(std::string_view key, const json& v) {
  if (!v.is_number_integer() && !v.is_number_unsigned())
    return std::unexpected(type_error(key, "an integer from 0 to 255", v));
  auto n = v.get<std::int64_t>();
  if (n < 0 || n > 255) return std::unexpected(type_error(key, "an integer from 0 to 255", v));
  return static_cast<std::uint8_t>(n);
}

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Colours come as "#rgb", "#rgba", "#rrggbb", "#rrggbbaa", [r, g, b(, a)] or
// {"red", "green", "blue"(, "alpha")}.
std::expected<Color, std::string> read_color(std::string_view key, const json& v) {
  const std::string expected =
      "a colour (\"#rrggbb[aa]\", [r, g, b, a] or {red, green, blue, alpha})";
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.empty() || s[0] != '#') return std::unexpected(type_error(key, expected, v));
    std::string_view hex = std::string_view(s).substr(1);
    std::vector<std::uint8_t> parts;
    if (hex.size() == 3 || hex.size() == 4) {
      for (char c : hex) {
        auto d = hex_digit(c);
        if (!d) return std::unexpected(type_error(key, expected, v));
        parts.push_back(static_cast<std::uint8_t>(*d * 17));
      }
    } else if (hex.size() == 6 || hex.size() == 8) {
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto hi = hex_digit(hex[i]);
        auto lo = hex_digit(hex[i + 1]);
        if (!hi || !lo) return std::unexpected(type_error(key, expected, v));
        parts.push_back(static_cast<std::uint8_t>(*hi * 16 + *lo));
      }
    } else {
      return std::unexpected(type_error(key, expected, v));
    }
    Color c{parts[0], parts[1], parts[2], parts.size() == 4 ? parts[3] : std::uint8_t{255}};
    return c;
  }
  if (v.is_array()) {
    if (v.size() != 3 && v.size() != 4) return std::unexpected(type_error(key, expected, v));
    std::uint8_t parts[4] = {0, 0, 0, 255};
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto b = read_byte(key, v[i]);
      if (!b) return std::unexpected(b.error());
      parts[i] = *b;
    }
    return Color{parts[0], parts[1], parts[2], parts[3]};
  }
  if (v.is_object()) {
    Color c;
    const char* names[] = {"red", "green", "blue", "alpha"};
    std::uint8_t* fields[] = {&c.red, &c.green, &c.blue, &c.alpha};
    for (int i = 0; i < 4; ++i) {
      auto it = v.find(names[i]);
      if (it == v.end()) {
        if (i == 3) continue;
        return std::unexpected(type_error(key, expected, v));
      }
      auto b = read_byte(key, *it);
      if (!b) return std::unexpected(b.error());
      *fields[i] = *b;
    }
    return c;
  }
  return std::unexpected(type_error(key, expected, v));
}

json color_json(const Color& c) { return json::array({c.red, c.green, c.blue, c.alpha}); }

template <typename T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

std::string_view theme_text(Theme t) { return t == Theme::kLight ? "light" : "dark"; }

std::string_view title_bar_text(TitleBarStyle s) {
  switch (s) {
    case TitleBarStyle::kTransparent:
      return "Transparent";
    case TitleBarStyle::kOverlay:
      return "Overlay";
    case TitleBarStyle::kVisible:
      break;
  }
  return "Visible";
}

std::string_view throttling_text(BackgroundThrottling b) {
  switch (b) {
    case BackgroundThrottling::kSuspend:
      return "suspend";
    case BackgroundThrottling::kThrottle:
      return "throttle";
    case BackgroundThrottling::kDisabled:
      break;
  }
  return "disabled";
}

}  // namespace

bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    bool ok =
        std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool WindowConfig::url_is_external() const {
  // A scheme is letters, digits, "+", "-", "." after a leading letter, ended by ":".
  if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
  for (char c : url) {
    if (c == ':') return true;
    bool scheme_char =
        std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!scheme_char) return false;
  }
  return false;
}

std::expected<WindowConfig, std::string> WindowConfig::from_json(const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected(
        fmt::format("invalid window options: expected an object, found {}", type_name(value)));
  WindowConfig c;
  Reader r(value);

  r.text("label", c.label);
  if (!r.failed() && !is_valid_window_label(c.label))
    r.fail(fmt::format(
        "invalid window option \"label\": \"{}\" (window labels must be non-empty and use only "
        "letters, digits, \"-\", \"/\", \":\" and \"_\")",
        c.label));
  r.boolean("create", c.create);
  r.text("url", c.url);
  r.text("userAgent", c.user_agent);
  r.boolean("dragDropEnabled", c.drag_drop_enabled);
  r.boolean("center", c.center);
  r.number("x", c.x);
  r.number("y", c.y);
  r.number("width", c.width);
  r.number("height", c.height);
  r.number("minWidth", c.min_width);
  r.number("minHeight", c.min_height);
  r.number("maxWidth", c.max_width);
  r.number("maxHeight", c.max_height);
  if (const json* v = r.find("preventOverflow"); v && !r.failed()) {
    if (v->is_null()) {
      c.prevent_overflow.reset();
    } else if (v->is_boolean()) {
      c.prevent_overflow = PreventOverflow(v->get<bool>());
    } else if (v->is_object() && v->contains("width") && v->contains("height") &&
               (*v)["width"].is_number_unsigned() && (*v)["height"].is_number_unsigned() &&
               (*v)["width"].get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max() &&
               (*v)["height"].get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      c.prevent_overflow = PreventOverflow(PreventOverflowMargin{
          (*v)["width"].get<std::uint32_t>(), (*v)["height"].get<std::uint32_t>()});
    } else {
      r.fail(type_error("preventOverflow", "a boolean or {width, height}", *v));
    }
  }
  r.boolean("resizable", c.resizable);
  r.boolean("maximizable", c.maximizable);
  r.boolean("minimizable", c.minimizable);
  r.boolean("closable", c.closable);
  r.text("title", c.title);
  r.boolean("fullscreen", c.fullscreen);
  r.boolean("focus", c.focus);
  r.boolean("focusable", c.focusable);
  r.boolean("transparent", c.transparent);
  r.boolean("maximized", c.maximized);
  r.boolean("visible", c.visible);
  r.boolean("decorations", c.decorations);
  r.boolean("alwaysOnBottom", c.always_on_bottom);
  r.boolean("alwaysOnTop", c.always_on_top);
  r.boolean("visibleOnAllWorkspaces", c.visible_on_all_workspaces);
  r.boolean("contentProtected", c.content_protected);
  r.boolean("skipTaskbar", c.skip_taskbar);
  r.text("windowClassname", c.window_classname);
  if (const json* v = r.find("theme"); v && !r.failed()) {
    if (v->is_null()) {
      c.theme.reset();
    } else if (v->is_string() && v->get<std::string>() == "light") {
      c.theme = Theme::kLight;
    } else if (v->is_string() && v->get<std::string>() == "dark") {
      c.theme = Theme::kDark;
    } else {
      r.fail(type_error("theme", "\"light\", \"dark\" or null", *v));
    }
  }
  if (const json* v = r.find("titleBarStyle"); v && !r.failed()) {
    if (!v->is_string()) {
      r.fail(type_error("titleBarStyle", "a string", *v));
    } else {
      std::string s = base::to_lower_ascii(v->get<std::string>());
      c.title_bar_style = s == "transparent" ? TitleBarStyle::kTransparent
                          : s == "overlay"   ? TitleBarStyle::kOverlay
                                             : TitleBarStyle::kVisible;
    }
  }
  if (const json* v = r.find("trafficLightPosition"); v && !r.failed()) {
    if (v->is_null()) {
      c.traffic_light_position.reset();
    } else if (v->is_object() && v->contains("x") && v->contains("y") &&
               Reader::finite_number((*v)["x"]) && Reader::finite_number((*v)["y"])) {
      c.traffic_light_position = LogicalPosition{(*v)["x"].get<double>(), (*v)["y"].get<double>()};
    } else {
      r.fail(type_error("trafficLightPosition", "{x, y} or null", *v));
    }
  }
  r.boolean("hiddenTitle", c.hidden_title);
  r.boolean("acceptFirstMouse", c.accept_first_mouse);
  r.text("tabbingIdentifier", c.tabbing_identifier);
  r.text("additionalBrowserArgs", c.additional_browser_args);
  r.boolean("shadow", c.shadow);
  if (const json* v = r.find("windowEffects"); v && !r.failed()) {
    if (v->is_null()) {
      c.window_effects.reset();
    } else if (!v->is_object()) {
      r.fail(type_error("windowEffects", "an object or null", *v));
    } else {
      WindowEffectsConfig effects;
      Reader er(*v);
      if (const json* list = er.find("effects")) {
        if (!list->is_array()) {
          er.fail(type_error("windowEffects.effects", "an array of strings", *list));
        } else {
          for (const auto& e : *list) {
            if (!e.is_string()) {
              er.fail(type_error("windowEffects.effects", "an array of strings", e));
              break;
            }
            effects.effects.push_back(e.get<std::string>());
          }
        }
      }
      er.text("state", effects.state);
      er.number("radius", effects.radius);
      if (const json* col = er.find("color"); col && !er.failed() && !col->is_null()) {
        auto color = read_color("windowEffects.color", *col);
        if (!color)
          er.fail(color.error());
        else
          effects.color = *color;
      }
      if (er.failed()) {
        r.fail(er.error());
      } else {
        c.window_effects = std::move(effects);
      }
    }
  }
  r.boolean("incognito", c.incognito);
  r.text("parent", c.parent);
  r.text("proxyUrl", c.proxy_url);
  r.boolean("zoomHotkeysEnabled", c.zoom_hotkeys_enabled);
  r.boolean("browserExtensionsEnabled", c.browser_extensions_enabled);
  r.boolean("useHttpsScheme", c.use_https_scheme);
  r.boolean("devtools", c.devtools);
  if (const json* v = r.find("backgroundColor"); v && !r.failed()) {
    if (v->is_null()) {
      c.background_color.reset();
    } else {
      auto color = read_color("backgroundColor", *v);
      if (!color)
        r.fail(color.error());
      else
        c.background_color = *color;
    }
  }
  if (const json* v = r.find("backgroundThrottling"); v && !r.failed()) {
    std::string s = v->is_string() ? v->get<std::string>() : std::string();
    if (v->is_null())
      c.background_throttling.reset();
    else if (s == "disabled")
      c.background_throttling = BackgroundThrottling::kDisabled;
    else if (s == "suspend")
      c.background_throttling = BackgroundThrottling::kSuspend;
    else if (s == "throttle")
      c.background_throttling = BackgroundThrottling::kThrottle;
    else
      r.fail(type_error("backgroundThrottling", "\"disabled\", \"suspend\", \"throttle\" or null",
                        *v));
  }
  r.boolean("javascriptDisabled", c.javascript_disabled);
  r.boolean("allowLinkPreview", c.allow_link_preview);
  r.boolean("disableInputAccessoryView", c.disable_input_accessory_view);
  r.text("dataDirectory", c.data_directory);
  if (const json* v = r.find("dataStoreIdentifier"); v && !r.failed()) {
    if (v->is_null()) {
      c.data_store_identifier.reset();
    } else if (!v->is_array() || v->size() != 16) {
      r.fail(type_error("dataStoreIdentifier", "an array of 16 bytes or null", *v));
    } else {
      std::array<std::uint8_t, 16> bytes{};
      for (std::size_t i = 0; i < 16 && !r.failed(); ++i) {
        auto b = read_byte("dataStoreIdentifier", (*v)[i]);
        if (!b)
          r.fail(b.error());
        else
          bytes[i] = *b;
      }
      if (!r.failed()) c.data_store_identifier = bytes;
    }
  }
  if (const json* v = r.find("scrollBarStyle"); v && !r.failed()) {
    std::string s = v->is_string() ? v->get<std::string>() : std::string();
    if (s == "default")
      c.scroll_bar_style = ScrollBarStyle::kDefault;
    else if (s == "fluentOverlay")
      c.scroll_bar_style = ScrollBarStyle::kFluentOverlay;
    else
      r.fail(type_error("scrollBarStyle", "\"default\" or \"fluentOverlay\"", *v));
  }
  r.text("activityName", c.activity_name);
  r.text("createdByActivityName", c.created_by_activity_name);
  r.text("requestedBySceneIdentifier", c.requested_by_scene_identifier);
  r.boolean("generalAutofillEnabled", c.general_autofill_enabled);

  if (r.failed()) return std::unexpected(r.error());
  return c;
}

nlohmann::json WindowConfig::to_json() const {
  json j = json::object();
  j["label"] = label;
  j["create"] = create;
  j["url"] = url;
  j["userAgent"] = optional_json(user_agent);
  j["dragDropEnabled"] = drag_drop_enabled;
  j["center"] = center;
  j["x"] = optional_json(x);
  j["y"] = optional_json(y);
  j["width"] = width;
  j["height"] = height;
  j["minWidth"] = optional_json(min_width);
  j["minHeight"] = optional_json(min_height);
  j["maxWidth"] = optional_json(max_width);
  j["maxHeight"] = optional_json(max_height);
  if (!prevent_overflow) {
    j["preventOverflow"] = nullptr;
  } else if (const bool* flag = std::get_if<bool>(&*prevent_overflow)) {
    j["preventOverflow"] = *flag;
  } else {
    const auto& m = std::get<PreventOverflowMargin>(*prevent_overflow);
    j["preventOverflow"] = {{"width", m.width}, {"height", m.height}};
  }
  j["resizable"] = resizable;
  j["maximizable"] = maximizable;
  j["minimizable"] = minimizable;
  j["closable"] = closable;
  j["title"] = title;
  j["fullscreen"] = fullscreen;
  j["focus"] = focus;
  j["focusable"] = focusable;
  j["transparent"] = transparent;
  j["maximized"] = maximized;
  j["visible"] = visible;
  j["decorations"] = decorations;
  j["alwaysOnBottom"] = always_on_bottom;
  j["alwaysOnTop"] = always_on_top;
  j["visibleOnAllWorkspaces"] = visible_on_all_workspaces;
  j["contentProtected"] = content_protected;
  j["skipTaskbar"] = skip_taskbar;
  j["windowClassname"] = optional_json(window_classname);
  j["theme"] = theme ? json(theme_text(*theme)) : json(nullptr);
  j["titleBarStyle"] = title_bar_text(title_bar_style);
  j["trafficLightPosition"] = traffic_light_position ? json{{"x", traffic_light_position->x},
                                                            {"y", traffic_light_position->y}}
                                                     : json(nullptr);
  j["hiddenTitle"] = hidden_title;
  j["acceptFirstMouse"] = accept_first_mouse;
  j["tabbingIdentifier"] = optional_json(tabbing_identifier);
  j["additionalBrowserArgs"] = optional_json(additional_browser_args);
  j["shadow"] = shadow;
  if (window_effects) {
    j["windowEffects"] = {
        {"effects", window_effects->effects},
        {"state", optional_json(window_effects->state)},
        {"radius", optional_json(window_effects->radius)},
        {"color", window_effects->color ? color_json(*window_effects->color) : json(nullptr)}};
  } else {
    j["windowEffects"] = nullptr;
  }
  j["incognito"] = incognito;
  j["parent"] = optional_json(parent);
  j["proxyUrl"] = optional_json(proxy_url);
  j["zoomHotkeysEnabled"] = zoom_hotkeys_enabled;
  j["browserExtensionsEnabled"] = browser_extensions_enabled;
  j["useHttpsScheme"] = use_https_scheme;
  j["devtools"] = optional_json(devtools);
  j["backgroundColor"] = background_color ? color_json(*background_color) : json(nullptr);
  j["backgroundThrottling"] =
      background_throttling ? json(throttling_text(*background_throttling)) : json(nullptr);
  j["javascriptDisabled"] = javascript_disabled;
  j["allowLinkPreview"] = allow_link_preview;
  j["disableInputAccessoryView"] = disable_input_accessory_view;
  j["dataDirectory"] = optional_json(data_directory);
  j["dataStoreIdentifier"] = data_store_identifier ? json(*data_store_identifier) : json(nullptr);
  j["scrollBarStyle"] = scroll_bar_style == ScrollBarStyle::kDefault ? "default" : "fluentOverlay";
  j["activityName"] = optional_json(activity_name);
  j["createdByActivityName"] = optional_json(created_by_activity_name);
  j["requestedBySceneIdentifier"] = optional_json(requested_by_scene_identifier);
  j["generalAutofillEnabled"] = general_autofill_enabled;
  return j;
}

}  // namespace murmurscope::shell
