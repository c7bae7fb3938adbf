/*
 * Scans a page once from left to right and returns views of the script bodies it holds inline. The
 * main loop jumps from one '<' to the next, steps over comments, and hands each script tag to an
 * attribute reader that reports where the tag ends and whether it has a src. The body then runs to
 * the next closing tag, and an unterminated construct ends the scan with the scripts found so far.
 */
#include "html_scripts.h"

#include <cstddef>

namespace murmurscope::tools {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is lowered, so the prefix must already be in lower case.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from) {
  // Adding to i, not subtracting the sizes, avoids unsigned wraparound when the text is shorter
  // than the needle.
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    if (starts_with_ignoring_case(text.substr(i), needle)) return i;
  }
  return std::string_view::npos;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

struct OpenTag {
  // Stays npos when the page ends inside the tag, which makes inline_scripts stop.
  std::size_t end = std::string_view::npos;  // index just after '>'
  bool has_src = false;
};

// Reads the attributes of a tag whose name ends at `pos`, honouring quoted values.
OpenTag read_open_tag(std::string_view html, std::size_t pos) {
  OpenTag tag;
  while (pos < html.size()) {
    const char c = html[pos];
    if (c == '>') {
      tag.end = pos + 1;
      return tag;
    }
    if (is_space(c) || c == '/') {
      ++pos;
      continue;
    }
    const std::size_t name_start = pos;
    while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
           html[pos] != '/') {
      ++pos;
    }
    const std::string_view name = html.substr(name_start, pos - name_start);
    // The length check keeps longer names such as "srcset" from counting as src.
    if (name.size() == 3 && starts_with_ignoring_case(name, "src")) tag.has_src = true;
    while (pos < html.size() && is_space(html[pos])) ++pos;
    if (pos < html.size() && html[pos] == '=') {
      ++pos;
      while (pos < html.size() && is_space(html[pos])) ++pos;
      if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
        // Jumping to the matching quote keeps a '>' inside the value from ending the tag.
        const std::size_t close = html.find(html[pos], pos + 1);
        if (close == std::string_view::npos) return tag;
        pos = close + 1;
      } else {
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
      }
    }
  }
  return tag;
}

}  // namespace

// The views point into the caller's buffer, which must outlive them.
std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t open = html.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::string_view rest = html.substr(open);
    if (rest.starts_with("<!--")) {
      const std::size_t close = html.find("-->", open + 4);
      if (close == std::string_view::npos) break;
      pos = close + 3;
      continue;
    }
    constexpr std::string_view kScript = "<script";
    // The character after the name must end it, so "<scripts>" is not taken for a script.
    const bool is_script = starts_with_ignoring_case(rest, kScript) &&
                           (rest.size() == kScript.size() || is_space(rest[kScript.size()]) ||
                            rest[kScript.size()] == '>' || rest[kScript.size()] == '/');
    if (!is_script) {
      pos = open + 1;
      continue;
    }
    const OpenTag tag = read_open_tag(html, open + kScript.size());
    if (tag.end == std::string_view::npos) break;
    const std::size_t close = find_ignoring_case(html, "</script", tag.end);
    if (close == std::string_view::npos) break;
    // For "<script>a()</script>", tag.end is 8 and close is 11, giving "a()". Whitespace is kept
    // untrimmed.
    if (!tag.has_src) scripts.push_back(html.substr(tag.end, close - tag.end));
    pos = close + 1;
  }
  return scripts;
}

}  // namespace murmurscope::tools
