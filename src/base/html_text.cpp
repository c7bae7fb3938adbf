/*
 * Escapes text for use inside an HTML attribute value in either kind of quotes. Each input
 * character is looked at once, so an entity already present has its ampersand escaped again.
 */
#include "base/html_text.h"

namespace murmurscope::base {

std::string escape_html_attribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace murmurscope::base
