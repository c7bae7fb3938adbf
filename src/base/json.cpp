/*
 * Reads JSON strictly and writes two of its pieces, numbers and strings, by hand. Both public
 * readers run one template that differs only in the nlohmann type it builds, so they refuse the
 * same input. The library's own exceptions are turned into a JsonError. The two writers share no
 * state with the reader: one returns new text, the other appends to the caller's string.
 */
#include "base/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "base/whole_number.h"

namespace murmurscope::base {
namespace {

template <typename Json>
std::expected<Json, JsonError> parse_strict_impl(std::string_view text) {
  // One set of seen keys per open object; the callback sees keys in document order.
  std::vector<std::set<std::string>> seen;
  // Holds the first repeated key. Parsing goes on after it, so a syntax error further on is
  // reported in its place: the catch below returns before this is looked at.
  std::string duplicate;
  auto callback = [&](int /*depth*/, typename Json::parse_event_t event, Json& parsed) {
    using Event = typename Json::parse_event_t;
    switch (event) {
      case Event::object_start:
        seen.emplace_back();
        break;
      case Event::object_end:
        // Dropping the set together with its object keeps names apart by object: {"a":{"a":1}}
        // passes, {"a":1,"a":2} does not.
        if (!seen.empty()) seen.pop_back();
        break;
      case Event::key:
        if (!seen.empty() && !seen.back().insert(parsed.template get<std::string>()).second &&
            duplicate.empty()) {
          duplicate = parsed.template get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                             /*ignore_comments=*/false);
    if (!duplicate.empty())
      return std::unexpected(JsonError{"duplicate field `" + duplicate + "`"});
    return value;
  } catch (const nlohmann::json::parse_error& e) {
    // The library quotes the text it read last; a body can hold a secret, so the error names
    // only the position and the kind of fault.
    std::string what = e.what();
    if (auto quoted = what.find("; last read:"); quoted != std::string::npos) what.resize(quoted);
    return std::unexpected(JsonError{std::move(what)});
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonError{e.what()});
  }
}

}  // namespace

std::expected<nlohmann::json, JsonError> parse_json_strict(std::string_view text) {
  return parse_strict_impl<nlohmann::json>(text);
}

std::expected<nlohmann::ordered_json, JsonError> parse_ordered_json_strict(std::string_view text) {
  return parse_strict_impl<nlohmann::ordered_json>(text);
}

std::string format_json_double(double value) {
  if (!std::isfinite(value)) return "null";
  // Shortest digits in scientific form, e.g. "1.2345e-07".
  char buffer[64];
  // Without a precision argument to_chars gives the fewest digits that read back to the same
  // double, so the rest only has to place the point. 1234.5 arrives as "1.2345e+03": digits 12345,
  // exponent 3, point 4.
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  if (ec != std::errc()) return "null";
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') digits.push_back(c);
  }
  std::string_view exponent_text = sci.substr(e_pos + 1);
  const bool negative_exponent = exponent_text.starts_with('-');
  if (negative_exponent || exponent_text.starts_with('+')) exponent_text.remove_prefix(1);
  const int exponent =
      (negative_exponent ? -1 : 1) * parse_whole_number<int>(exponent_text).value_or(0);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  // Position of the decimal point relative to the first digit.
  const int length = static_cast<int>(digits.size());
  const int point = exponent + 1;
  std::string out;
  if (negative) out.push_back('-');
  // Plain notation reaches up to 16 integer digits: 1e15 has point 16 and is written out, 1e16 has
  // point 17 and takes the exponent form.
  if (point > 0 && point <= 16) {
    // 150.0 has digits 15 and point 3, so one zero is added before ".0".
    if (length <= point) {
      out += digits;
      out.append(static_cast<std::size_t>(point - length), '0');
      out += ".0";
    } else {
      out += digits.substr(0, static_cast<std::size_t>(point));
      out.push_back('.');
      out += digits.substr(static_cast<std::size_t>(point));
    }
  } else if (point <= 0 && point > -5) {
    // 0.00015 has exponent -4 and point -3, so three zeros stand between "0." and 15.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  // Bytes are taken as unsigned: as negative signed chars, those of non-ASCII UTF-8 would pass the
  // c < 0x20 test and be escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

}  // namespace murmurscope::base
