// Path scopes for the file-access and opener plugins. A pattern is "$VARIABLE" or
// "$VARIABLE/<glob>" (or an absolute path), where the variable ("$APPLOCALDATA", "$RESOURCE") is
// resolved by the caller. In the glob "*" matches within one path component and "**" any run of
// components. A checked path must be absolute and free of ".." components; it is resolved
// through its symlinks (as far as it exists) before matching, and so are the variables' folders,
// so a link that points out of a folder is judged by where it points. Immutable after
// construction; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/authority/authority.h"

namespace murmurscope::shell {

// Gives the folder of a variable name without "$" ("APPLOCALDATA"), or none when unknown.
using PathVariableResolver =
    std::function<std::optional<std::filesystem::path>(std::string_view variable)>;

class PathScope {
 public:
  PathScope() = default;

  static std::expected<PathScope, std::string> from_patterns(const std::vector<std::string>& allow,
                                                             const std::vector<std::string>& deny,
                                                             const PathVariableResolver& resolver);
  // Reads the patterns from the `key` member ("path") of each scope object.
  static std::expected<PathScope, std::string> from_scope(const Scope& scope,
                                                          const PathVariableResolver& resolver,
                                                          std::string_view key = "path");

  // The resolved path to use when `path` is allowed, else an error text that names the path.
  std::expected<std::filesystem::path, std::string> check(const std::filesystem::path& path) const;
  bool allows(const std::filesystem::path& path) const { return check(path).has_value(); }

 private:
  struct Pattern {
    std::filesystem::path root;  // absolute, lexically normal; canonicalised at check time
    std::string glob;            // relative to root; empty: the root itself
  };
  static bool matches(const Pattern& pattern, const std::filesystem::path& resolved);

  std::vector<Pattern> allow_;
  std::vector<Pattern> deny_;
};

// Glob match of a relative path text: "*" and "?" stay inside one component, "**" as a whole
// component matches zero or more components.
bool path_glob_matches(std::string_view glob, std::string_view relative_path);

}  // namespace murmurscope::shell
