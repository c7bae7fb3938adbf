// A stand-in for one release of the application: "--version" answers "Murmurscope <version>" as
// the program does; "--linger" stays alive (at most 30 s) as a program that is still starting;
// anything else prints "running <version>". Built with MURMURSCOPE_TEST_EXIT_AT_ONCE it ends
// with status 3 before answering anything, as a program that cannot start.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
#ifdef MURMURSCOPE_TEST_EXIT_AT_ONCE
  (void)argc;
  (void)argv;
  return 3;
#else
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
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
