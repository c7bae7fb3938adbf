#include "error_reporting/scrub.h"

namespace murmurscope::error_reporting {
namespace {

constexpr std::string_view kFiltered = "[Filtered]";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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

}  // namespace

std::string scrub_secrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (matches_at(text, i, "bearer") && (i == 0 || !is_word_char(text[i - 1]))) {
      std::size_t j = i + 6;
      std::size_t spaces = j;
      while (spaces < text.size() && text[spaces] == ' ') ++spaces;
      if (spaces > j && spaces < text.size() && is_bearer_char(text[spaces])) {
        std::size_t end = spaces;
        while (end < text.size() && is_bearer_char(text[end])) ++end;
        out.append(text.substr(i, spaces - i));
        out.append(kFiltered);
        i = end;
        continue;
      }
    }
    if (matches_at(text, i, "token=")) {
      std::size_t start = i + 6;
      std::size_t end = start;
      while (end < text.size() && !ends_query_value(text[end])) ++end;
      out.append(text.substr(i, 6));
      if (end > start) out.append(kFiltered);
      i = end;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

}  // namespace murmurscope::error_reporting
