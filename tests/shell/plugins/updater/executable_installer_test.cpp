// The Linux installer in a temporary folder, with small real programs standing in for releases:
// only a signed program for this machine that answers the offered, newer version replaces the
// running one, which is kept beside it; in every other case the running program stays and still
// starts. Then the way back: a new program that never confirms its start is put back.
#include "shell/plugins/updater/executable_installer.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/base64.h"
#include "shell/plugins/support/plugin_app.h"
#include "shell/plugins/updater/installed_update.h"
#include "shell/plugins/updater/updater.h"
#include "shell/plugins/updater/version_probe.h"
#include "support/eventually/eventually.h"
#include "support/http_server/test_http_server.h"
#include "support/minisign_tool/minisign_tool.h"
#include "support/test_tls/test_tls.h"
#include "support/update_programs/update_programs.h"

extern char** environ;

namespace murmurscope::shell::plugins::updater {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::file_bytes;
using test_support::ScriptedResponse;
using test_support::update_program;

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The running program answers as the release it is; nothing at all when it does not start.
std::string answer_of(const fs::path& program) {
  auto answered = probe_program_version(program);
  return answered ? *answered : "does not start: " + answered.error();
}

class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest()
      : server(test_support::TestHttpServer::Options{
            .scheme = test_support::TestHttpServer::Scheme::Https}) {
    net::HttpClientOptions options;
    options.ca_file = test_support::test_certificates().ca_file.string();
    http = *net::make_http_client(options);
    test_support::place_program(update_program("2.3.6"), executable);
  }

  Updater updater() {
    UpdaterConfig config;
    config.endpoints = {server.url("/latest.json")};
    config.pubkey = tool.public_key_base64();
    auto built = UpdaterBuilder(config, "2.3.6", "linux-x86_64", "x86_64", http, installer).build();
    EXPECT_TRUE(built) << built.error().display();
    return *built;
  }

  template <typename T>
  T run(runtime::Task<T> task) {
    auto future = runtime.spawn_future(std::move(task));
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the task did not finish";
      std::abort();
    }
    return future.get();
  }

  ::murmurscope::runtime::Runtime runtime{2, 1, "installer-test"};
  test_support::TestHttpServer server;
  test_support::MinisignTool tool;
  std::shared_ptr<net::HttpClient> http;
  test_support::TempFolder folder;
  fs::path executable = folder.path() / "murmurscope";
  std::shared_ptr<ExecutableInstaller> installer =
      std::make_shared<ExecutableInstaller>(executable);
};

TEST_F(InstallerTest, OnlyASignedProgramForThisMachineThatAnswersTheOfferedNewerVersionInstalls) {
  auto script = std::string("#!/bin/sh\necho 'Murmurscope 2.4.0'\n");
  struct Case {
    std::string name;
    std::vector<std::uint8_t> package;
    std::string offered;  // the manifest's version
    bool platform_entry;  // false: the top-level "url"/"signature" form
    std::string refusal;  // empty: installs
  };
  const std::vector<Case> cases = {
      {"a shell script",
       {script.begin(), script.end()},
       "2.4.0",
       true,
       "the package is not a program for this computer"},
      {"a program for another processor",
       test_support::for_another_processor(file_bytes(update_program("2.4.0"))), "2.4.0", true,
       "the package is a program for another processor (ELF machine 183, this one is 62)"},
      {"an older signed program under a newer number", file_bytes(update_program("2.3.0")),
       "99.0.0", true, "the new program is version 2.3.0, not the offered 99.0.0"},
      {"the top-level form on Linux", file_bytes(update_program("2.4.0")), "2.4.0", false,
       "invalid release description: the release offers nothing for the platform linux-x86_64"},
      {"a program that exits at once", file_bytes(test_support::update_program_that_exits()),
       "2.4.0", true, "the new program does not start: it exited with status 3"},
      {"the right program", file_bytes(update_program("2.4.0")), "2.4.0", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.package.begin(), c.package.end());
    server.route("GET", "/pkg/murmurscope", ScriptedResponse{.status = 200, .body = bytes});
    json entry = {{"url", server.url("/pkg/murmurscope")},
                  {"signature", base::base64_encode(tool.sign(bytes, true))}};
    json manifest = {{"version", c.offered}};
    if (c.platform_entry) {
      manifest["platforms"] = {{"linux-x86_64", entry}};
    } else {
      manifest.update(entry);
    }
    server.route("GET", "/latest.json", ScriptedResponse::json(200, manifest.dump()));

    std::string outcome;
    auto found = run(updater().check());
    if (!found) {
      outcome = found.error().display();
    } else {
      ASSERT_TRUE(*found);
      auto package = run((*found)->download());
      ASSERT_TRUE(package) << package.error().display();
      auto installed = (*found)->install(*package);
      if (!installed) outcome = installed.error().detail;
    }
    EXPECT_EQ(outcome, c.refusal);

    if (c.refusal.empty()) {
      EXPECT_EQ(answer_of(executable), "2.4.0");
      EXPECT_EQ(fs::status(executable).permissions(), fs::perms(0755));
      EXPECT_EQ(answer_of(kept_program_path(executable)), "2.3.6");
      auto record = read_install_record(executable);
      ASSERT_TRUE(record);
      EXPECT_EQ(record->version, "2.4.0");
      EXPECT_EQ(record->previous_version, "2.3.6");
      EXPECT_EQ(record->state, kStateInstalled);
    } else {
      // The running program stays, still starts, and nothing is left beside it.
      EXPECT_EQ(answer_of(executable), "2.3.6");
      EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"murmurscope"});
    }
  }
}

TEST_F(InstallerTest, RefusalsLeaveTheFolderAsItWas) {
  fs::create_directory(folder.path() / "a-folder");
  auto good = file_bytes(update_program("2.4.0"));
  struct Case {
    fs::path target;
    std::vector<std::uint8_t> package;
    std::string current_version;
    std::string error_part;
  };
  const std::vector<Case> cases = {
      {executable, {}, "2.3.6", "the package is empty"},
      {folder.path() / "missing", good, "2.3.6", "cannot read"},
      {folder.path() / "a-folder", good, "2.3.6", "is not a regular file"},
      // Only a replaced comparator would offer it; the installer refuses it all the same.
      {executable, good, "2.4.0", "the new program's version 2.4.0 is not newer than 2.4.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error_part);
    auto installed = ExecutableInstaller(c.target).install(
        InstallRequest{"2.4.0", c.current_version, "linux-x86_64", c.package});
    ASSERT_FALSE(installed);
    EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << installed.error();
    EXPECT_EQ(names_in(folder.path()), (std::vector<std::string>{"a-folder", "murmurscope"}));
    EXPECT_EQ(answer_of(executable), "2.3.6");
  }
}

TEST_F(InstallerTest, AProgramThatNeverAnswersIsRefusedAtTheBound) {
  // "--linger" stands for a program that hangs at its start: the bound ends the check.
  auto lingering = folder.path() / "lingering.sh";
  {
    std::ofstream(lingering) << "#!/bin/sh\nexec " << update_program("2.4.0").string()
                             << " --linger\n";
  }
  fs::permissions(lingering, fs::perms(0755));
  auto started = std::chrono::steady_clock::now();
  auto answered = probe_program_version(lingering, std::chrono::milliseconds(300));
  ASSERT_FALSE(answered);
  EXPECT_EQ(answered.error(), "it did not answer within 1 s");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

// Until it is installed the new program is outside input: its check runs with what a program
// needs to start and no more, and nothing it starts outlives the check.
TEST_F(InstallerTest, TheCheckOfANewProgramIsContained) {
  const fs::path candidate = folder.path() / "candidate";
  test_support::place_program(test_support::update_program_with_probe_traps(), candidate);
  ::setenv("MURMURSCOPE_TEST_HOOK", "/run/hook.sock", 1);
  ::setenv("MURMURSCOPE_API_BASE", "https://service.test/api/v1/", 1);
  auto answered = probe_program_version(candidate, std::chrono::milliseconds(10000));
  ::unsetenv("MURMURSCOPE_TEST_HOOK");
  ::unsetenv("MURMURSCOPE_API_BASE");
  ASSERT_TRUE(answered) << answered.error();
  EXPECT_EQ(*answered, "2.4.0");
  std::ifstream environment_file(folder.path() / "probe.environment");
  std::string environment{std::istreambuf_iterator<char>(environment_file),
                          std::istreambuf_iterator<char>()};
  EXPECT_NE(environment.find("PATH="), std::string::npos) << environment;
  EXPECT_EQ(environment.find("MURMURSCOPE_"), std::string::npos) << environment;
  EXPECT_EQ(environment.find("DBUS_SESSION_BUS_ADDRESS"), std::string::npos) << environment;

  // A program that answers but leaves a process behind, in a session of its own and holding
  // the output open, is refused at once, and that process is gone.
  { std::ofstream(folder.path() / "probe.stray") << ""; }
  auto started = std::chrono::steady_clock::now();
  auto strayed = probe_program_version(candidate, std::chrono::milliseconds(10000));
  ASSERT_FALSE(strayed);
  EXPECT_EQ(strayed.error(), "it left 1 process running after its answer");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(8));
  std::ifstream pid_file(folder.path() / "probe.stray.pid");
  pid_t stray = 0;
  pid_file >> stray;
  ASSERT_GT(stray, 0);
  EXPECT_TRUE(test_support::eventually([&] { return ::kill(stray, 0) != 0 && errno == ESRCH; },
                                       std::chrono::seconds(5)));

  // Nor does one that holds the check past its bound leave anything.
  fs::remove(folder.path() / "probe.stray.pid");
  { std::ofstream(folder.path() / "probe.hold") << ""; }
  auto held = probe_program_version(candidate, std::chrono::milliseconds(300));
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error(), "it did not answer within 1 s");
  fs::remove(folder.path() / "probe.hold");
}

// A program its user may not replace, as a package manager installs it, is left alone, with a
// refusal that says where to update it. The rights are the kernel's own answer for an
// unprivileged user: run as root, each case runs in a child that has become "nobody" (root may
// write anything, whatever the modes say), and the files that user owns are given to it.
TEST(ReplaceableProgram, OnlyAProgramItsUserMayReplaceIsReplaced) {
  struct Case {
    std::string name;
    bool folder_is_users;
    bool file_is_users;
  };
  const Case cases[] = {
      {"a package install: folder and program the system's", false, false},
      {"a program the user owns in the system's folder", false, true},
      {"the system's program in the user's folder", true, false},
      {"the user's own install", true, true},
  };
  const bool as_root = ::geteuid() == 0;
  constexpr uid_t kNobody = 65534;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempFolder root;
    fs::permissions(root.path(), fs::perms(0755));
    const fs::path bin = root.path() / "bin";
    fs::create_directory(bin);
    const fs::path executable = bin / "murmurscope";
    test_support::place_program(update_program("2.3.6"), executable);
    auto give = [&](const fs::path& path, bool users) {
      if (as_root) {
        if (users) {
          ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
        }
      } else {
        fs::permissions(path, fs::perms(users ? 0755 : 0555));
      }
    };
    give(bin, c.folder_is_users);
    give(executable, c.file_is_users);

    // Exit status: 1 when it may be replaced; 2 when the installer refused with the message.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (as_root && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                      ::setresuid(kNobody, kNobody, kNobody) != 0))
        ::_exit(100);
      if (can_replace(executable)) ::_exit(1);
      std::vector<std::uint8_t> package{0x7f, 'E', 'L', 'F'};
      auto installed =
          ExecutableInstaller(executable).install({"2.4.0", "2.3.6", "linux-x86_64", package});
      ::_exit(!installed && installed.error() == kInstalledByPackageManager ? 2 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.folder_is_users && c.file_is_users ? 1 : 2);
    EXPECT_EQ(names_in(bin), std::vector<std::string>{"murmurscope"});
    EXPECT_EQ(answer_of(executable), "2.3.6");
  }
}

class WayBackTest : public InstallerTest {
 protected:
  void install_good() {
    auto good = file_bytes(update_program("2.4.0"));
    ASSERT_TRUE(installer->install(InstallRequest{"2.4.0", "2.3.6", "linux-x86_64", good}));
  }
};

TEST_F(WayBackTest, AFirstStartThatConfirmsMakesTheUpdateFinal) {
  install_good();
  auto start = std::chrono::system_clock::now();
  EXPECT_EQ(check_installed_update_at_start(executable, "2.4.0", start),
            StartOutcome::kMustConfirm);
  auto record = read_install_record(executable);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->state, kStateStarting);
  EXPECT_EQ(record->pid, ::getpid());

  EXPECT_EQ(confirm_installed_update(executable, "2.4.0", start + std::chrono::seconds(30)),
            ConfirmOutcome::kConfirmed);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"murmurscope"});
  EXPECT_EQ(answer_of(executable), "2.4.0");
  EXPECT_EQ(check_installed_update_at_start(executable, "2.4.0"), StartOutcome::kNothing);
}

TEST_F(WayBackTest, ANewProgramThatNeverConfirmsIsReplacedByTheKeptOneAtTheNextStart) {
  install_good();
  auto start = std::chrono::system_clock::now();
  ASSERT_EQ(check_installed_update_at_start(executable, "2.4.0", start),
            StartOutcome::kMustConfirm);
  // That process ended without confirming; the next start puts the previous program back.
  EXPECT_EQ(check_installed_update_at_start(executable, "2.4.0", start + std::chrono::seconds(5)),
            StartOutcome::kRolledBack);
  EXPECT_EQ(answer_of(executable), "2.3.6");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"murmurscope"});
  // The previous program itself finds nothing to do.
  EXPECT_EQ(check_installed_update_at_start(executable, "2.3.6"), StartOutcome::kNothing);
}

TEST_F(WayBackTest, AConfirmationPastTheBoundDoesNotCount) {
  install_good();
  auto start = std::chrono::system_clock::now();
  ASSERT_EQ(check_installed_update_at_start(executable, "2.4.0", start),
            StartOutcome::kMustConfirm);
  auto late = start + kConfirmBound + std::chrono::seconds(1);
  EXPECT_EQ(confirm_installed_update(executable, "2.4.0", late), ConfirmOutcome::kTooLate);
  EXPECT_EQ(check_installed_update_at_start(executable, "2.4.0", late), StartOutcome::kRolledBack);
  EXPECT_EQ(answer_of(executable), "2.3.6");
}

TEST_F(WayBackTest, AFirstStartThatRestartsHandsTheConfirmationOnWithinItsBound) {
  install_good();
  // The new program's first start, still running while the instance is handed to the next.
  std::string path = executable.string();
  std::string linger = "--linger";
  std::vector<char*> argv = {path.data(), linger.data(), nullptr};
  pid_t first = 0;
  ASSERT_EQ(posix_spawn(&first, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  auto start = std::chrono::system_clock::now();
  InstallRecord record{
      "2.4.0", "2.3.6", std::string(kStateStarting), first,
      std::chrono::duration_cast<std::chrono::seconds>(start.time_since_epoch()).count()};
  ASSERT_TRUE(write_install_record(executable, record));
  // /proc names the file the first start runs once it has exec'd it.
  bool running = test_support::eventually([&] {
    std::error_code error;
    return fs::read_symlink(fmt::format("/proc/{}/exe", first), error) == executable;
  });
  ASSERT_TRUE(running);

  // Within its bound, this start takes the confirmation over, and that bound still holds.
  EXPECT_EQ(check_installed_update_at_start(executable, "2.4.0", start + std::chrono::seconds(1)),
            StartOutcome::kCarriedOn);
  auto carried = read_install_record(executable);
  ASSERT_TRUE(carried);
  EXPECT_EQ(carried->pid, ::getpid());
  EXPECT_EQ(carried->started_at, record.started_at);
  EXPECT_EQ(answer_of(executable), "2.4.0");

  // Past the bound, that start counts as one that never confirmed, running or not.
  ASSERT_TRUE(write_install_record(executable, record));
  EXPECT_EQ(check_installed_update_at_start(executable, "2.4.0",
                                            start + kConfirmBound + std::chrono::seconds(1)),
            StartOutcome::kRolledBack);
  ::kill(first, SIGKILL);
  int status = 0;
  ::waitpid(first, &status, 0);
  EXPECT_EQ(answer_of(executable), "2.3.6");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"murmurscope"});
}

TEST_F(WayBackTest, RecordsThatDoNotConcernThisProgramAreDropped) {
  install_good();
  // Version 2.3.6 runs although 2.4.0 was recorded: the file was put back another way.
  EXPECT_EQ(check_installed_update_at_start(executable, "2.3.6"), StartOutcome::kNothing);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"murmurscope"});

  // Never confirmed, and the kept program is gone: the record goes, the program runs on.
  install_good();
  ASSERT_EQ(check_installed_update_at_start(executable, "2.4.0"), StartOutcome::kMustConfirm);
  fs::remove(kept_program_path(executable));
  EXPECT_EQ(check_installed_update_at_start(executable, "2.4.0"), StartOutcome::kNoWayBack);
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{"murmurscope"});
  EXPECT_EQ(answer_of(executable), "2.4.0");
}

}  // namespace
}  // namespace murmurscope::shell::plugins::updater
