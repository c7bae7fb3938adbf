// JSON helpers on nlohmann-json: a strict reader for service answers (duplicate keys refused)
// and number formatting in the shortest form that reads back to the same double.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmurscope::base {

struct JsonError {
  std::string message;
  const std::string& display() const { return message; }
};

// Parses a whole document; trailing non-whitespace, invalid UTF-8 and any object with a
// repeated key are errors.
std::expected<nlohmann::json, JsonError> parse_json_strict(std::string_view text);
std::expected<nlohmann::ordered_json, JsonError> parse_ordered_json_strict(std::string_view text);

// Shortest round-trip decimal text of a finite double, in the form JSON writers of the
// "ryu" family use: 1.0, 0.1, 1e21, 1.5e-7, -0.0. Non-finite values give "null".
std::string format_json_double(double value);

// Appends `text` as a JSON string literal (quotes included), escaping ", \, and control
// characters; everything else (including non-ASCII UTF-8) is copied as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace murmurscope::base
