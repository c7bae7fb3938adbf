/*
 * Turns the text of an http, https, ws or wss address into a normalized RequestUrl, or into a
 * message saying why it was refused. parse_request_url checks characters and scheme, cuts out the
 * authority, and hands host and port to their own parsers; path and query go through split_url
 * behind a placeholder host. The host is decoded and mapped before it is classified, so different
 * spellings of one IPv4 address end as the same dotted text. The first failed check ends the
 * parse.
 */
#include "net/url/request_url.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fmt/format.h>
#include <idn2.h>

#include "base/text.h"
#include "net/url/percent_encoding.h"
#include "net/url/url_split.h"

namespace murmurscope::net {
namespace {

using Refusal = std::unexpected<std::string>;

// The result converts to an expected of any value type, so helpers that return different things
// can share it.
Refusal refuse(std::string_view why) { return std::unexpected(std::string(why)); }

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool forbidden_in_domain(unsigned char c) {
  // Zero is caught by the first test; strchr would otherwise match it against the string's
  // terminator. Bytes from 0x80 up pass, because international names are handled later.
  return c <= 0x20 || c == 0x7F || (c < 0x80 && std::strchr("#%/:<>?@[\\]^|", c) != nullptr);
}

// The special-query percent-encode set of the URL Standard (controls and spaces are refused
// before this runs).
bool escaped_in_query(unsigned char c) {
  return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
}

// Never returns an empty list, so callers may use back(). "a.b." gives "a", "b" and an empty last
// label.
std::vector<std::string_view> labels_of(std::string_view host) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = host.find('.', start);
    labels.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return labels;
    start = dot + 1;
  }
}

// One part of an IPv4 address as the URL Standard reads it: decimal, "0x" hexadecimal or "0"
// octal; anything above 2^32 is held at 2^32 (too large either way).
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    // "0x" alone leaves no digits and reads as 0.
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    // A single "0" does not come here and stays decimal.
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : part) {
    int digit = hex_digit_value(c);
    // Rejects digits too big for the radix, such as "8" in an octal part or "a" in a decimal one.
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Capping at every step keeps the product far below 64 bits, however long the part is.
    value = std::min<std::uint64_t>(
        value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
        std::uint64_t{1} << 32);
  }
  return value;
}

// A host whose last label is a number is an IPv4 address (resolvers read "0x7f.1" as
// 127.0.0.1), never a name.
bool ends_in_a_number(std::string_view host) {
  auto labels = labels_of(host);
  // One trailing dot is ignored, so "127.0.0.1." still counts as an address.
  if (labels.back().empty()) {
    if (labels.size() == 1) return false;
    labels.pop_back();
  }
  std::string_view last = labels.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  return ipv4_number(last).has_value();
}

std::expected<std::string, std::string> parse_ipv4(std::string_view host) {
  auto labels = labels_of(host);
  if (labels.back().empty() && labels.size() > 1) labels.pop_back();
  if (labels.size() > 4) return refuse("the host is not a valid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view label : labels) {
    auto number = ipv4_number(label);
    if (!number) return refuse("the host is not a valid IPv4 address");
    numbers.push_back(*number);
  }
  // Each number but the last fills exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return refuse("the host is not a valid IPv4 address");
  }
  // The last number fills all remaining bytes: with four numbers it must be below 2^8, with two
  // below 2^24, with one below 2^32.
  const std::uint64_t last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= last_limit) return refuse("the host is not a valid IPv4 address");
  std::uint64_t address = numbers.back();
  // "127.1" starts from 1 and adds 127 << 24, which prints as 127.0.0.1.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// Expects the brackets to be present, as parse_host has checked. Going to binary and back gives
// one spelling: "[0:0:0:0:0:0:0:1]" becomes "[::1]".
std::expected<std::string, std::string> parse_ipv6(std::string_view literal) {
  std::string inner(literal.substr(1, literal.size() - 2));
  in6_addr address{};
  if (inet_pton(AF_INET6, inner.c_str(), &address) != 1)
    return refuse("the host is not a valid IPv6 address");
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (inet_ntop(AF_INET6, &address, text.data(), text.size()) == nullptr)
    return refuse("the host is not a valid IPv6 address");
  return fmt::format("[{}]", text.data());
}

bool has_ace_label(std::string_view host) {
  auto labels = labels_of(host);
  return std::any_of(labels.begin(), labels.end(), [](std::string_view label) {
    return label.size() >= 4 && base::equals_ignoring_ascii_case(label.substr(0, 4), "xn--");
  });
}

std::expected<std::string, std::string> parse_host(std::string_view written) {
  if (written.empty()) return refuse("the address has no host");
  if (written.front() == '[') {
    if (written.size() < 3 || written.back() != ']')
      return refuse("the host is not a valid IPv6 address");
    return parse_ipv6(written);
  }
  // Decoded before the check, so an escaped delimiter such as "%2F" is refused like a plain one.
  std::string decoded = percent_decode(written);
  if (std::any_of(decoded.begin(), decoded.end(),
                  [](char c) { return forbidden_in_domain(static_cast<unsigned char>(c)); })) {
    return refuse("the host holds a character no host name may have");
  }
  std::string host;
  const bool ascii = std::all_of(decoded.begin(), decoded.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && !has_ace_label(decoded)) {
    host = base::to_lower_ascii(decoded);
  } else {
    // International names, and names already in punycode (which must decode), as browsers
    // read them: UTS #46 without the transitional mappings.
    char* converted = nullptr;
    // The text holds no zero byte, as the check above refuses it, so c_str() passes the whole
    // name.
    int status = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(decoded.c_str()),
                                reinterpret_cast<std::uint8_t**>(&converted), IDN2_NONTRANSITIONAL);
    if (status != IDN2_OK || converted == nullptr) {
      if (converted != nullptr) idn2_free(converted);
      return refuse("the host is not a valid international domain name");
    }
    // Copied before the library's buffer is released; both this path and the failing one must free
    // it.
    host = base::to_lower_ascii(converted);
    idn2_free(converted);
    // Checked again because the mapping can turn other characters into forbidden ASCII ones.
    if (host.empty() || std::any_of(host.begin(), host.end(), [](char c) {
          return forbidden_in_domain(static_cast<unsigned char>(c));
        })) {
      return refuse("the host is not a valid international domain name");
    }
  }
  // Must come after the mapping, which can turn full-width digits into ASCII digits and so a name
  // into an address.
  if (ends_in_a_number(host)) return parse_ipv4(host);
  return host;
}

// An empty result means the scheme's default port, whether it was left out, written as a bare ":"
// or given explicitly, as in "https" with 443.
std::expected<std::optional<std::uint16_t>, std::string> parse_port(std::string_view text,
                                                                    std::string_view scheme) {
  if (text.empty()) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), is_digit)) return refuse("the port is not a number");
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  // Leading zeros are gone by now, so "00080" passes as 80, and five digits at most cannot
  // overflow the value.
  if (text.size() > 5) return refuse("the port is out of range");
  unsigned value = 0;
  for (char c : text) value = value * 10 + static_cast<unsigned>(c - '0');
  if (value > 65535) return refuse("the port is out of range");
  const unsigned default_port = (scheme == "https" || scheme == "wss") ? 443 : 80;
  if (value == default_port) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace

std::uint16_t RequestUrl::effective_port() const { return port.value_or(secure() ? 443 : 80); }

// A query that is present but empty still writes its "?".
std::string RequestUrl::target() const { return query ? path + "?" + *query : path; }

std::string RequestUrl::href() const {
  std::string text = scheme + "://" + host;
  if (port) text += ":" + std::to_string(*port);
  return text + target();
}

std::expected<RequestUrl, std::string> parse_request_url(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F)
      return refuse("the address holds white space or a control character");
  }
  if (text.empty() || !is_alpha(text.front())) return refuse("the address has no scheme");
  // Starts at 1 because the first character has just been checked as a letter.
  std::size_t colon = 1;
  while (colon < text.size() && (is_alpha(text[colon]) || is_digit(text[colon]) ||
                                 text[colon] == '+' || text[colon] == '-' || text[colon] == '.')) {
    ++colon;
  }
  if (colon >= text.size() || text[colon] != ':') return refuse("the address has no scheme");
  RequestUrl url;
  url.scheme = base::to_lower_ascii(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss")
    return refuse(fmt::format("the scheme \"{}\" is not http, https, ws or wss", url.scheme));

  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//") || (rest.size() > 2 && (rest[2] == '/' || rest[2] == '\\')))
    return refuse("the scheme is not followed by exactly \"//\" and a host");
  rest.remove_prefix(2);

  const std::size_t authority_end = rest.find_first_of("/?#\\");
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view after =
      authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  // Backslashes after the first "?" or "#" are allowed.
  const std::string_view before_query = after.substr(0, after.find_first_of("?#"));
  if (before_query.find('\\') != std::string_view::npos)
    return refuse("the address has a backslash before its query");
  if (authority.find('@') != std::string_view::npos)
    return refuse("the address carries a user name or password");

  std::string_view host_text = authority;
  std::string_view port_text;
  // A bracketed host is cut at its "]" first, because the colons inside it do not introduce a
  // port.
  if (authority.starts_with('[')) {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refuse("the host is not a valid IPv6 address");
    host_text = authority.substr(0, close + 1);
    std::string_view tail = authority.substr(close + 1);
    if (!tail.empty()) {
      if (tail.front() != ':') return refuse("the host is not a valid IPv6 address");
      port_text = tail.substr(1);
    }
  } else if (std::size_t port_colon = authority.find(':'); port_colon != std::string_view::npos) {
    // Cut at the first colon, so "a:b:80" leaves "b:80" as the port, which parse_port refuses.
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
  }
  auto host = parse_host(host_text);
  if (!host) return std::unexpected(host.error());
  url.host = std::move(*host);
  auto port = parse_port(port_text, url.scheme);
  if (!port) return std::unexpected(port.error());
  url.port = *port;

  // The path and query read as the browsers' splitter reads them; the host takes no part.
  auto split = split_url(fmt::format("{}://h{}", url.scheme, after));
  if (!split) return refuse("the address does not read as a URL");
  url.path = split->path.empty() ? std::string("/") : split->path;
  if (split->query) {
    std::string query;
    for (char c : *split->query) {
      // "%" is not in the escaped set, so existing escapes are not escaped twice: "a%20b" stays as
      // it is, while a quote becomes "%22".
      auto u = static_cast<unsigned char>(c);
      if (escaped_in_query(u)) {
        append_percent_escape(query, u);
      } else {
        query += c;
      }
    }
    url.query = std::move(query);
  }
  return url;
}

}  // namespace murmurscope::net
