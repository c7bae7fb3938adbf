/*
 * Turns path patterns into pairs of root folder and glob, and decides whether a path falls under
 * them. from_scope extracts the pattern texts and hands them to from_patterns, which splits each
 * into a literal root and a glob below it. At check time the symlinks of the candidate path and of
 * the pattern roots are resolved, so both sides are compared in the same form, component by
 * component. Denials are tested before allowances, and a path that no pattern matches is refused.
 * Roots are stored unresolved, so a link changed after construction is taken into account by the
 * next check.
 */
#include "shell/core/authority/path_scope.h"

#include <deque>
#include <system_error>

#include <fmt/format.h>

#include "shell/core/authority/wildcard.h"

namespace murmurscope::shell {
namespace fs = std::filesystem;
namespace {

// Bounds a cycle such as a link to itself, which would otherwise refill the queue of pending
// components forever.
constexpr int kMaxSymlinkHops = 40;

// Resolves every symlink along `path` (absolute, no ".." of its own) as far as the path exists;
// the part below the first missing component is appended as written. Unlike weakly_canonical
// this also follows a dangling link at the end, so a link to a missing file outside the scope is
// judged by its target.
std::expected<fs::path, std::string> resolve_links(const fs::path& path) {
  const fs::path relative = path.relative_path();
  // Components still to walk; a link's target goes to the front, so it is walked before what
  // followed the link. For "/data/link/f" with link pointing to "../etc", result is "/data" when
  // "..", "etc", "f" become pending, and the walk ends at "/etc/f".
  std::deque<fs::path> pending(relative.begin(), relative.end());
  fs::path result = path.root_path();
  bool missing = false;
  int hops = 0;
  while (!pending.empty()) {
    fs::path part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    // The paths passed in hold no "..", so one found here comes from a link's target. While
    // everything so far exists, result contains no unresolved link and its textual parent is the
    // real one; the parent of "/" is "/" again.
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    fs::path candidate = result / part;
    if (missing) {
      result = candidate;
      continue;
    }
    std::error_code ec;
    // symlink_status examines the entry itself. status() would follow it, report a dangling link
    // as missing and leave its target unexamined.
    auto status = fs::symlink_status(candidate, ec);
    if (ec || !fs::exists(status)) {
      // Only absence, or a plain file where a folder was expected, counts as missing. After any
      // other error, such as denied permission, it is unknown whether the component is a link, so
      // the whole resolution fails.
      if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        return std::unexpected(
            fmt::format("cannot inspect {}: {}", candidate.string(), ec.message()));
      missing = true;
      result = candidate;
      continue;
    }
    if (!fs::is_symlink(status)) {
      result = candidate;
      continue;
    }
    if (++hops > kMaxSymlinkHops)
      return std::unexpected(fmt::format("too many symbolic links in {}", path.string()));
    fs::path target = fs::read_symlink(candidate, ec);
    if (ec)
      return std::unexpected(
          fmt::format("cannot read link {}: {}", candidate.string(), ec.message()));
    // A relative target continues from the folder that holds the link, because result does not yet
    // include the link's own name; an absolute one starts again at the root.
    if (target.is_absolute()) result = target.root_path();
    auto rel = target.relative_path();
    pending.insert(pending.begin(), rel.begin(), rel.end());
  }
  return result;
}

bool has_parent_component(const fs::path& path) {
  for (const auto& part : path)
    if (part == "..") return true;
  return false;
}

bool has_glob_chars(std::string_view s) { return s.find_first_of("*?[") != std::string_view::npos; }

// Matches one component: "*" any run, "?" one character.
bool component_matches(std::string_view glob, std::string_view text) {
  return wildcard_match(glob, text);
}

// Empty parts are dropped: "/a//b/" gives "a" and "b", and an empty text gives no parts. The views
// point into the text behind s, which must outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    std::size_t slash = s.find('/');
    if (slash != 0) out.push_back(s.substr(0, slash));
    if (slash == std::string_view::npos) break;
    s.remove_prefix(slash + 1);
  }
  return out;
}

bool match_components(const std::vector<std::string_view>& glob, std::size_t g,
                      const std::vector<std::string_view>& path, std::size_t p) {
  if (g == glob.size()) return p == path.size();
  if (glob[g] == "**") {
    for (std::size_t skip = p; skip <= path.size(); ++skip)
      if (match_components(glob, g + 1, path, skip)) return true;
    return false;
  }
  return p < path.size() && component_matches(glob[g], path[p]) &&
         match_components(glob, g + 1, path, p + 1);
}

}  // namespace

bool path_glob_matches(std::string_view glob, std::string_view relative_path) {
  return match_components(split(glob), 0, split(relative_path), 0);
}

std::expected<PathScope, std::string> PathScope::from_patterns(
    const std::vector<std::string>& allow, const std::vector<std::string>& deny,
    const PathVariableResolver& resolver) {
  // An allow pattern whose variable is unknown can never match and is dropped; a deny pattern
  // that cannot be resolved would silently open what it should close, so it is an error.
  auto build = [&](const std::string& text,
                   bool is_deny) -> std::expected<std::optional<Pattern>, std::string> {
    std::string_view rest = text;
    fs::path root;
    if (rest.starts_with("$")) {
      std::size_t slash = rest.find('/');
      std::string_view name =
          rest.substr(1, slash == std::string_view::npos ? rest.npos : slash - 1);
      auto folder = resolver ? resolver(name) : std::nullopt;
      if (!folder || !folder->is_absolute() || has_parent_component(*folder)) {
        if (is_deny) return std::unexpected(fmt::format("unknown path variable in \"{}\"", text));
        return std::optional<Pattern>();
      }
      root = folder->lexically_normal();
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    } else if (rest.starts_with("/")) {
      // The literal leading part is the root; the glob starts at the first wildcard component.
      fs::path literal = "/";
      std::string_view remaining = rest.substr(1);
      while (!remaining.empty()) {
        std::size_t slash = remaining.find('/');
        std::string_view part = remaining.substr(0, slash);
        if (has_glob_chars(part)) break;
        literal /= std::string(part);
        remaining =
            slash == std::string_view::npos ? std::string_view() : remaining.substr(slash + 1);
      }
      root = literal.lexically_normal();
      rest = remaining;
    } else {
      return std::unexpected(
          fmt::format("path pattern \"{}\" is neither a variable nor absolute", text));
    }
    for (auto part : split(rest))
      if (part == "..")
        return std::unexpected(fmt::format("path pattern \"{}\" contains \"..\"", text));
    std::string glob;
    // Rejoining the parts removes doubled and trailing slashes. "$RESOURCE/" therefore ends with
    // an empty glob, which matches() takes as the root itself, just like "$RESOURCE".
    for (auto part : split(rest)) {
      if (!glob.empty()) glob += '/';
      glob += part;
    }
    return std::optional<Pattern>(Pattern{root, glob});
  };

  PathScope scope;
  for (const auto& text : allow) {
    auto p = build(text, false);
    if (!p) return std::unexpected(p.error());
    if (*p) scope.allow_.push_back(std::move(**p));
  }
  for (const auto& text : deny) {
    auto p = build(text, true);
    if (!p) return std::unexpected(p.error());
    // With is_deny set, build returns either an error or a pattern, so the inner optional can be
    // dereferenced without the test that the allow loop needs.
    scope.deny_.push_back(std::move(**p));
  }
  return scope;
}

std::expected<PathScope, std::string> PathScope::from_scope(const Scope& scope,
                                                            const PathVariableResolver& resolver,
                                                            std::string_view key) {
  // One malformed object fails the whole scope. Skipping it could lose a denial and leave open
  // what it was meant to close.
  auto read = [&](const std::vector<nlohmann::json>& objects,
                  std::vector<std::string>& out) -> std::expected<void, std::string> {
    for (const auto& object : objects) {
      auto it = object.is_object() ? object.find(key) : object.end();
      if (!object.is_object() || it == object.end() || !it->is_string())
        return std::unexpected(
            fmt::format("scope object without a \"{}\" text: {}", key, object.dump()));
      out.push_back(it->get<std::string>());
    }
    return {};
  };
  std::vector<std::string> allow, deny;
  if (auto r = read(scope.allow, allow); !r) return std::unexpected(r.error());
  if (auto r = read(scope.deny, deny); !r) return std::unexpected(r.error());
  return from_patterns(allow, deny, resolver);
}

bool PathScope::matches(const Pattern& pattern, const fs::path& resolved) {
  auto root = resolve_links(pattern.root);
  if (!root) return false;
  // Whole components are compared, not text prefixes, so the root "/data" covers "/data/a" but not
  // "/database". When the loop ends, p stands at the first component below the root.
  auto r = root->begin();
  auto p = resolved.begin();
  for (; r != root->end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == resolved.end() || *p != *r) return false;
  }
  // Rebuilds the rest with "/" between components: the root "/data" and the path "/data/a/b" leave
  // "a/b" for the glob.
  std::string relative;
  for (; p != resolved.end(); ++p) {
    if (p->empty()) continue;
    if (!relative.empty()) relative += '/';
    relative += p->string();
  }
  if (pattern.glob.empty()) return relative.empty();
  return path_glob_matches(pattern.glob, relative);
}

std::expected<fs::path, std::string> PathScope::check(const fs::path& path) const {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(fmt::format("forbidden path: {} ({})", path.string(), why));
  };
  if (!path.is_absolute()) return refuse("not an absolute path");
  // This has to come before lexically_normal(), which removes ".." textually: "/a/link/../x" would
  // become "/a/x" even when link leads to another folder, and the test would find nothing.
  if (has_parent_component(path)) return refuse("contains \"..\"");
  auto resolved = resolve_links(path.lexically_normal());
  if (!resolved) return refuse(resolved.error());
  for (const auto& pattern : deny_)
    if (matches(pattern, *resolved)) return refuse("denied by the scope");
  // The caller gets the resolved form, the one that was matched, and not the path it passed in.
  for (const auto& pattern : allow_)
    if (matches(pattern, *resolved)) return *resolved;
  return refuse("outside the allowed folders");
}

}  // namespace murmurscope::shell
