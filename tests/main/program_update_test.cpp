// The real program and its updates: it answers "--version" and "--help" before anything else
// starts (without a display), a start after an update that never confirmed itself puts the
// previous program back and starts that instead, and a new program confirms itself once its
// windows are up (under a private X server).
// The program runs from a temporary folder (a hard link), so that nothing beside the build's
// own file changes.
#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "shell/plugins/updater/installed_update.h"
#include "shell/plugins/updater/version_probe.h"
#include "support/eventually/eventually.h"
#include "support/temp_folder/temp_folder.h"
#include "support/update_programs/update_programs.h"
#include "support/xdg_environment/xdg_environment.h"
#include "support/xvfb/xvfb_server.h"

namespace murmurscope::main {
namespace {

namespace fs = std::filesystem;
namespace updater = shell::plugins::updater;
using namespace std::chrono_literals;
using test_support::eventually;
using test_support::read_text;
using test_support::TempFolder;
using test_support::XdgEnvironment;

constexpr std::string_view kRunningVersion = "2.3.6";

// The program with its resources in `folder`, as an installation of it.
fs::path install_program_in(const fs::path& folder) {
  fs::path program = folder / "murmurscope";
  std::error_code no_link;
  fs::create_hard_link(MURMURSCOPE_PROGRAM, program, no_link);
  if (no_link) fs::copy_file(MURMURSCOPE_PROGRAM, program);
  fs::copy(fs::path(MURMURSCOPE_PROGRAM).parent_path() / "resources", folder / "resources",
           fs::copy_options::recursive);
  return program;
}

// A finished installation of this build's version over the 2.3.0 stand-in.
void record_installation(const fs::path& program, std::string_view state) {
  test_support::place_program(test_support::update_program("2.3.0"),
                              updater::kept_program_path(program));
  updater::InstallRecord record{std::string(kRunningVersion), "2.3.0", std::string(state), {}, {}};
  if (state == updater::kStateStarting) {
    record.pid = 999999999;  // no such process: that start ended long ago
    record.started_at = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() -
                        10;
  }
  ASSERT_TRUE(updater::write_install_record(program, record));
}

struct Child {
  pid_t pid = 0;
  int out = -1;  // the read end of its output
};

// `program` started with `arguments` in the environment of `xdg`; its output (and with
// `with_errors` its error output too) in the pipe.
Child start(const fs::path& program, const XdgEnvironment& xdg,
            std::vector<std::string> arguments = {}, bool with_errors = false) {
  std::vector<std::string> variables = xdg.assignments();
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string path = program.string();
  std::vector<char*> argv = {path.data()};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  if (with_errors) posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  Child run;
  EXPECT_EQ(posix_spawn(&run.pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  run.out = pipe_fds[0];
  return run;
}

// Ends `run` (a terminate signal after `wait` unless it ended by itself, a kill 15 s later); its
// exit code and all it wrote.
std::pair<int, std::string> finish(Child run, std::chrono::seconds wait) {
  std::string output;
  auto now = std::chrono::steady_clock::now;
  const auto terminate_at = now() + wait;
  const auto kill_at = terminate_at + 15s;
  bool terminated = false;
  char buffer[512];
  while (true) {
    if (!terminated && now() >= terminate_at) {
      ::kill(run.pid, SIGTERM);
      terminated = true;
    }
    if (now() >= kill_at) {
      ::kill(run.pid, SIGKILL);
      break;
    }
    pollfd ready{run.out, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    ssize_t got = ::read(run.out, buffer, sizeof buffer);
    if (got <= 0) break;  // the program ended (the pipe is its alone)
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(run.out);
  int status = 0;
  ::waitpid(run.pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), output};
}

TEST(ProgramUpdate, AnswersItsVersionBeforeAnythingElseStarts) {
  auto answered = updater::probe_program_version(MURMURSCOPE_PROGRAM);
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, kRunningVersion);
}

TEST(ProgramStart, AnswersHelpWithoutADisplay) {
  TempFolder root("murmurscope-help");
  XdgEnvironment xdg(root.path() / "home");
  for (const char* flag : {"--help", "-h"}) {
    auto [code, output] = finish(start(MURMURSCOPE_PROGRAM, xdg, {flag}), 30s);
    EXPECT_EQ(code, 0) << flag << ": " << output;
    EXPECT_TRUE(output.starts_with("Usage: murmurscope [LINK]\n")) << output;
    EXPECT_NE(output.find("--version"), std::string::npos) << output;
  }
}

TEST(ProgramUpdate, AStartAfterAnUnconfirmedUpdatePutsThePreviousProgramBackAndStartsIt) {
  const auto& display = test_support::process_xvfb();
  TempFolder root("murmurscope-rollback");
  XdgEnvironment xdg(root.path() / "home");
  xdg.set("DISPLAY", display.display());
  xdg.set("GDK_BACKEND", "x11");
  fs::path program = install_program_in(root.path());
  record_installation(program, updater::kStateStarting);

  // The way back is taken by the instance once it holds the lock, before any window.
  auto [code, output] = finish(start(program, xdg), 60s);
  EXPECT_EQ(code, 0) << output;
  // The kept program's own answer comes last: it is what ran after the way back.
  EXPECT_TRUE(output.ends_with("running 2.3.0\n")) << output;
  EXPECT_EQ(updater::probe_program_version(program), "2.3.0");
  EXPECT_FALSE(fs::exists(updater::install_record_path(program)));
  EXPECT_FALSE(fs::exists(updater::kept_program_path(program)));
}

TEST(ProgramUpdate, TheNewProgramConfirmsItselfOnceItsWindowsAreUp) {
  const auto& display = test_support::process_xvfb();
  TempFolder root("murmurscope-confirm");
  XdgEnvironment xdg(root.path() / "home");
  xdg.set("DISPLAY", display.display());
  xdg.set("GDK_BACKEND", "x11");
  xdg.set("MURMURSCOPE_API_BASE", "https://127.0.0.1:9/api/v1/");
  xdg.set("MURMURSCOPE_ERROR_DSN", "");
  xdg.set("PATH", "/usr/bin:/bin");
  fs::path program = install_program_in(root.path());
  record_installation(program, updater::kStateInstalled);

  Child run = start(program, xdg);
  bool confirmed = eventually(
      [&] {
        return !fs::exists(updater::install_record_path(program)) &&
               !fs::exists(updater::kept_program_path(program));
      },
      90s, 50ms);
  auto [code, output] = finish(run, 0s);
  auto log_file = xdg.data_home() / "com.murmurscope.lumivex" / "logs" / "logs.log";
  ASSERT_TRUE(confirmed) << read_text(log_file);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(read_text(log_file).find("Created the configured windows"), std::string::npos);
  EXPECT_EQ(updater::probe_program_version(program), kRunningVersion);
}

}  // namespace
}  // namespace murmurscope::main
