// Per-user folders of a test under one root: XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME,
// XDG_RUNTIME_DIR (made, 0700, as the session manager makes it) and HOME. Handed to the shell as
// its environment, or to a child process as "NAME=value" lines; the test's own environment is
// left alone, so tests running side by side never see each other's folders.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murmurscope::test_support {

class XdgEnvironment {
 public:
  explicit XdgEnvironment(const std::filesystem::path& root) { point_at(root); }

  // Moves every folder under `root` (another run over the same folders).
  void point_at(const std::filesystem::path& root) {
    root_ = root;
    variables_["XDG_DATA_HOME"] = (root / "data").string();
    variables_["XDG_CONFIG_HOME"] = (root / "config").string();
    variables_["XDG_CACHE_HOME"] = (root / "cache").string();
    variables_["XDG_RUNTIME_DIR"] = (root / "runtime").string();
    variables_["HOME"] = root.string();
    std::filesystem::create_directories(root / "runtime");
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path data_home() const { return root_ / "data"; }
  std::filesystem::path config_home() const { return root_ / "config"; }
  std::filesystem::path runtime_dir() const { return root_ / "runtime"; }

  // Sets another variable the program reads (or "" to have it set but empty).
  void set(const std::string& name, std::string value) { variables_[name] = std::move(value); }
  const std::map<std::string, std::string>& variables() const { return variables_; }

  // A lookup for the shell's builder; names not set here are absent.
  std::function<std::optional<std::string>(std::string_view)> lookup() const {
    return [variables = variables_](std::string_view name) -> std::optional<std::string> {
      auto found = variables.find(std::string(name));
      if (found == variables.end()) return std::nullopt;
      return found->second;
    };
  }

  // "NAME=value" for each variable, for a child process's environment.
  std::vector<std::string> assignments() const {
    std::vector<std::string> lines;
    for (const auto& [name, value] : variables_) lines.push_back(name + "=" + value);
    return lines;
  }

 private:
  std::filesystem::path root_;
  std::map<std::string, std::string> variables_;
};

}  // namespace murmurscope::test_support
