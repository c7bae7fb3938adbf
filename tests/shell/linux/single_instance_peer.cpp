// A process for the single-instance tests. Modes (the runtime folder comes from XDG_RUNTIME_DIR):
//   primary <wait_ms> [--as-nobody]  takes the instance, prints "primary", then prints each notice
//                                    as "notice <json>" until <wait_ms> passes, then "done"
//   await <notices>                  as primary, but holds the instance until <notices> notices
//                                    came (at most a minute), however long the others take
//   contend <notices> <args…>        takes the instance or notifies it; prints "primary" (and
//                                    holds it as await does) or "secondary"; "unreachable" when
//                                    a running instance could not be handed the notice
//   contend-long <bytes>             contends with one argument of <bytes> bytes
// Exit code 0 on success, 1 when the role was not taken, 2 on errors.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <grp.h>
#include <unistd.h>

#include "shell/linux/unix_socket_single_instance.h"

using murmurscope::shell::SingleInstance;
using murmurscope::shell::linux::encode_notice;
using murmurscope::shell::linux::UnixSocketSingleInstance;

namespace {

constexpr const char* kIdentifier = "com.murmurscope.single-instance-test";

std::mutex print_mutex;
std::condition_variable noticed;
int notices = 0;

// The role comes first in the output: a notice can arrive before acquire() has returned.
std::condition_variable role_said;
bool said_role = false;

void say(const std::string& line) {
  std::lock_guard lock(print_mutex);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void say_role(const std::string& role) {
  say(role);
  std::lock_guard lock(print_mutex);
  said_role = true;
  role_said.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1];
  const int wait_ms = std::atoi(argv[2]);
  std::vector<std::string> args(argv + (mode == "contend" ? 3 : argc), argv + argc);
  if (mode == "contend-long") args = {std::string(static_cast<std::size_t>(wait_ms), 'a')};
  if (mode == "primary" && argc > 3 && std::string(argv[3]) == "--as-nobody") {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 2;
  }
  UnixSocketSingleInstance instance;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return 2;
  auto role =
      instance.acquire(kIdentifier, args, cwd, [](std::vector<std::string> got, std::string dir) {
        std::string line = encode_notice({std::move(got), std::move(dir)});
        line.pop_back();
        {
          std::unique_lock lock(print_mutex);
          role_said.wait_for(lock, std::chrono::seconds(10), [] { return said_role; });
        }
        say("notice " + line);
        {
          std::lock_guard lock(print_mutex);
          ++notices;
        }
        noticed.notify_all();
      });
  if (!role) {
    say("error " + role.error());
    return 2;
  }
  if (*role == SingleInstance::Role::kSecondary) {
    say("secondary");
    return mode == "contend" ? 0 : 1;
  }
  if (*role == SingleInstance::Role::kUnreachable) {
    say("unreachable");
    return 1;
  }
  if (mode == "contend-long") {
    say_role("primary");
    return 0;
  }
  say_role("primary");
  if (mode == "primary") {
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  } else {
    std::unique_lock lock(print_mutex);
    noticed.wait_for(lock, std::chrono::minutes(1), [&] { return notices >= wait_ms; });
  }
  instance.release();
  say("done");
  return 0;
}
