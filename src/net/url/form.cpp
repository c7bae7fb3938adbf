/*
 * Splits a query into decoded name and value pairs, and writes such pairs back. Parsing cuts at
 * the raw "&" and "=" before it decodes, so an escaped separator stays inside its name or value.
 */
#include "net/url/form.h"

#include <algorithm>
#include <cstdint>

#include "base/utf8.h"
#include "net/url/percent_encoding.h"

namespace murmurscope::net {
namespace {

bool keeps_as_is(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' ||
         c == '-' || c == '.' || c == '_';
}

}  // namespace

FormPairs parse_form(std::string_view query) {
  FormPairs pairs;
  std::size_t start = 0;
  // The last piece sets start to size + 1, which ends the loop; an empty query makes one pass and
  // adds nothing.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view piece = query.substr(start, end - start);
    if (!piece.empty()) {
      // Only the first "=" divides: "a=b=c" gives "a" and "b=c".
      auto equals = piece.find('=');
      std::string_view name = piece.substr(0, equals);
      std::string_view value =
          equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
      // UTF-8 is repaired after decoding, because the escapes themselves can produce invalid
      // bytes.
      pairs.emplace_back(base::to_valid_utf8(percent_decode(name, true)),
                         base::to_valid_utf8(percent_decode(value, true)));
    }
    start = end + 1;
  }
  return pairs;
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (keeps_as_is(u)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      append_percent_escape(out, u);
    }
  }
  return out;
}

std::string encode_form(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

}  // namespace murmurscope::net
