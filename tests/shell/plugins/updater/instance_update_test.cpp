// An installed update and the launches that race its restart, in real processes: the program
// stand-in (instance_update_peer.cpp) installs 2.3.7 over 2.3.6 and restarts while deep-link
// launches of whatever program is in the file keep coming.
#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "shell/linux/child_process.h"
#include "shell/plugins/updater/installed_update.h"
#include "shell/plugins/updater/version_probe.h"
#include "support/eventually/eventually.h"
#include "support/temp_folder/temp_folder.h"
#include "support/update_programs/update_programs.h"

namespace murmurscope::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TempFolder;

std::string text_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(InstanceUpdate, LaunchesRacingTheRestartLeaveTheNewProgramInstalledAndConfirmed) {
  TempFolder folder;
  TempFolder runtime;
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_RUNTIME_DIR", runtime.path().string()}};
  const fs::path program = folder.path() / "murmurscope";
  test_support::place_program(MURMURSCOPE_INSTANCE_PEER_2_3_6, program);
  {
    auto package = test_support::file_bytes(MURMURSCOPE_INSTANCE_PEER_2_3_7);
    std::ofstream(folder.path() / "package", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()),
               static_cast<std::streamsize>(package.size()));
  }
  ChildProcess first({program.string(), "start"}, env);
  ASSERT_EQ(first.next_line(30s), "primary 2.3.6");

  // Launches three at a time, from before the install until well after the new program
  // confirmed. Installing writes, flushes and checks a program of tens of megabytes (the sanitizer
  // build's): on a busy machine that takes a while.
  std::atomic<bool> stop_launching = false;
  std::atomic<int> launched = 0;
  std::mutex roles_mutex;
  std::vector<std::string> roles;
  std::vector<std::thread> launchers;
  for (int lane = 0; lane < 3; ++lane) {
    launchers.emplace_back([&, lane] {
      for (int n = 0; !stop_launching && n < 400; ++n) {
        std::string link =
            "murmurscope://meeting?n=" + std::to_string(lane) + "-" + std::to_string(n);
        ChildProcess launch({program.string(), link}, env);
        ++launched;
        auto role = launch.next_line(30s);
        auto code = launch.wait(30s);
        std::lock_guard lock(roles_mutex);
        roles.push_back(role.value_or("no answer") + " " + std::to_string(code.value_or(-1)) + " " +
                        link);
      }
    });
  }
  ASSERT_TRUE(test_support::eventually([&] { return launched >= 8; }, 30s));
  { std::ofstream(folder.path() / "install") << ""; }
  EXPECT_EQ(first.next_line(180s), "primary 2.3.7") << "the restart's new process";
  bool confirmed =
      test_support::eventually([&] { return fs::exists(folder.path() / "confirmed.txt"); }, 30s);
  const int launched_at_confirmation = launched;
  (void)test_support::eventually([&] { return launched >= launched_at_confirmation + 6; }, 60s);
  stop_launching = true;
  for (auto& launcher : launchers) launcher.join();
  { std::ofstream(folder.path() / "stop") << ""; }
  EXPECT_EQ(first.wait(30s), 0);
  ASSERT_TRUE(confirmed);

  EXPECT_EQ(text_of(folder.path() / "confirmed.txt"), "confirmed");
  EXPECT_FALSE(fs::exists(install_record_path(program)));
  EXPECT_FALSE(fs::exists(kept_program_path(program)));
  auto answered = probe_program_version(program);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "2.3.7");

  // Every launch handed its link to the one instance, and none was lost.
  const std::string notices = text_of(folder.path() / "notices.txt");
  int before = 0;
  int after = 0;
  for (const auto& role : roles) {
    EXPECT_TRUE(role.starts_with("secondary 0 ")) << role;
    std::string link = role.substr(role.rfind(' ') + 1);
    bool to_old = notices.find("2.3.6 " + link + "\n") != std::string::npos;
    bool to_new = notices.find("2.3.7 " + link + "\n") != std::string::npos;
    EXPECT_TRUE(to_old || to_new) << link << " was not handed over";
    before += to_old;
    after += to_new;
  }
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
}

}  // namespace
}  // namespace murmurscope::shell::plugins::updater
