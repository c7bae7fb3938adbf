// URL scopes: patterns over parsed URLs, never over the raw text. A pattern has the forms
//   "scheme:*"                    every URL of that scheme ("mailto:*", "tel:*")
//   "scheme://host"               that host, any port, any path
//   "scheme://host[:port]/path"   that host and port (the scheme's default when not written),
//                                 and a path glob in which "*" matches any run of characters
// where host is a name, "*" (any host) or "*.name" (the name itself or any of its subdomains).
// Query and fragment never matter. Immutable after construction; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/authority/authority.h"
#include "shell/core/authority/url.h"

namespace murmurscope::shell {

class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> parse(std::string_view pattern);

  bool matches(const ParsedUrl& url) const;
  bool matches(std::string_view url) const;  // false for a URL that does not parse
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::string scheme_;
  bool scheme_only_ = false;
  bool any_host_ = false;
  bool subdomains_ = false;  // "*.name"
  std::string host_;
  std::optional<std::uint16_t> port_;
  bool any_port_ = false;
  std::optional<std::string> path_glob_;  // none: any path
};

class UrlScope {
 public:
  UrlScope() = default;
  UrlScope(std::vector<UrlPattern> allow, std::vector<UrlPattern> deny);

  // Reads the patterns from the `key` member ("url") of each scope object; an object without it
  // or with a bad pattern is an error.
  static std::expected<UrlScope, std::string> from_scope(const Scope& scope,
                                                         std::string_view key = "url");
  // Merges several scopes (a command scope and a plugin's global scope): allowed by any, denied
  // by any.
  static std::expected<UrlScope, std::string> from_scopes(const std::vector<const Scope*>& scopes,
                                                          std::string_view key = "url");

  // Allowed when an allow pattern matches and no deny pattern does.
  bool allows(std::string_view url) const;
  bool allows(const ParsedUrl& url) const;

 private:
  std::vector<UrlPattern> allow_;
  std::vector<UrlPattern> deny_;
};

}  // namespace murmurscope::shell
