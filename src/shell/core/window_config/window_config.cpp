/*
 * Converts window settings between JSON and WindowConfig, and checks labels and URLs. One table,
 * kKeys, drives both directions: each entry pairs a key with a member pointer for plain values, or
 * with two functions for values that need their own checks. from_json walks the table and reads
 * the keys that are present through a Reader, which picks a read overload by field type and holds
 * the first error; to_json walks the same table to write. A new setting is added as one table
 * entry, and keys outside the table are ignored.
 */
#include "shell/core/window_config/window_config.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "base/text.h"
#include "net/url/percent_encoding.h"

namespace murmurscope::shell {
namespace {

using nlohmann::json;

// The names carry their article so that they fit after "found" in a message. All three number
// kinds share one name, so 1.5 given for an integer reads as "found a number"; the default covers
// binary and discarded values.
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

// The message names the type found, not its value: a 3 under "title" gives: invalid window option
// "title": expected a string, found a number.
std::string type_error(std::string_view key, std::string_view expected, const json& found) {
  return fmt::format("invalid window option \"{}\": expected {}, found {}", key, expected,
                     type_name(found));
}

// Reads keys of a description into fields, keeping the first error.
class Reader {
 public:
  explicit Reader(const json& object) : object_(object) {}

  const std::string& error() const { return error_; }
  bool failed() const { return !error_.empty(); }

  // A null pointer means the key is absent; a key holding JSON null gives a pointer to that null
  // value, and the read overloads decide what it means. The pointer refers into the object and is
  // not owned.
  const json* find(std::string_view key) const {
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  void fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
  }

  // The key's value into `out`, leaving the default when the key is absent.
  template <typename T>
  void field(std::string_view key, T& out) {
    const json* v = find(key);
    // After a failure nothing more is read, so a run of field calls needs no check in between.
    if (!v || failed()) return;
    read(key, *v, out);
  }

  // The read overloads are chosen by the type of the output field. On a mismatch they record an
  // error and leave the output as it was. Types are not converted, so "true" or 1 is refused for a
  // boolean.
  void read(std::string_view key, const json& v, bool& out) {
    if (!v.is_boolean()) return fail(type_error(key, "a boolean", v));
    out = v.get<bool>();
  }

  // For optional fields null is a valid value that clears the field, so it overrides a default
  // that is set, whereas an absent key leaves the default alone.
  void read(std::string_view key, const json& v, std::optional<bool>& out) {
    if (v.is_null()) return void(out.reset());
    if (!v.is_boolean()) return fail(type_error(key, "a boolean or null", v));
    out = v.get<bool>();
  }

  void read(std::string_view key, const json& v, std::string& out) {
    if (!v.is_string()) return fail(type_error(key, "a string", v));
    out = v.get<std::string>();
  }

  void read(std::string_view key, const json& v, std::optional<std::string>& out) {
    if (v.is_null()) return void(out.reset());
    if (!v.is_string()) return fail(type_error(key, "a string or null", v));
    out = v.get<std::string>();
  }

  // Integers are accepted and become doubles. Infinity and NaN cannot be written in JSON text, but
  // a json value built in code can hold them, and they are refused. The function is static so that
  // the key table can test a value without recording an error.
  static std::optional<double> finite_number(const json& v) {
    if (!v.is_number()) return std::nullopt;
    double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  }

  void read(std::string_view key, const json& v, double& out) {
    auto d = finite_number(v);
    if (!d) return fail(type_error(key, "a number", v));
    out = *d;
  }

  void read(std::string_view key, const json& v, std::optional<double>& out) {
    if (v.is_null()) return void(out.reset());
    auto d = finite_number(v);
    if (!d) return fail(type_error(key, "a number or null", v));
    out = *d;
  }

 private:
  // This is a reference, so the JSON value must live as long as the Reader.
  const json& object_;
  std::string error_;
};

std::expected<std::uint8_t, std::string> read_byte(std::string_view key, const json& v) {
  // The stored kind is tested, not the value, so a whole number written as 12.0 is refused.
  if (!v.is_number_integer() && !v.is_number_unsigned())
    return std::unexpected(type_error(key, "an integer from 0 to 255", v));
  // Unsigned values above the int64_t range turn negative here, 18446744073709551615 becoming -1,
  // so the test for n < 0 refuses them too.
  auto n = v.get<std::int64_t>();
  if (n < 0 || n > 255) return std::unexpected(type_error(key, "an integer from 0 to 255", v));
  return static_cast<std::uint8_t>(n);
}

std::optional<std::uint8_t> hex_digit(char c) {
  int value = net::hex_digit_value(c);
  if (value < 0) return std::nullopt;
  return static_cast<std::uint8_t>(value);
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
    // Short forms repeat each digit, since d * 17 equals d * 16 + d. "#f80" gives 255, 136 and 0,
    // the same as "#ff8800".
    if (hex.size() == 3 || hex.size() == 4) {
      for (char c : hex) {
        auto d = hex_digit(c);
        if (!d) return std::unexpected(type_error(key, expected, v));
        parts.push_back(static_cast<std::uint8_t>(*d * 17));
      }
    } else if (hex.size() == 6 || hex.size() == 8) {
      // The length is 6 or 8 here, so i + 1 stays in range. In "#ff8000" the middle pair gives 8 *
      // 16 + 0 = 128.
      for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto hi = hex_digit(hex[i]);
        auto lo = hex_digit(hex[i + 1]);
        if (!hi || !lo) return std::unexpected(type_error(key, expected, v));
        parts.push_back(static_cast<std::uint8_t>(*hi * 16 + *lo));
      }
    } else {
      return std::unexpected(type_error(key, expected, v));
    }
    // parts holds three or four entries by now, because other lengths returned above. Without
    // alpha digits the colour is opaque.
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
    // names and fields run in parallel, so their order must match. A missing alpha keeps the value
    // Color starts with; another missing part refuses the whole colour.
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

// An empty optional is written as null, which the readers of optional settings take as unset.
template <typename T>
json optional_json(const std::optional<T>& v) {
  return v ? json(*v) : json(nullptr);
}

std::string_view theme_text(Theme t) { return t == Theme::kLight ? "light" : "dark"; }

// The names are capitalised on output while the reader of "titleBarStyle" lowercases its input, so
// a written name reads back to the same style.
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

// One window setting's key, and the field it is read into and written from. The settings whose
// value is more than a plain boolean, text or number read and write themselves.
template <typename T>
using Member = T WindowConfig::*;
// Both are plain function pointers, so the lambdas in kKeys must capture nothing; that also lets
// the table be constexpr. read reports a problem through r.fail, not through a return value.
struct Custom {
  void (*read)(Reader& r, const json& v, WindowConfig& c);  // `v` is present; nothing failed yet
  json (*write)(const WindowConfig& c);
};
using Field = std::variant<Member<bool>, Member<std::optional<bool>>, Member<std::string>,
                           Member<std::optional<std::string>>, Member<double>,
                           Member<std::optional<double>>, Custom>;
struct Key {
  std::string_view name;
  Field field;
};

// In reading order: the first key that fails is the one the error names.
constexpr Key kKeys[] = {
    {"label", Custom{[](Reader& r, const json& v, WindowConfig& c) {
                       // The label rule is tested only after a string was read, since otherwise
                       // c.label still holds its default. When the key is absent this function is
                       // not called, so a default label is not tested here.
                       r.read("label", v, c.label);
                       if (!r.failed() && !is_valid_window_label(c.label))
                         r.fail(fmt::format(
                             "invalid window option \"label\": \"{}\" (window labels must "
                             "be non-empty and use only letters, digits, \"-\", \"/\", "
                             "\":\" and \"_\")",
                             c.label));
                     },
                     [](const WindowConfig& c) { return json(c.label); }}},
    {"create", &WindowConfig::create},
    {"url", &WindowConfig::url},
    {"userAgent", &WindowConfig::user_agent},
    {"dragDropEnabled", &WindowConfig::drag_drop_enabled},
    {"center", &WindowConfig::center},
    {"x", &WindowConfig::x},
    {"y", &WindowConfig::y},
    {"width", &WindowConfig::width},
    {"height", &WindowConfig::height},
    {"minWidth", &WindowConfig::min_width},
    {"minHeight", &WindowConfig::min_height},
    {"maxWidth", &WindowConfig::max_width},
    {"maxHeight", &WindowConfig::max_height},
    {"preventOverflow",
     Custom{[](Reader& r, const json& v, WindowConfig& c) {
              // Null is unset, a boolean is stored as it is, false included, and an object gives
              // margins. contains comes before v["width"] because indexing a const json with a
              // missing key is undefined. Margins must be unsigned integers that fit 32 bits:
              // 4294967295 passes, while 4294967296, which would wrap to 0 in get<std::uint32_t>,
              // is refused, as are -5 and 10.5.
              if (v.is_null()) {
                c.prevent_overflow.reset();
              } else if (v.is_boolean()) {
                c.prevent_overflow = PreventOverflow(v.get<bool>());
              } else if (v.is_object() && v.contains("width") && v.contains("height") &&
                         v["width"].is_number_unsigned() && v["height"].is_number_unsigned() &&
                         v["width"].get<std::uint64_t>() <=
                             std::numeric_limits<std::uint32_t>::max() &&
                         v["height"].get<std::uint64_t>() <=
                             std::numeric_limits<std::uint32_t>::max()) {
                c.prevent_overflow = PreventOverflow(PreventOverflowMargin{
                    v["width"].get<std::uint32_t>(), v["height"].get<std::uint32_t>()});
              } else {
                r.fail(type_error("preventOverflow", "a boolean or {width, height}", v));
              }
            },
            [](const WindowConfig& c) {
              if (!c.prevent_overflow) return json(nullptr);
              if (const bool* flag = std::get_if<bool>(&*c.prevent_overflow)) return json(*flag);
              const auto& m = std::get<PreventOverflowMargin>(*c.prevent_overflow);
              return json{{"width", m.width}, {"height", m.height}};
            }}},
    {"resizable", &WindowConfig::resizable},
    {"maximizable", &WindowConfig::maximizable},
    {"minimizable", &WindowConfig::minimizable},
    {"closable", &WindowConfig::closable},
    {"title", &WindowConfig::title},
    {"fullscreen", &WindowConfig::fullscreen},
    {"focus", &WindowConfig::focus},
    {"focusable", &WindowConfig::focusable},
    {"transparent", &WindowConfig::transparent},
    {"maximized", &WindowConfig::maximized},
    {"visible", &WindowConfig::visible},
    {"decorations", &WindowConfig::decorations},
    {"alwaysOnBottom", &WindowConfig::always_on_bottom},
    {"alwaysOnTop", &WindowConfig::always_on_top},
    {"visibleOnAllWorkspaces", &WindowConfig::visible_on_all_workspaces},
    {"contentProtected", &WindowConfig::content_protected},
    {"skipTaskbar", &WindowConfig::skip_taskbar},
    {"windowClassname", &WindowConfig::window_classname},
    {"theme", Custom{[](Reader& r, const json& v, WindowConfig& c) {
                       // The match is case-sensitive: "Dark" is an error here, unlike in
                       // titleBarStyle, where case does not matter.
                       if (v.is_null()) {
                         c.theme.reset();
                       } else if (v.is_string() && v.get<std::string>() == "light") {
                         c.theme = Theme::kLight;
                       } else if (v.is_string() && v.get<std::string>() == "dark") {
                         c.theme = Theme::kDark;
                       } else {
                         r.fail(type_error("theme", "\"light\", \"dark\" or null", v));
                       }
                     },
                     [](const WindowConfig& c) {
                       return c.theme ? json(theme_text(*c.theme)) : json(nullptr);
                     }}},
    {"titleBarStyle",
     Custom{[](Reader& r, const json& v, WindowConfig& c) {
              if (!v.is_string()) return r.fail(type_error("titleBarStyle", "a string", v));
              // Case is ignored, and a string that names neither transparent nor overlay gives
              // kVisible without an error; only a value of another type fails.
              std::string s = base::to_lower_ascii(v.get<std::string>());
              c.title_bar_style = s == "transparent" ? TitleBarStyle::kTransparent
                                  : s == "overlay"   ? TitleBarStyle::kOverlay
                                                     : TitleBarStyle::kVisible;
            },
            [](const WindowConfig& c) { return json(title_bar_text(c.title_bar_style)); }}},
    {"trafficLightPosition",
     Custom{
         [](Reader& r, const json& v, WindowConfig& c) {
           if (v.is_null()) {
             c.traffic_light_position.reset();
           } else if (v.is_object() && v.contains("x") && v.contains("y") &&
                      Reader::finite_number(v["x"]) && Reader::finite_number(v["y"])) {
             c.traffic_light_position = LogicalPosition{v["x"].get<double>(), v["y"].get<double>()};
           } else {
             r.fail(type_error("trafficLightPosition", "{x, y} or null", v));
           }
         },
         [](const WindowConfig& c) {
           if (!c.traffic_light_position) return json(nullptr);
           return json{{"x", c.traffic_light_position->x}, {"y", c.traffic_light_position->y}};
         }}},
    {"hiddenTitle", &WindowConfig::hidden_title},
    {"acceptFirstMouse", &WindowConfig::accept_first_mouse},
    {"tabbingIdentifier", &WindowConfig::tabbing_identifier},
    {"additionalBrowserArgs", &WindowConfig::additional_browser_args},
    {"shadow", &WindowConfig::shadow},
    {"windowEffects",
     Custom{[](Reader& r, const json& v, WindowConfig& c) {
              if (v.is_null()) return c.window_effects.reset();
              if (!v.is_object())
                return r.fail(type_error("windowEffects", "an object or null", v));
              // The effects are built apart and stored only when all parts have been read, so a
              // failure leaves c.window_effects untouched. The nested Reader holds its own error,
              // which is handed to r at the end.
              WindowEffectsConfig effects;
              Reader er(v);
              // An absent "effects" leaves the list empty, but null is refused since it is not an
              // array. Names are kept as given, without a check against known effects.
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
              er.field("state", effects.state);
              er.field("radius", effects.radius);
              if (const json* col = er.find("color"); col && !er.failed() && !col->is_null()) {
                auto color = read_color("windowEffects.color", *col);
                if (!color)
                  er.fail(color.error());
                else
                  effects.color = *color;
              }
              if (er.failed()) return r.fail(er.error());
              c.window_effects = std::move(effects);
            },
            [](const WindowConfig& c) {
              if (!c.window_effects) return json(nullptr);
              const auto& e = *c.window_effects;
              // All four keys are written once effects are set, with null for empty ones, and the
              // colour takes the four-number form that read_color accepts.
              return json{{"effects", e.effects},
                          {"state", optional_json(e.state)},
                          {"radius", optional_json(e.radius)},
                          {"color", e.color ? color_json(*e.color) : json(nullptr)}};
            }}},
    {"incognito", &WindowConfig::incognito},
    {"parent", &WindowConfig::parent},
    {"proxyUrl", &WindowConfig::proxy_url},
    {"zoomHotkeysEnabled", &WindowConfig::zoom_hotkeys_enabled},
    {"browserExtensionsEnabled", &WindowConfig::browser_extensions_enabled},
    {"useHttpsScheme", &WindowConfig::use_https_scheme},
    {"devtools", &WindowConfig::devtools},
    {"backgroundColor", Custom{[](Reader& r, const json& v, WindowConfig& c) {
                                 // The colour is stored only after it parsed in full; null clears
                                 // the setting.
                                 if (v.is_null()) return c.background_color.reset();
                                 auto color = read_color("backgroundColor", v);
                                 if (!color) return r.fail(color.error());
                                 c.background_color = *color;
                               },
                               [](const WindowConfig& c) {
                                 return c.background_color ? color_json(*c.background_color)
                                                           : json(nullptr);
                               }}},
    {"backgroundThrottling",
     Custom{[](Reader& r, const json& v, WindowConfig& c) {
              // get<std::string> would throw on other types, so s is filled only from a string.
              // Null is tested first; numbers or objects match no name and end in the error.
              std::string s = v.is_string() ? v.get<std::string>() : std::string();
              if (v.is_null())
                c.background_throttling.reset();
              else if (s == "disabled")
                c.background_throttling = BackgroundThrottling::kDisabled;
              else if (s == "suspend")
                c.background_throttling = BackgroundThrottling::kSuspend;
              else if (s == "throttle")
                c.background_throttling = BackgroundThrottling::kThrottle;
              else
                r.fail(type_error("backgroundThrottling",
                                  "\"disabled\", \"suspend\", \"throttle\" or null", v));
            },
            [](const WindowConfig& c) {
              return c.background_throttling ? json(throttling_text(*c.background_throttling))
                                             : json(nullptr);
            }}},
    {"javascriptDisabled", &WindowConfig::javascript_disabled},
    {"allowLinkPreview", &WindowConfig::allow_link_preview},
    {"disableInputAccessoryView", &WindowConfig::disable_input_accessory_view},
    {"dataDirectory", &WindowConfig::data_directory},
    {"dataStoreIdentifier",
     Custom{[](Reader& r, const json& v, WindowConfig& c) {
              if (v.is_null()) return c.data_store_identifier.reset();
              // Exactly 16 entries are required before the loop indexes them. The bytes are
              // collected in a local array, so a bad entry, such as 256, leaves the setting
              // unchanged.
              if (!v.is_array() || v.size() != 16)
                return r.fail(type_error("dataStoreIdentifier", "an array of 16 bytes or null", v));
              std::array<std::uint8_t, 16> bytes{};
              for (std::size_t i = 0; i < 16; ++i) {
                auto b = read_byte("dataStoreIdentifier", v[i]);
                if (!b) return r.fail(b.error());
                bytes[i] = *b;
              }
              c.data_store_identifier = bytes;
            },
            [](const WindowConfig& c) {
              return c.data_store_identifier ? json(*c.data_store_identifier) : json(nullptr);
            }}},
    {"scrollBarStyle",
     Custom{[](Reader& r, const json& v, WindowConfig& c) {
              // This setting has no unset state, so null is refused like an unknown name.
              std::string s = v.is_string() ? v.get<std::string>() : std::string();
              if (s == "default")
                c.scroll_bar_style = ScrollBarStyle::kDefault;
              else if (s == "fluentOverlay")
                c.scroll_bar_style = ScrollBarStyle::kFluentOverlay;
              else
                r.fail(type_error("scrollBarStyle", "\"default\" or \"fluentOverlay\"", v));
            },
            [](const WindowConfig& c) {
              return json(c.scroll_bar_style == ScrollBarStyle::kDefault ? "default"
                                                                         : "fluentOverlay");
            }}},
    {"activityName", &WindowConfig::activity_name},
    {"createdByActivityName", &WindowConfig::created_by_activity_name},
    {"requestedBySceneIdentifier", &WindowConfig::requested_by_scene_identifier},
    {"generalAutofillEnabled", &WindowConfig::general_autofill_enabled},
};

// The overload for optionals below is the more specialised one, so optional members pick it and an
// empty one becomes null; other members use this plain conversion.
template <typename T>
json field_json(const T& value) {
  return json(value);
}
template <typename T>
json field_json(const std::optional<T>& value) {
  return optional_json(value);
}

}  // namespace

// The cast matters: isalnum is undefined for negative char values, which bytes above 127 become
// where char is signed. "main-2" passes, while "my window" fails on the space.
bool is_valid_window_label(std::string_view label) {
  if (label.empty()) return false;
  for (char c : label) {
    bool ok =
        std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The answer is true only when a ':' is reached before a character that cannot stand in a scheme.
// "about:blank" is external; "index.html" runs out without a colon and "pages/a:b" stops at the
// slash, so both are not.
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

// Starts from the defaults of WindowConfig, so only keys present in the object change anything.
// Keys are checked one by one; whether the parent exists or where the data folder lies is left to
// the caller, and create_window_from_page tests both. On failure the half-filled config is dropped
// and just the message is returned.
std::expected<WindowConfig, std::string> WindowConfig::from_json(const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected(
        fmt::format("invalid window options: expected an object, found {}", type_name(value)));
  WindowConfig c;
  Reader r(value);
  for (const Key& key : kKeys) {
    const json* v = r.find(key.name);
    if (!v) continue;
    // A Custom entry reads by itself; a member pointer is applied to c, and the member's type
    // picks the Reader overload. A new kind of member needs both an alternative in Field and a
    // read overload, or this stops compiling.
    std::visit(
        [&](const auto& field) {
          if constexpr (std::is_same_v<std::decay_t<decltype(field)>, Custom>) {
            field.read(r, *v, c);
          } else {
            r.read(key.name, *v, c.*field);
          }
        },
        key.field);
    // Testing after each key keeps the promise made to Custom::read that nothing has failed before
    // it runs.
    if (r.failed()) return std::unexpected(r.error());
  }
  return c;
}

// Writes the keys of the whole table, defaults included, so the result is a complete description
// and not a list of changes.
nlohmann::json WindowConfig::to_json() const {
  json j = json::object();
  for (const Key& key : kKeys) {
    // std::visit needs the same return type from both branches, and both give json.
    j[key.name] = std::visit(
        [&](const auto& field) {
          if constexpr (std::is_same_v<std::decay_t<decltype(field)>, Custom>) {
            return field.write(*this);
          } else {
            return field_json(this->*field);
          }
        },
        key.field);
  }
  return j;
}

}  // namespace murmurscope::shell
