// The operating-system facts the pages are told: the os-release reader and this machine's values.
#include "shell/core/app/os_info.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

namespace murmurscope::shell {
namespace {

TEST(OsInfo, ReadsTheVersionFromOsRelease) {
  struct Case {
    const char* text;
    const char* version;
  };
  // The value may be bare or in single or double quotes, and the last line may lack its line
  // break. PRETTY_VERSION_ID must not match, so the key has to be compared whole and not searched
  // for in the text. Without the key the answer is empty, not an error.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
      {"VERSION_ID=24.04\n", "24.04"},
      {"VERSION_ID='3.19'", "3.19"},
      {"PRETTY_VERSION_ID=9\nID=arch\n", ""},
      {"ID=arch\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os_release_version(c.text), c.version) << c.text;
}

TEST(OsInfo, TellsTheTruthAboutThisMachine) {
  OsInfo info = current_os_info();
  EXPECT_EQ(info.platform, "linux");
  EXPECT_EQ(info.os_type, "linux");
  EXPECT_EQ(info.family, "unix");
  struct utsname names {};
  // A fatal check, because the machine name compared next is meaningful only if uname succeeded.
  ASSERT_EQ(::uname(&names), 0);
  EXPECT_EQ(info.arch, names.machine);
  EXPECT_FALSE(info.version.empty());
  // The version and architecture vary by machine, so they are taken from the same info; this
  // comparison checks the JSON keys and that no others are present.
  EXPECT_EQ(info.to_json(), (nlohmann::json{{"platform", "linux"},
                                            {"os_type", "linux"},
                                            {"version", info.version},
                                            {"family", "unix"},
                                            {"arch", info.arch}}));
}

}  // namespace
}  // namespace murmurscope::shell
