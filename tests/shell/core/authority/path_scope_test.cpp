#include "shell/core/authority/path_scope.h"

#include <fstream>

#include <gtest/gtest.h>

#include "shell/core/authority/opener_policy.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::shell {
namespace {
namespace fs = std::filesystem;

class PathScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = base_ / "data";
    resource_ = base_ / "resource";
    outside_ = base_ / "outside";
    fs::create_directories(data_ / "recordings" / "deep");
    fs::create_directories(resource_);
    fs::create_directories(outside_);
    std::ofstream(outside_ / "secret.txt") << "secret";
    std::ofstream(data_ / "top.json") << "{}";
    fs::create_directory_symlink(outside_, data_ / "escape");
    fs::create_symlink(outside_ / "secret.txt", data_ / "secret-link");
    fs::create_symlink(outside_ / "not-yet", data_ / "dangling");
    fs::create_directory_symlink(data_ / "recordings", base_ / "alias-in");
  }

  PathVariableResolver resolver() const {
    return [this](std::string_view name) -> std::optional<fs::path> {
      if (name == "APPLOCALDATA") return data_;
      if (name == "RESOURCE") return resource_;
      return std::nullopt;
    };
  }

  test_support::TempFolder folder_{"murmurscope-path-scope"};
  fs::path base_ = folder_.path();
  fs::path data_, resource_, outside_;
};

TEST_F(PathScopeTest, RecursiveAndSingleLevelPatterns) {
  auto recursive = PathScope::from_patterns({"$APPLOCALDATA", "$APPLOCALDATA/**"}, {}, resolver());
  auto single = PathScope::from_patterns({"$APPLOCALDATA/*"}, {}, resolver());
  ASSERT_TRUE(recursive.has_value()) << recursive.error();
  ASSERT_TRUE(single.has_value()) << single.error();

  const std::tuple<fs::path, bool, bool> cases[] = {
      {data_, true, false},
      {data_ / "top.json", true, true},
      {data_ / "new-file.txt", true, true},
      {data_ / "recordings" / "deep" / "x.wav", true, false},
      {data_ / "." / "top.json", true, true},
      {resource_ / "a", false, false},
      {base_ / "data-other" / "x", false, false},
  };
  for (const auto& [path, in_recursive, in_single] : cases) {
    EXPECT_EQ(recursive->allows(path), in_recursive) << path;
    EXPECT_EQ(single->allows(path), in_single) << path;
  }
}

TEST_F(PathScopeTest, RefusesEscapes) {
  auto scope = PathScope::from_patterns({"$APPLOCALDATA", "$APPLOCALDATA/**"}, {}, resolver());
  ASSERT_TRUE(scope.has_value());
  for (const fs::path& path : {
           data_ / ".." / "outside" / "secret.txt",   // parent component
           data_ / "recordings" / ".." / "top.json",  // even one that stays inside
           data_ / "escape" / "secret.txt",           // directory link out of the folder
           data_ / "secret-link",                     // file link out of the folder
           data_ / "dangling",                        // link to a file not created yet
           fs::path("relative/top.json"),
       }) {
    auto checked = scope->check(path);
    EXPECT_FALSE(checked.has_value()) << path;
    if (!checked) {
      EXPECT_NE(checked.error().find("forbidden path"), std::string::npos);
    }
  }
}

TEST_F(PathScopeTest, LinkIntoTheFolderIsJudgedByItsTarget) {
  auto scope = PathScope::from_patterns({"$APPLOCALDATA/**"}, {}, resolver());
  ASSERT_TRUE(scope.has_value());
  auto checked = scope->check(base_ / "alias-in" / "deep");
  ASSERT_TRUE(checked.has_value()) << checked.error();
  EXPECT_EQ(*checked, data_ / "recordings" / "deep");
}

TEST_F(PathScopeTest, DenyWinsAndUnknownVariables) {
  auto scope = PathScope::from_patterns({"$APPLOCALDATA/**", "$NOSUCH/**"},
                                        {"$APPLOCALDATA/recordings/**"}, resolver());
  ASSERT_TRUE(scope.has_value()) << scope.error();
  EXPECT_TRUE(scope->allows(data_ / "top.json"));
  EXPECT_FALSE(scope->allows(data_ / "recordings" / "deep"));
  // A denial that cannot be resolved must not be dropped silently.
  EXPECT_FALSE(
      PathScope::from_patterns({"$APPLOCALDATA/**"}, {"$NOSUCH/**"}, resolver()).has_value());
  EXPECT_FALSE(PathScope::from_patterns({"relative/*"}, {}, resolver()).has_value());
}

TEST(PathGlobTest, StarStaysInOneComponent) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*", "a", true},        {"*", "a/b", false},         {"**", "a/b/c", true},
      {"**", "", true},        {"*.json", "x.json", true},  {"*.json", "x.wav", false},
      {"a/**/z", "a/z", true}, {"a/**/z", "a/b/c/z", true}, {"?", "ab", false},
  };
  for (const auto& [glob, path, expected] : cases)
    EXPECT_EQ(path_glob_matches(glob, path), expected) << glob << " vs " << path;
}

TEST_F(PathScopeTest, OpenerOpensWebAndMailLinksAndLocalDataOnly) {
  Scope opener;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back({{"url", url}});
  auto policy = OpenerPolicy::create(opener, data_);
  ASSERT_TRUE(policy.has_value()) << policy.error();

  for (const char* url :
       {"https://help.example.com/a", "http://example.com", "mailto:a@b.example", "tel:+1555"})
    EXPECT_TRUE(policy->allows_url(url)) << url;
  for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share",
                          "murmurscope://token", "https://a.example\\@b/", ""})
    EXPECT_FALSE(policy->allows_url(url)) << url;

  EXPECT_TRUE(policy->check_path(data_ / "recordings").has_value());
  EXPECT_FALSE(policy->check_path(outside_ / "secret.txt").has_value());
  EXPECT_FALSE(policy->check_path(data_ / "escape").has_value());
  EXPECT_FALSE(policy->check_path("/usr/bin/env").has_value());
}

}  // namespace
}  // namespace murmurscope::shell
