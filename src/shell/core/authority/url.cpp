/*
 * Splits an absolute URL into its parts and refuses it at the first doubtful spot. parse_url
 * checks the characters of the whole text, then cuts off scheme, fragment, query and authority in
 * that order; what remains is the path. Scheme and host are lower-cased so that scopes can compare
 * them exactly, while path, query and fragment stay as written. Two helpers cover spellings that
 * clients may rewrite before use: numeric hosts and dot segments.
 */
#include "shell/core/authority/url.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text.h"
#include "base/whole_number.h"

namespace murmurscope::shell {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// These schemes must be followed by "//" and a host that is not empty; others, such as mailto, may
// lack both.
bool needs_authority(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss";
}

// "." or "..", written plainly or with "%2e".
bool is_dot_segment(std::string_view segment) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Only an escaped dot is decoded, in either case of the "e"; other text is copied. ".%2E"
    // becomes ".." and is a dot segment, while "%2ea" becomes ".a" and is not. The size test keeps
    // the look-ahead inside the segment.
    if (segment[i] == '%' && segment.size() - i >= 3 && segment[i + 1] == '2' &&
        base::to_lower_ascii(segment[i + 2]) == 'e') {
      decoded += '.';
      i += 2;
    } else {
      decoded += segment[i];
    }
  }
  return decoded == "." || decoded == "..";
}

std::unexpected<std::string> bad(std::string_view text, std::string_view why) {
  return std::unexpected(fmt::format("invalid URL \"{}\": {}", text, why));
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

std::optional<std::uint16_t> ParsedUrl::effective_port() const {
  if (port) return port;
  return default_port(scheme);
}

// A host whose last label is a number is an IPv4 address to resolvers and HTTP clients, which
// read "2130706433", "0x7f.1" or "0177.0.0.1" as 127.0.0.1: only the plain dotted form, as a
// scope would compare it, is taken.
bool numeric_host_not_dotted_quad(std::string_view host) {
  // A final dot would leave an empty last label, and "127.1." would then pass as an ordinary name.
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string_view last =
      host.substr(host.rfind('.') == std::string_view::npos ? 0 : host.rfind('.') + 1);
  auto all_digits = [](std::string_view label) {
    return !label.empty() && std::all_of(label.begin(), label.end(), is_digit);
  };
  bool hex = last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X') &&
             std::all_of(last.begin() + 2, last.end(), is_hex);
  // Only the last label decides whether the host is a number, so "1.example" is an ordinary name.
  // A bare "0x" counts as hexadecimal, because all_of is true for an empty range.
  if (!all_digits(last) && !hex) return false;
  int labels = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    std::size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view label = host.substr(start, end - start);
    if (!all_digits(label) || label.size() > 3 || (label.size() > 1 && label[0] == '0') ||
        base::parse_whole_number<int>(label).value_or(256) > 255)
      return true;
    ++labels;
    start = end + 1;
  }
  return labels != 4;
}

std::expected<ParsedUrl, std::string> parse_url(std::string_view text) {
  if (text.empty()) return bad(text, "empty");
  // Runs before any splitting, so the later steps see only visible ASCII and complete escapes. A
  // "%4" at the end of the text is refused, as is "%zz".
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7f) return bad(text, "white space, control or non-ASCII character");
    if (c == '\\') return bad(text, "backslash");
    if (c == '%' && (i + 2 >= text.size() || !is_hex(text[i + 1]) || !is_hex(text[i + 2])))
      return bad(text, "malformed percent-escape");
  }

  ParsedUrl url;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0]))
    return bad(text, "no scheme");
  for (std::size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return bad(text, "invalid scheme");
  }
  url.scheme = base::to_lower_ascii(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  // Fragment and query first: neither may contribute to the authority or the path.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    url.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    url.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    url.has_authority = true;
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);

    std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
      if (authority.find('@', at + 1) != std::string_view::npos)
        return bad(text, "more than one \"@\" in the authority");
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
    }

    std::string_view host;
    std::string_view port_text;
    bool has_port = false;
    // Brackets are handled first because the colons inside them do not start a port: "[::1]:8080"
    // gives the host "[::1]" and the port text "8080". The literal is checked only for its
    // characters and for at least one colon.
    if (authority.starts_with("[")) {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return bad(text, "unterminated IPv6 literal");
      host = authority.substr(0, close + 1);
      std::string_view literal = host.substr(1, host.size() - 2);
      if (literal.find(':') == std::string_view::npos) return bad(text, "invalid IPv6 literal");
      for (char c : literal)
        if (!is_hex(c) && c != ':' && c != '.') return bad(text, "invalid IPv6 literal");
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return bad(text, "junk after IPv6 literal");
        has_port = true;
        port_text = after.substr(1);
      }
    } else {
      std::size_t pc = authority.find(':');
      host = authority.substr(0, pc);
      if (pc != std::string_view::npos) {
        has_port = true;
        port_text = authority.substr(pc + 1);
      }
      for (char c : host)
        if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_')
          return bad(text, "invalid character in host");
      if (host.starts_with(".") || host.find("..") != std::string_view::npos)
        return bad(text, "empty label in host");
      if (numeric_host_not_dotted_quad(host)) return bad(text, "numeric host not in dotted form");
    }
    url.host = base::to_lower_ascii(host);
    // "example.com." and "example.com" are stored alike, so a scope needs only one form of the
    // name.
    if (url.host.size() > 1 && url.host.back() == '.') url.host.pop_back();

    // A colon with nothing after it leaves the port unset, and effective_port() then gives the
    // scheme's default. The limit of five digits keeps value at 99999 or less, so it cannot
    // overflow before the range test.
    if (has_port && !port_text.empty()) {
      if (port_text.size() > 5) return bad(text, "port out of range");
      unsigned value = 0;
      for (char c : port_text) {
        if (!is_digit(c)) return bad(text, "invalid port");
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (value > 65535) return bad(text, "port out of range");
      url.port = static_cast<std::uint16_t>(value);
    }
    if (needs_authority(url.scheme) && url.host.empty()) return bad(text, "no host");
  } else if (needs_authority(url.scheme)) {
    return bad(text, "no \"//\" after the scheme");
  }

  url.path = std::string(rest);
  if (url.has_authority) {
    // Clients resolve dot segments differently ("%2e" or not); a scope decision must not depend
    // on which one does.
    std::string_view p = url.path;
    // Each round strips one slash and tests the segment up to the next. "/a/%2E./b" passes with
    // "a" and is refused at "%2E.", which decodes to "..". Without an authority the path is opaque
    // and is not walked.
    while (!p.empty()) {
      if (p[0] == '/') p.remove_prefix(1);
      std::size_t slash = p.find('/');
      if (is_dot_segment(p.substr(0, slash))) return bad(text, "dot segment in path");
      if (slash == std::string_view::npos) break;
      p.remove_prefix(slash);
    }
  }
  return url;
}

}  // namespace murmurscope::shell
