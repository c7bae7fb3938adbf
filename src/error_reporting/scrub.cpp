/*
 * Copies a text from left to right and puts a fixed marker in place of credential values. At each
 * position scrub_secrets tries the bearer form, then a JSON key, then the query names. A hit
 * copies the label, replaces the value and jumps to its end; otherwise one character is copied.
 * Labels match without regard to ASCII case and are kept as written.
 */
#include "error_reporting/scrub.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace murmurscope::error_reporting {
namespace {

constexpr std::string_view kFiltered = "[Filtered]";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the text is folded to lower case, so lower_word must already be lower case or it cannot
// match.
bool matches_at(std::string_view text, std::size_t at, std::string_view lower_word) {
  if (at + lower_word.size() > text.size()) return false;
  for (std::size_t i = 0; i < lower_word.size(); ++i) {
    if (lower(text[at + i]) != lower_word[i]) return false;
  }
  return true;
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Credential characters of a bearer token (RFC 6750 b64token).
bool is_bearer_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '+' || c == '/' || c == '=';
}

// A query value runs to the next separator of a URL or of the surrounding text.
bool ends_query_value(char c) {
  return c == '&' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '\'' || c == '<' || c == '>' || c == ')' || c == ',' || c == ';';
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// At `at` stands `token"` closing a JSON key ("token", "auth_token", …) followed by a string
// value: the offsets of the value's first character and of its closing quote.
std::optional<std::pair<std::size_t, std::size_t>> json_token_value(std::string_view text,
                                                                    std::size_t at) {
  // Matching starts inside the key, so "auth_token" is found once the scan reaches its "token";
  // the part before that has already been copied.
  if (!matches_at(text, at, "token\"")) return std::nullopt;
  std::size_t j = at + 6;
  while (j < text.size() && is_space(text[j])) ++j;
  if (j >= text.size() || text[j] != ':') return std::nullopt;
  ++j;
  while (j < text.size() && is_space(text[j])) ++j;
  if (j >= text.size() || text[j] != '"') return std::nullopt;
  std::size_t start = j + 1;
  std::size_t end = start;
  while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
  // A backslash skips two characters, so an escaped quote does not end the value. A text cut off
  // right after a backslash leaves end one past its size, hence the clamp.
  return std::pair{start, std::min(end, text.size())};
}

}  // namespace

std::string scrub_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (matches_at(text, i, "bearer") && (i == 0 || !is_word_char(text[i - 1]))) {
      std::size_t j = i + 6;
      std::size_t spaces = j;
      while (spaces < text.size() && is_space(text[spaces])) ++spaces;
      // Needs white space and then a credential character: "Bearer abc.def, x" becomes "Bearer
      // [Filtered], x", while "bearer" before other text falls through to the tests below.
      if (spaces > j && spaces < text.size() && is_bearer_char(text[spaces])) {
        std::size_t end = spaces;
        while (end < text.size() && is_bearer_char(text[end])) ++end;
        out.append(text.substr(i, spaces - i));
        out.append(kFiltered);
        i = end;
        continue;
      }
    }
    if (auto value = json_token_value(text, i)) {
      out.append(text.substr(i, value->first - i));
      // An empty value gets no marker. The scan resumes at the closing quote, which the next pass
      // copies.
      if (value->second > value->first) out.append(kFiltered);
      i = value->second;
      continue;
    }
    // "token=" anywhere (auth_token=, access_token=, …); "state=" and "code=" as whole names.
    std::size_t name = 0;
    // "access_token=abc&x=1" becomes "access_token=[Filtered]&x=1". For the other two names only a
    // letter or digit in front prevents a match, so "error_code=5" is filtered and "zipcode=5" is
    // not.
    if (matches_at(text, i, "token=")) {
      name = 6;
    } else if ((i == 0 || !is_alnum(text[i - 1])) && matches_at(text, i, "state=")) {
      name = 6;
    } else if ((i == 0 || !is_alnum(text[i - 1])) && matches_at(text, i, "code=")) {
      name = 5;
    }
    if (name > 0) {
      std::size_t start = i + name;
      std::size_t end = start;
      while (end < text.size() && !ends_query_value(text[end])) ++end;
      out.append(text.substr(i, name));
      if (end > start) out.append(kFiltered);
      // Resumes at the separator itself, so it is kept and the text after it is scanned as well.
      i = end;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace murmurscope::error_reporting
