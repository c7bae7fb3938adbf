// A stand-in for the program as an updatable single instance, wired as the program's main is:
// the start check of an installed update runs only while the instance is held, and a restart
// hands the instance to the new process. Built once per version (MURMURSCOPE_TEST_VERSION),
// placed as "<folder>/murmurscope"; the runtime folder comes from XDG_RUNTIME_DIR.
//   --version       answers "Murmurscope <version>"
//   <anything>      takes the instance or hands it its arguments; prints "primary <version>",
//                   "secondary" or "unreachable". As the instance, it appends each notice's last
//                   argument to "<folder>/notices.txt" as "<version> <argument>", and:
//                   2.3.6 waits for "<folder>/install" (at most 120 s), installs
//                   "<folder>/package" as 2.3.7 and restarts as the program does;
//                   2.3.7 confirms its start after 300 ms (its windows coming up), writes the
//                   outcome to "<folder>/confirmed.txt", and runs until "<folder>/stop" exists
//                   (at most 120 s).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "shell/core/app/app.h"
#include "shell/linux/unix_socket_single_instance.h"
#include "shell/plugins/updater/executable_installer.h"
#include "shell/plugins/updater/installed_update.h"

namespace {

namespace fs = std::filesystem;
using namespace murmurscope;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "com.murmurscope.instance-update-test";
constexpr std::string_view kVersion = MURMURSCOPE_TEST_VERSION;

bool wait_for_file(const fs::path& path, std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("Murmurscope %.*s\n", static_cast<int>(kVersion.size()), kVersion.data());
    return 0;
  }
  auto inherited = shell::linux::take_inherited_instance();
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  if (error) return 2;
  const fs::path folder = executable.parent_path();

  shell::linux::UnixSocketSingleInstance::Options options;
  options.inherited = inherited;
  options.while_held = [&] {
    shell::plugins::updater::settle_installed_update_at_start(executable, kVersion, argv);
  };
  shell::linux::UnixSocketSingleInstance instance(std::move(options));
  std::mutex notices_mutex;
  std::vector<std::string> args(argv, argv + argc);
  auto role =
      instance.acquire(kIdentifier, args, "/", [&](std::vector<std::string> got, std::string) {
        std::lock_guard lock(notices_mutex);
        std::ofstream(folder / "notices.txt", std::ios::app)
            << kVersion << ' ' << (got.empty() ? std::string() : got.back()) << '\n';
      });
  if (!role) {
    say("error " + role.error());
    return 2;
  }
  if (*role == shell::SingleInstance::Role::kSecondary) {
    say("secondary");
    return 0;
  }
  if (*role == shell::SingleInstance::Role::kUnreachable) {
    say("unreachable");
    return 1;
  }
  say(std::string("primary ") + std::string(kVersion));

  if (kVersion == "2.3.6") {
    if (!wait_for_file(folder / "install", 120s)) return 3;
    fs::remove(folder / "install");
    std::ifstream in(folder / "package", std::ios::binary);
    std::vector<std::uint8_t> package{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
    shell::plugins::updater::ExecutableInstaller installer(executable);
    auto installed = installer.install({"2.3.7", "2.3.6", "linux-x86_64", std::move(package)});
    if (!installed) {
      say("install failed: " + installed.error());
      return 4;
    }
    // As the shell restarts: the instance goes to the new process, then this one ends.
    auto handover = instance.hand_over();
    auto started = shell::start_replacement_process(handover);
    instance.release();
    if (!started) {
      say("restart failed: " + started.error());
      return 5;
    }
    std::_Exit(0);
  }

  std::this_thread::sleep_for(300ms);
  auto confirmed = shell::plugins::updater::confirm_installed_update(executable, kVersion);
  std::ofstream(folder / "confirmed.txt")
      << (confirmed == shell::plugins::updater::ConfirmOutcome::kConfirmed ? "confirmed"
                                                                           : "not confirmed");
  (void)wait_for_file(folder / "stop", 120s);
  instance.release();
  return 0;
}
