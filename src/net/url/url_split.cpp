/*
 * Takes an absolute address apart from the outside in: a stripped copy of the text loses its
 * scheme, then its fragment and query, then its authority, and what is left is the path. The
 * scheme is read first because it decides which of two sets of rules applies to slashes, host and
 * path. The helpers fill one UrlParts owned by the running call, and a refusal anywhere returns
 * nothing, so half-filled parts never reach a caller.
 */
#include "net/url/url_split.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/text.h"
#include "base/whole_number.h"
#include "net/url/percent_encoding.h"

namespace murmurscope::net {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
using base::equals_ignoring_ascii_case;

// Works on bytes, so a two-byte UTF-8 character becomes two escapes. "%" is not in the set: an
// escape already in the text, such as "%20", passes through and is not encoded twice.
bool in_path_encode_set(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return false;
  }
}

void append_encoded(std::string& out, std::string_view text, bool (*in_set)(unsigned char)) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (in_set(u)) {
      append_percent_escape(out, u);
    } else {
      out += c;
    }
  }
}

// The smaller set, for opaque paths and for hosts of other schemes: a space, a quote or a brace
// stays as written here, while the path set would escape it.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

// Escaped dots count as dots, in either letter case, so "/a/%2E%2e/b" resolves just as "/a/../b"
// does.
bool is_single_dot(std::string_view segment) {
  return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}
bool is_double_dot(std::string_view segment) {
  return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
         equals_ignoring_ascii_case(segment, "%2e.") ||
         equals_ignoring_ascii_case(segment, "%2e%2e");
}

// Splits on "/" (and "\" for special schemes), drops "." and resolves "..".
std::string resolve_path(std::string_view raw, bool special) {
  // Empty segments are kept, so "/a//b" comes out unchanged and a ".." after an empty segment
  // removes just that one. The path is rebuilt with "/", which also turns the backslashes of
  // special schemes into slashes.
  std::vector<std::string> segments;
  // raw starts with a separator; the first segment is what follows it.
  std::size_t start = 1;
  while (true) {
    std::size_t end = start;
    while (end < raw.size() && raw[end] != '/' && !(special && raw[end] == '\\')) ++end;
    std::string_view segment = raw.substr(start, end - start);
    // After a trailing separator start equals raw.size(), which substr still accepts; the loop
    // then sees one last, empty segment, and that keeps the final slash of "/a/".
    bool last = end >= raw.size();
    if (is_double_dot(segment)) {
      // At the root there is nothing to remove and the ".." just vanishes: "/../a" gives "/a".
      if (!segments.empty()) segments.pop_back();
      // A closing dot segment names a directory, so an empty segment stands in for it: "/a/b/.."
      // leaves "a" and "", which is written as "/a/".
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      std::string encoded;
      append_encoded(encoded, segment, in_path_encode_set);
      segments.push_back(std::move(encoded));
    }
    if (last) break;
    start = end + 1;
  }
  std::string path;
  for (const auto& segment : segments) {
    path += '/';
    path += segment;
  }
  return path;
}

bool valid_port(std::string_view text, std::optional<std::string>& port) {
  if (text.empty()) return true;
  if (!std::all_of(text.begin(), text.end(), is_digit)) return false;
  std::string_view digits = text;
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Leading zeros are gone by now and do not count towards the limit: "0000080" is judged as "80".
  // Five digits can still be as much as 99999, which the next check refuses.
  if (digits.size() > 5) return false;
  // A number that cannot be parsed becomes 65536 and fails the same comparison.
  if (base::parse_whole_number<unsigned>(digits).value_or(65536) > 65535) return false;
  // Stores the port as written, zeros included; comparing it as text with "80" would miss "0080".
  port = std::string(text);
  return true;
}

bool forbidden_host_code_point(char c) {
  switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Applied to a host that has been decoded once. A "%" still there means double encoding, as in
// "%2541", and is refused instead of being decoded again.
bool forbidden_domain_code_point(char c) {
  auto u = static_cast<unsigned char>(c);
  return forbidden_host_code_point(c) || u < 0x20 || c == '%' || u == 0x7F;
}

// userinfo@host:port; false on a bad host or port.
bool parse_authority(std::string_view authority, bool special, UrlParts& parts) {
  // The last "@" ends the user information: "a@b@host" has userinfo "a@b" and host "host".
  auto at = authority.rfind('@');
  if (at != std::string_view::npos) {
    parts.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority;
  // Finds the first colon outside brackets, so in "[::1]:8080" it is the one at index 5. In
  // "a:b:80" the port text would be "b:80", which valid_port refuses.
  std::size_t colon = std::string_view::npos;
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  if (colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    if (!valid_port(authority.substr(colon + 1), parts.port)) return false;
  }
  if (host.starts_with('[')) {
    // The length test refuses "[]". What follows checks only which characters occur, not that they
    // form an address.
    if (!host.ends_with(']') || host.size() < 3) return false;
    std::string_view inner = host.substr(1, host.size() - 2);
    if (!std::all_of(inner.begin(), inner.end(), [](char c) {
          return is_digit(c) ||
                 (base::to_lower_ascii(c) >= 'a' && base::to_lower_ascii(c) <= 'f') || c == ':' ||
                 c == '.';
        })) {
      return false;
    }
    parts.host = std::string(host);
    parts.host = base::to_lower_ascii(parts.host);
    return true;
  }
  if (special) {
    if (host.empty() && parts.scheme != "file") return false;
    // Decoding comes before the check so that an escaped delimiter is caught: "a%2Fb" turns into
    // "a/b" and is refused. Lower-casing comes last because decoding can produce capitals, "%41"
    // being "A".
    std::string decoded = percent_decode(host);
    if (std::any_of(decoded.begin(), decoded.end(), forbidden_domain_code_point)) return false;
    decoded = base::to_lower_ascii(decoded);
    parts.host = std::move(decoded);
    return true;
  }
  if (std::any_of(host.begin(), host.end(), forbidden_host_code_point)) return false;
  parts.host.clear();
  append_encoded(parts.host, host, in_c0_control_set);
  return true;
}

}  // namespace

// Compares exactly, so the scheme must already be lower-case; split_url sees to that.
bool is_special_scheme(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"http", "https", "ws",
                                                               "wss",  "ftp",   "file"};
  return std::find(kSpecial.begin(), kSpecial.end(), scheme) != kSpecial.end();
}

std::optional<UrlParts> split_url(std::string_view input) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  // The views taken below point into this copy, so it must not change once the scheme has been cut
  // off.
  std::string text;
  text.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') text += c;
  }

  if (text.empty() || !is_alpha(text[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon >= text.size() || text[colon] != ':') return std::nullopt;

  UrlParts parts;
  parts.scheme = text.substr(0, colon);
  parts.scheme = base::to_lower_ascii(parts.scheme);
  bool special = is_special_scheme(parts.scheme);
  std::string_view rest = std::string_view(text).substr(colon + 1);

  // Query and fragment come off first; neither takes part in the split of what precedes it.
  auto hash = rest.find('#');
  // The fragment has to go before the query is looked for: in "a#b?c" the "?" belongs to the
  // fragment.
  if (hash != std::string_view::npos) {
    parts.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  auto question = rest.find('?');
  if (question != std::string_view::npos) {
    // A bare "?" gives an empty query, which differs from having none.
    parts.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }

  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (special) {
    std::size_t skip = 0;
    while (skip < rest.size() && is_slash(rest[skip])) ++skip;
    if (parts.scheme == "file") skip = std::min<std::size_t>(skip, 2);
    rest.remove_prefix(skip);
    std::size_t end = 0;
    while (end < rest.size() && !is_slash(rest[end])) ++end;
    parts.has_authority = true;
    if (!parse_authority(rest.substr(0, end), true, parts)) return std::nullopt;
    rest.remove_prefix(end);
    parts.path = rest.empty() ? std::string("/") : resolve_path(rest, true);
    return parts;
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    if (end == std::string_view::npos) end = rest.size();
    parts.has_authority = true;
    if (!parse_authority(rest.substr(0, end), false, parts)) return std::nullopt;
    rest.remove_prefix(end);
    if (!rest.empty()) parts.path = resolve_path(rest, false);
    return parts;
  }
  if (rest.starts_with('/')) {
    parts.path = resolve_path(rest, false);
    return parts;
  }
  // Opaque text is not split into segments, so a ".." in it stays.
  parts.opaque_path = true;
  append_encoded(parts.path, rest, in_c0_control_set);
  return parts;
}

}  // namespace murmurscope::net
