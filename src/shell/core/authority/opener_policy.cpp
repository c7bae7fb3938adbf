/*
 * Pairs a URL scope read from Scope objects with a path scope fixed to the local data folder, both
 * built by create() and afterwards only queried.
 */
#include "shell/core/authority/opener_policy.h"

#include <fmt/format.h>

namespace murmurscope::shell {

std::expected<OpenerPolicy, std::string> OpenerPolicy::create(
    const Scope& opener_scope, const std::filesystem::path& local_data) {
  OpenerPolicy policy;
  auto urls = UrlScope::from_scope(opener_scope, "url");
  if (!urls) return std::unexpected(urls.error());
  policy.urls_ = std::move(*urls);
  // A local_data that is relative or contains ".." makes from_patterns drop both patterns:
  // creation still succeeds, but check_path then refuses every path.
  auto paths =
      PathScope::from_patterns({"$APPLOCALDATA", "$APPLOCALDATA/**"}, {},
                               [&](std::string_view name) -> std::optional<std::filesystem::path> {
                                 if (name == "APPLOCALDATA") return local_data;
                                 return std::nullopt;
                               });
  if (!paths) return std::unexpected(paths.error());
  policy.paths_ = std::move(*paths);
  return policy;
}

bool OpenerPolicy::allows_url(std::string_view url) const {
  auto parsed = parse_url(url);
  if (!parsed) return false;
  const auto& s = parsed->scheme;
  // This list applies on top of the scope, so even a pattern such as "file:*" cannot admit another
  // scheme. The parser has already lower-cased it, so "HTTPS:" passes.
  if (s != "http" && s != "https" && s != "mailto" && s != "tel") return false;
  return urls_.allows(*parsed);
}

std::expected<std::filesystem::path, std::string> OpenerPolicy::check_path(
    const std::filesystem::path& path) const {
  return paths_.check(path);
}

}  // namespace murmurscope::shell
