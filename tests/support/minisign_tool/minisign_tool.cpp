/*
 * Drives the minisign command line tool as a child process to make a key pair and signatures for
 * tests. The constructor makes a temporary folder and generates the keys there; sign() writes the
 * data into that folder, runs the tool with the secret key and returns the text of the signature
 * file; the destructor removes the folder. A failed file step or tool run ends the process through
 * give_up, so callers have no error to check.
 */
#include "support/minisign_tool/minisign_tool.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/base64.h"

extern char** environ;

namespace murmurscope::test_support {
namespace {

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "minisign tool: %s\n", what.c_str());
  std::abort();
}

// Runs minisign with `args`, its standard input from /dev/null, and waits for it.
void run_minisign(std::vector<std::string> args) {
  // The name goes in first because argv keeps pointers into these strings, which a later insert
  // could move. After it, args[1] is the mode, such as "-G", which the failure message shows.
  args.insert(args.begin(), "minisign");
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, "minisign", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) give_up(fmt::format("cannot start minisign (error {})", spawned));
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) give_up("cannot wait for minisign");
  }
  // The message prints the raw wait status: on Linux, exit code 2 shows as 512.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    give_up(fmt::format("minisign {} failed with status {}", args[1], status));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) give_up("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

MinisignTool::MinisignTool() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "murmurscope-minisign-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so it needs a writable, null-terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) give_up("cannot make a temporary folder");
  folder_ = name.data();
  run_minisign(
      {"-G", "-W", "-p", (folder_ / "key.pub").string(), "-s", (folder_ / "key.sec").string()});
}

MinisignTool::~MinisignTool() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string MinisignTool::public_key_text() const { return read_file(folder_ / "key.pub"); }

std::string MinisignTool::public_key_base64() const {
  return base::base64_encode(public_key_text());
}

std::string MinisignTool::sign(std::span<const std::uint8_t> data, bool prehashed,
                               std::string_view trusted_comment) const {
  return sign(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), prehashed,
              trusted_comment);
}

std::string MinisignTool::sign(std::string_view data, bool prehashed,
                               std::string_view trusted_comment) const {
  // Shared by all instances and atomic, so parallel calls get different file names.
  static std::atomic<int> counter{0};
  auto file = folder_ / fmt::format("data-{}.bin", counter++);
  {
    // The inner block closes the stream, so the data is flushed before minisign reads the file.
    std::ofstream out(file, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out) give_up("cannot write " + file.string());
  }
  auto signature = file;
  // Appends to the full name: data-0.bin gives data-0.bin.minisig.
  signature += ".minisig";
  std::vector<std::string> args = {"-S",
                                   "-s",
                                   (folder_ / "key.sec").string(),
                                   "-m",
                                   file.string(),
                                   "-x",
                                   signature.string(),
                                   "-t",
                                   std::string(trusted_comment)};
  // -l selects minisign's legacy form, in which the data itself is signed rather than its hash.
  if (!prehashed) args.push_back("-l");
  run_minisign(std::move(args));
  return read_file(signature);
}

}  // namespace murmurscope::test_support
