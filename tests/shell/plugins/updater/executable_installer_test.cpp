// The Linux installer in a temporary folder: the package replaces the executable with its
// permission bits kept and nothing else left behind; refusals leave the folder as it was.
#include "shell/plugins/updater/executable_installer.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

InstallRequest request_for(std::string_view package) {
  static std::vector<std::uint8_t> bytes;
  bytes.assign(package.begin(), package.end());
  return InstallRequest{"2.4.0", "linux-x86_64", bytes};
}

TEST(ExecutableInstaller, ReplacesTheExecutableKeepingItsPermissions) {
  testing::TempFolder folder;
  auto executable = folder.path() / "murmurscope";
  write_file(executable, "old program");
  fs::permissions(executable, fs::perms(0750));
  write_file(folder.path() / "neighbour.txt", "stays");

  ExecutableInstaller installer(executable);
  ASSERT_TRUE(installer.install(request_for("new program")));
  EXPECT_EQ(read_file(executable), "new program");
  EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0750));
  EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"murmurscope", "neighbour.txt"}));
}

TEST(ExecutableInstaller, RefusalsLeaveTheFolderAsItWas) {
  testing::TempFolder folder;
  auto executable = folder.path() / "murmurscope";
  write_file(executable, "old program");
  fs::create_directory(folder.path() / "a-folder");

  struct Case {
    fs::path target;
    std::string package;
    std::string error_part;
  };
  const Case cases[] = {
      {executable, "", "the package is empty"},
      {folder.path() / "missing", "new", "cannot read"},
      {folder.path() / "a-folder", "new", "is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    auto installed = ExecutableInstaller(c.target).install(request_for(c.package));
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a-folder", "murmurscope"}));
    EXPECT_EQ(read_file(executable), "old program");
  }
}

}  // namespace
}  // namespace murmurscope::shell::plugins::updater
