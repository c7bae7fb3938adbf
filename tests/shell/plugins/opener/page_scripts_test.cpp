// The opener's link-click script and the OS page global, run in jsdom pages by node. Skipped
// where node or the interface's jsdom package is not installed.
#include <array>
#include <cstdio>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "shell/plugins/opener/link_click_script.h"
#include "shell/plugins/os/os_plugin.h"
#include "shell/plugins/support/plugin_app.h"

namespace murmurscope::shell::plugins {
namespace {

// Writes the two page scripts to temporary files and has node run a harness that loads them into
// jsdom pages. The checks themselves live in the harness; this side reads only its exit status and
// prints its output on failure.
TEST(PageScripts, LinkClicksAndTheOsGlobalBehaveInAPage) {
  const std::filesystem::path source = MURMURSCOPE_SOURCE_DIR;
  const auto jsdom = source / "interface" / "node_modules" / "jsdom";
  if (!std::filesystem::exists(jsdom))
    GTEST_SKIP() << "jsdom is not installed in interface/node_modules";
  // Any nonzero status skips the test, whether node is missing or does not run.
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";

  test_support::TempFolder folder;
  const auto opener_file = folder.path() / "opener.js";
  const auto os_file = folder.path() / "os.js";
  // The unnamed stream closes at the end of the statement, so the script is fully on disk before
  // node reads it.
  std::ofstream(opener_file) << opener::link_click_script();
  std::ofstream(os_file)
      << os::OsPlugin(shell::OsInfo{"linux", "linux", "12", "unix", "x86_64"}).page_script();

  const auto harness =
      source / "tests" / "shell" / "plugins" / "opener" / "page_scripts_harness.js";
  // The time limit ends a hung page with a nonzero status, and 2>&1 brings node's errors into
  // `output`.
  std::string command = fmt::format("timeout 60 node '{}' '{}' '{}' '{}' 2>&1", harness.string(),
                                    jsdom.string(), opener_file.string(), os_file.string());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  // Called only after the pipe is read to its end; closing earlier could cut the harness off while
  // it still writes.
  int status = ::pclose(pipe);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
}

}  // namespace
}  // namespace murmurscope::shell::plugins
