/*
 * Parses URL patterns and tests addresses against lists of them. UrlPattern::parse turns a text
 * into separate conditions on scheme, host, port and path, and an address must meet all those the
 * pattern sets. UrlScope gathers the patterns of one or more Scope objects, and a denial outweighs
 * an allowance whichever object each came from. The overloads that take text run parse_url first,
 * so an address it refuses matches no pattern and is not allowed.
 */
#include "shell/core/authority/url_scope.h"

#include <cctype>

#include <fmt/format.h>

#include "base/text.h"
#include "shell/core/authority/wildcard.h"

namespace murmurscope::shell {
namespace {

// "*" matches any run of characters (slashes included), everything else itself.
bool star_glob(std::string_view glob, std::string_view text) {
  return wildcard_match(glob, text, /*question_mark_matches_one=*/false);
}

// No "*" is accepted, so a wildcard can only be the whole host or a leading "*.", which parse
// handles before calling this. A trailing dot is refused because parse_url removes it from
// addresses, and such a pattern could never match.
bool valid_host_name(std::string_view host) {
  if (host.empty() || host.starts_with(".") || host.ends_with(".") ||
      host.find("..") != std::string_view::npos)
    return false;
  for (char c : host) {
    // The cast is needed because isalnum is undefined for negative values, which a plain char may
    // hold.
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::unexpected<std::string> bad(std::string_view pattern, std::string_view why) {
  return std::unexpected(fmt::format("invalid URL pattern \"{}\": {}", pattern, why));
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view pattern) {
  UrlPattern p;
  p.text_ = std::string(pattern);
  std::size_t colon = pattern.find(':');
  if (colon == std::string_view::npos || colon == 0) return bad(pattern, "no scheme");
  for (char c : pattern.substr(0, colon)) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    if (!ok) return bad(pattern, "invalid scheme");
  }
  p.scheme_ = base::to_lower_ascii(pattern.substr(0, colon));
  std::string_view rest = pattern.substr(colon + 1);
  // The form for schemes without an authority, such as "mailto:*"; matches() then compares the
  // scheme alone.
  if (rest == "*") {
    p.scheme_only_ = true;
    return p;
  }
  if (!rest.starts_with("//")) return bad(pattern, "expected \"scheme:*\" or \"scheme://host\"");
  rest.remove_prefix(2);
  // matches() compares none of these, so a pattern that names one is refused instead of being
  // applied in part.
  if (rest.find_first_of("?#@") != std::string_view::npos)
    return bad(pattern, "query, fragment or user part in a pattern");

  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) p.path_glob_ = std::string(rest.substr(slash));

  std::string_view host = authority;
  // The test for "]" keeps rfind from cutting a bracketed literal at one of its own colons. Such a
  // host then goes whole to valid_host_name, which refuses the brackets.
  if (std::size_t pc = authority.rfind(':');
      pc != std::string_view::npos && authority.find(']') == std::string_view::npos) {
    host = authority.substr(0, pc);
    std::string_view port = authority.substr(pc + 1);
    if (port == "*") {
      p.any_port_ = true;
    } else {
      if (port.empty() || port.size() > 5) return bad(pattern, "invalid port");
      unsigned value = 0;
      for (char c : port) {
        if (c < '0' || c > '9') return bad(pattern, "invalid port");
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (value > 65535) return bad(pattern, "invalid port");
      p.port_ = static_cast<std::uint16_t>(value);
    }
  } else {
    // Without a path the pattern leaves port and path open; with a path it means the default
    // port, as a written address without a port does.
    p.any_port_ = !p.path_glob_.has_value();
  }

  if (host == "*") {
    p.any_host_ = true;
  } else {
    // "*.example.com" is stored as "example.com" with the flag set; "*." alone leaves an empty
    // host and is refused below.
    if (host.starts_with("*.")) {
      p.subdomains_ = true;
      host.remove_prefix(2);
    }
    if (!valid_host_name(host)) return bad(pattern, "invalid host");
    p.host_ = base::to_lower_ascii(host);
  }
  return p;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  if (url.scheme != scheme_) return false;
  // Has to come before the authority test, since a mailto address has no authority.
  if (scheme_only_) return true;
  if (!url.has_authority) return false;

  if (!any_host_) {
    if (subdomains_) {
      bool same = url.host == host_;
      // The character before the suffix must be a dot. For the host "example.com", "a.example.com"
      // fits, but "badexample.com" has a "d" there and does not. The length test keeps that index
      // in range.
      bool sub = url.host.size() > host_.size() + 1 && url.host.ends_with(host_) &&
                 url.host[url.host.size() - host_.size() - 1] == '.';
      if (!same && !sub) return false;
    } else if (url.host != host_) {
      return false;
    }
  }

  if (!any_port_) {
    auto wanted = port_ ? port_ : default_port(scheme_);
    if (url.effective_port() != wanted) return false;
  }

  if (path_glob_) {
    std::string_view path = url.path.empty() ? std::string_view("/") : std::string_view(url.path);
    if (!star_glob(*path_glob_, path)) return false;
  }
  return true;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

UrlScope::UrlScope(std::vector<UrlPattern> allow, std::vector<UrlPattern> deny)
    : allow_(std::move(allow)), deny_(std::move(deny)) {}

std::expected<UrlScope, std::string> UrlScope::from_scopes(const std::vector<const Scope*>& scopes,
                                                           std::string_view key) {
  std::vector<UrlPattern> allow, deny;
  auto read = [&](const std::vector<nlohmann::json>& objects,
                  std::vector<UrlPattern>& out) -> std::expected<void, std::string> {
    // The first malformed object or pattern fails the whole scope, since a skipped denial would
    // leave its addresses open.
    for (const auto& object : objects) {
      auto it = object.is_object() ? object.find(key) : object.end();
      if (!object.is_object() || it == object.end() || !it->is_string())
        return std::unexpected(
            fmt::format("scope object without a \"{}\" text: {}", key, object.dump()));
      auto pattern = UrlPattern::parse(it->get<std::string>());
      if (!pattern) return std::unexpected(pattern.error());
      out.push_back(std::move(*pattern));
    }
    return {};
  };
  for (const Scope* scope : scopes) {
    // A null pointer stands for an absent scope and adds nothing.
    if (!scope) continue;
    if (auto r = read(scope->allow, allow); !r) return std::unexpected(r.error());
    if (auto r = read(scope->deny, deny); !r) return std::unexpected(r.error());
  }
  return UrlScope(std::move(allow), std::move(deny));
}

std::expected<UrlScope, std::string> UrlScope::from_scope(const Scope& scope,
                                                          std::string_view key) {
  return from_scopes({&scope}, key);
}

bool UrlScope::allows(const ParsedUrl& url) const {
  // Denials come first, so an address on both lists is refused. An empty allow list refuses every
  // address.
  for (const auto& p : deny_)
    if (p.matches(url)) return false;
  for (const auto& p : allow_)
    if (p.matches(url)) return true;
  return false;
}

bool UrlScope::allows(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && allows(*parsed);
}

}  // namespace murmurscope::shell
