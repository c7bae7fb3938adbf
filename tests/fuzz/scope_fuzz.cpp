// URL and path scopes: never a crash; a URL that parses has a host free of what another parser
// would read apart, a scope never matches what does not parse, and an allowed path stays inside
// its folder and out of the denied one. The input is a pattern and
// a URL, split at the first newline.
#include "fuzz_support.h"
#include "shell/core/authority/path_scope.h"
#include "shell/core/authority/url.h"
#include "shell/core/authority/url_scope.h"
#include "shell/core/authority/wildcard.h"

using namespace murmurscope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::check_log_lines();
  auto text = fuzz::as_text(data, size);
  auto newline = text.find('\n');
  std::string_view pattern_text = text.substr(0, newline);
  std::string_view url_text = newline == std::string_view::npos ? text : text.substr(newline + 1);

  auto url = shell::parse_url(url_text);
  if (url) {
    for (char c : url->host) {
      fuzz::require(c != '\\' && c != '@' && c != '%' && static_cast<unsigned char>(c) > 0x20,
                    "a parsed host holds a character parsers read differently");
    }
    // Only a path under an authority is resolved by clients; "mailto:" and the like stay opaque.
    if (url->has_authority) {
      fuzz::require(url->path.find("/../") == std::string::npos && !url->path.ends_with("/.."),
                    "a parsed path keeps a dot segment");
    }
  }
  if (auto pattern = shell::UrlPattern::parse(pattern_text)) {
    bool matched = pattern->matches(url_text);
    if (!url) fuzz::require(!matched, "a scope matched a URL that does not parse");
  }
  (void)shell::wildcard_match(pattern_text, url_text);

  // A folder that does not exist: the check stays lexical and touches nothing.
  static const std::filesystem::path root = "/nonexistent-murmurscope-fuzz/data";
  static const auto scope = shell::PathScope::from_patterns(
      {"$APPLOCALDATA/**"}, {"$APPLOCALDATA/secret/**"},
      [](std::string_view variable) -> std::optional<std::filesystem::path> {
        if (variable == "APPLOCALDATA") return root;
        return std::nullopt;
      });
  if (scope) {
    if (auto allowed = scope->check(std::filesystem::path(std::string(url_text)))) {
      auto relative = allowed->lexically_relative(root);
      fuzz::require(!relative.empty() && *relative.begin() != "..",
                    "an allowed path lies outside its folder");
      fuzz::require(*relative.begin() != "secret", "a denied path was allowed");
    }
  }
  return 0;
}
