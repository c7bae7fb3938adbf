// A stand-in for one release of the application: "--version" answers "Murmurscope <version>" as
// the program does; "--linger" stays alive (at most 30 s) as a program that is still starting;
// anything else prints "running <version>". Built with MURMURSCOPE_TEST_EXIT_AT_ONCE it ends
// with status 3 before answering anything, as a program that cannot start. Built with
// MURMURSCOPE_TEST_PROBE_TRAPS its "--version" is steered by files in its folder: it writes its
// environment to "probe.environment"; while "probe.hold" exists it waits (at most 30 s); with
// "probe.stray" it first leaves a process behind in a session of its own, which writes its pid to
// "probe.stray.pid" and sleeps 60 s holding the output open.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

extern char** environ;

namespace {

#ifdef MURMURSCOPE_TEST_PROBE_TRAPS
void spring_traps(const char* program) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(program).parent_path();
  {
    std::ofstream out(folder / "probe.environment");
    for (char** entry = environ; entry && *entry; ++entry) out << *entry << '\n';
  }
  for (int i = 0; i < 3000 && fs::exists(folder / "probe.hold"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (fs::exists(folder / "probe.stray")) {
    if (::fork() == 0) {
      ::setsid();
      { std::ofstream(folder / "probe.stray.pid.part") << ::getpid(); }
      fs::rename(folder / "probe.stray.pid.part", folder / "probe.stray.pid");
      std::this_thread::sleep_for(std::chrono::seconds(60));
      ::_exit(0);
    }
    for (int i = 0; i < 3000 && !fs::exists(folder / "probe.stray.pid"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef MURMURSCOPE_TEST_EXIT_AT_ONCE
  (void)argc;
  (void)argv;
  return 3;
#else
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
#ifdef MURMURSCOPE_TEST_PROBE_TRAPS
    spring_traps(argv[0]);
#endif
    std::printf("Murmurscope %s\n", MURMURSCOPE_TEST_VERSION);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--linger") == 0) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    return 0;
  }
  std::printf("running %s\n", MURMURSCOPE_TEST_VERSION);
  return 0;
#endif
}
