// The order of releases with build metadata as the last tie-break, beside plain precedence.
#include "base/semver.h"

#include <gtest/gtest.h>

namespace murmurscope::base {
namespace {

TEST(SemVerWithBuild, BuildMetadataBreaksTiesOnly) {
  // Each strictly below the next.
  const char* ordered[] = {
      "1.9.0",           "1.10.0-alpha",  "1.10.0-alpha.1", "1.10.0-alpha.beta",
      "1.10.0-beta",     "1.10.0-beta.2", "1.10.0-beta.11", "1.10.0-rc.1",
      "1.10.0-rc.1+b.1", "1.10.0",        "1.10.0+1",       "1.10.0+2",
      "1.10.0+10",       "1.10.0+10.a",   "1.10.0+a",       "1.10.1-rc.1",
  };
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = SemVer::parse(ordered[i]);
    auto b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(compare_with_build(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(compare_with_build(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Numbers decide over leading zeros; plain precedence still ignores the build.
  EXPECT_TRUE(compare_with_build(*SemVer::parse("1.0.0+007"), *SemVer::parse("1.0.0+7")) == 0);
  EXPECT_EQ(*SemVer::parse("1.0.0+1"), *SemVer::parse("1.0.0"));
  for (const char* loose : {"v2.4.0", "2.4", "2.4.0.1", " 2.4.0", "2.4.0+", "2.4.0+a..b"})
    EXPECT_FALSE(SemVer::parse(loose)) << loose;
}

}  // namespace
}  // namespace murmurscope::base
