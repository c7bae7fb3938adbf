/*
 * Tests how one running instance is chosen and how later launches hand it their arguments, at
 * three levels: the notice text, the facility used inside this process, and real peer processes.
 * The instances that are meant to meet share a folder, where instance.lock and instance.sock
 * decide who is primary and carry the notices. Inside the process a NoticeBox collects what
 * arrives; from the peers the tests read printed lines. The order of starts matters, so a test
 * waits until the first holder has its role before it launches another, except where the race
 * itself is tested.
 */
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/linux/child_process.h"
#include "shell/linux/private_folder.h"
#include "shell/linux/unix_socket_single_instance.h"
#include "support/temp_folder/temp_folder.h"

namespace murmurscope::shell::linux {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::TempFolder;

// Must equal the identifier in the peer program, because the tests build the peers' folder path
// from it.
constexpr const char* kIdentifier = "com.murmurscope.single-instance-test";

// Notices arrive on the facility's own thread.
struct NoticeBox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<SingleInstanceNotice> notices;

  // The callback keeps a plain pointer to this box, so the box has to outlive an instance that can
  // still call it. Tests declare it before the instance they expect to be primary.
  SingleInstance::Notice callback() {
    return [this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mutex);
      notices.push_back({std::move(args), std::move(cwd)});
      arrived.notify_all();
    };
  }
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    // The count is checked before sleeping, so a notice that came before this call is not missed.
    // The result is false when the time runs out.
    return arrived.wait_for(lock, timeout, [&] { return notices.size() >= count; });
  }
};

TEST(SingleInstanceNotice, ReadsBackWhatItWritesAndNothingElse) {
  SingleInstanceNotice notice{
      {"/usr/bin/murmurscope", "murmurscope://token?token=x", "a \"quoted\"\narg"}, "/home/u"};
  std::string line = encode_notice(notice);
  EXPECT_EQ(line.back(), '\n');
  // The line break inside the third argument must be escaped, since a raw one would end the notice
  // early for a receiver that reads up to the newline.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line per notice";
  auto back = decode_notice(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->args, notice.args);
  EXPECT_EQ(back->cwd, notice.cwd);

  // The entries have a missing field or one of the wrong type, except the last, which is well
  // formed but names args twice.
  for (const char* bad :
       {"", "{}", "[]", R"({"args":[],"cwd":1})", R"({"args":"x","cwd":"/"})",
        R"({"args":[1],"cwd":"/"})", R"({"cwd":"/"})", R"({"args":[],"cwd":"/","args":[]})"}) {
    EXPECT_FALSE(decode_notice(bad)) << bad;
  }
}

TEST(UnixSocketSingleInstance, ASecondAcquireNotifiesTheFirstAndTakesOverAfterRelease) {
  TempFolder folder;
  UnixSocketSingleInstance::Options options;
  options.folder = folder.path() / "instance";
  NoticeBox first_box;
  UnixSocketSingleInstance first(options);
  std::vector<std::string> first_args = {"/opt/murmurscope"};
  ASSERT_EQ(first.acquire(kIdentifier, first_args, "/", first_box.callback()).value(),
            SingleInstance::Role::kPrimary);
  struct stat info {};
  ASSERT_EQ(stat(options.folder->c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries. Only the owner may enter the
  // folder or, below, connect to the socket.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(first.socket_path()->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  UnixSocketSingleInstance second(options);
  std::vector<std::string> second_args = {"/opt/murmurscope", "lumivex://token?token=abc"};
  NoticeBox unused;
  ASSERT_EQ(second.acquire(kIdentifier, second_args, "/work", unused.callback()).value(),
            SingleInstance::Role::kSecondary);
  // The second acquire can return before the first instance's thread has run the callback, so the
  // box is waited on before it is read.
  ASSERT_TRUE(first_box.wait_for(1, 5s));
  EXPECT_EQ(first_box.notices[0].args, second_args);
  EXPECT_EQ(first_box.notices[0].cwd, "/work");

  // Released before a restart: the next process becomes the running instance.
  first.release();
  // Releasing deletes the socket file but keeps the path readable. The object itself is still
  // alive when the third one takes over, so release alone must give up the lock.
  EXPECT_FALSE(std::filesystem::exists(*first.socket_path()));
  NoticeBox third_box;
  UnixSocketSingleInstance third(options);
  ASSERT_EQ(third.acquire(kIdentifier, first_args, "/", third_box.callback()).value(),
            SingleInstance::Role::kPrimary);
}

TEST(UnixSocketSingleInstance, ASocketLeftByADeadInstanceIsTakenOver) {
  TempFolder folder;
  UnixSocketSingleInstance::Options options;
  options.folder = folder.path() / "instance";
  options.connect_wait = 1s;
  // bind creates the socket file but not the folder around it.
  ASSERT_TRUE(ensure_private_folder(*options.folder));
  // A bound socket file that nobody listens on and no lock held: what a crash leaves behind.
  int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (*options.folder / "instance.sock").string();
  // The extra byte copies the terminating zero. sun_path holds 108 bytes on Linux, so the
  // temporary path may have at most 107 characters.
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Closing a bound socket leaves its file in place, and a new bind to that path fails while the
  // file exists. Taking over therefore includes removing it.
  close(stale);

  NoticeBox box;
  UnixSocketSingleInstance instance(options);
  std::vector<std::string> args = {"/opt/murmurscope"};
  EXPECT_EQ(instance.acquire(kIdentifier, args, "/", box.callback()).value(),
            SingleInstance::Role::kPrimary);
}

TEST(PrivateRuntimeFolder, UsesTheUsersRuntimeFolderOnlyWhenItIsClosedToOthers) {
  TempFolder runtime;
  TempFolder cache;
  const std::string name = fmt::format("murmurscope-folder-test-{}", getpid());
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  // The test does not create this inner cache folder, so the fallback has to make the missing
  // parent as well.
  setenv("XDG_CACHE_HOME", (cache.path() / "cache").c_str(), 1);
  EXPECT_EQ(private_runtime_folder(name).value(), runtime.path() / name);

  // A runtime folder open to others, or none at all: a private folder in the user's cache.
  chmod(runtime.path().c_str(), 0755);
  auto fallback = private_runtime_folder(name);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, cache.path() / "cache" / name);
  struct stat info {};
  ASSERT_EQ(stat(fallback->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  unsetenv("XDG_RUNTIME_DIR");
  // The fallback folder exists by now, so this also shows that an existing private folder is
  // accepted again.
  EXPECT_EQ(private_runtime_folder(name).value(), *fallback);
  // Frees the name for the symlink that comes next; remove only deletes a folder when it is empty.
  std::filesystem::remove(*fallback);

  // Someone else's symlink where the fallback goes is refused, not followed.
  std::filesystem::create_symlink(runtime.path(), *fallback);
  EXPECT_FALSE(private_runtime_folder(name));
  // Removes the link itself and leaves the runtime folder it points to.
  std::filesystem::remove(*fallback);
  // A name with a path in it would lead out of the base folder.
  EXPECT_FALSE(private_runtime_folder("../escape"));
  unsetenv("XDG_CACHE_HOME");
}

// ---- real processes -------------------------------------------------------------------------

std::vector<std::pair<std::string, std::string>> runtime_env(const TempFolder& folder) {
  // Children given the same folder compete for one instance, apart from any instance in the user's
  // real runtime folder.
  return {{"XDG_RUNTIME_DIR", folder.path().string()}};
}

TEST(SingleInstanceProcesses, TheSecondProcessHandsItsArgumentsToTheFirstAndEndsWithZero) {
  TempFolder runtime;
  ChildProcess first({MURMURSCOPE_INSTANCE_PEER, "await", "1"}, runtime_env(runtime));
  // Without this wait the second process could win the role, and the notice would go the other
  // way.
  ASSERT_EQ(first.next_line(15s), "primary");

  // The 0 is how many notices this process would wait for if it became primary; only what follows
  // it is sent as arguments.
  ChildProcess second({MURMURSCOPE_INSTANCE_PEER, "contend", "0", "murmurscope://token?token=t1"},
                      runtime_env(runtime));
  EXPECT_EQ(second.next_line(15s), "secondary");
  EXPECT_EQ(second.wait(15s), 0);

  auto notice = first.next_line(15s);
  ASSERT_TRUE(notice);
  ASSERT_TRUE(notice->starts_with("notice ")) << *notice;
  // Skips the 7 characters of "notice ". The newline is gone by now, so decode_notice has to
  // accept a notice without one.
  auto decoded = decode_notice(notice->substr(7));
  ASSERT_TRUE(decoded) << *notice;
  EXPECT_EQ(decoded->args, (std::vector<std::string>{"murmurscope://token?token=t1"}));
  EXPECT_FALSE(decoded->cwd.empty());
}

TEST(SingleInstanceProcesses, ProcessesStartingTogetherAgreeOnOneFirstInstance) {
  TempFolder runtime;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 4; ++i) {
    // Of four processes one wins and three notify it, so the winner holds on for 3 notices. If it
    // left sooner, a slow starter would find no instance and become a second primary.
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{MURMURSCOPE_INSTANCE_PEER, "contend", "3",
                                 fmt::format("arg-{}", i)},
        runtime_env(runtime)));
  }
  int primaries = 0;
  int secondaries = 0;
  for (auto& child : children) {
    auto role = child->next_line(20s);
    // A comparison adds 1 or 0, and a line that never came equals neither word, so a silent child
    // makes the totals fall short.
    primaries += role == "primary";
    secondaries += role == "secondary";
  }
  EXPECT_EQ(primaries, 1);
  EXPECT_EQ(secondaries, 3);
  for (auto& child : children) EXPECT_EQ(child->wait(20s), 0);
}

TEST(SingleInstanceProcesses, ANoticeFromAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the first instance as another user";
  TempFolder runtime;
  // 65534 is the user the peer changes to with --as-nobody. It must own the runtime folder to use
  // it as its private one.
  ASSERT_EQ(chown(runtime.path().c_str(), 65534, 65534), 0);
  // The first instance listens for 2500 ms and then prints "done", so the connection below has to
  // be made within that time.
  ChildProcess first({MURMURSCOPE_INSTANCE_PEER, "primary", "2500", "--as-nobody"},
                     runtime_env(runtime));
  ASSERT_EQ(first.next_line(15s), "primary");
  auto socket_path = runtime.path() / kIdentifier / "instance.sock";

  // Our own facility neither uses another user's folder nor hands it a notice.
  UnixSocketSingleInstance::Options options;
  options.folder = runtime.path() / kIdentifier;
  UnixSocketSingleInstance ours(options);
  std::vector<std::string> args = {"/opt/murmurscope", "murmurscope://token?token=t2"};
  // An error is expected here, not a role, so the empty callback is never needed.
  EXPECT_FALSE(ours.acquire(kIdentifier, args, "/", {}));

  // A raw notice from this user (root) reaches the socket but is not taken. The first instance
  // may hang up on seeing the sender before the line is written: that refusal is fine too, and
  // must not end this process with SIGPIPE.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.native().size() + 1);
  // Root is not held back by the socket's 0600 mode, so the connection succeeds and the refusal
  // has to come from the first instance's look at the sender.
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  std::string line = encode_notice({args, "/"});
  ssize_t sent = send(fd, line.data(), line.size(), MSG_NOSIGNAL);
  // Saved at once because close may change errno.
  int send_error = errno;
  close(fd);
  if (sent < 0) {
    EXPECT_TRUE(send_error == EPIPE || send_error == ECONNRESET) << std::strerror(send_error);
  } else {
    EXPECT_EQ(sent, static_cast<ssize_t>(line.size()));
  }

  // A notice that was taken would have printed its own line before this one.
  EXPECT_EQ(first.next_line(15s), "done") << "the notice was taken";
  EXPECT_EQ(first.wait(10s), 0);
}

TEST(SingleInstanceProcesses, ALaunchTooLongToHandOverEndsAndLeavesTheFirstAlone) {
  TempFolder runtime;
  ChildProcess first({MURMURSCOPE_INSTANCE_PEER, "await", "1"}, runtime_env(runtime));
  ASSERT_EQ(first.next_line(15s), "primary");
  // The peer builds the two million bytes itself from the number, as Linux does not allow a single
  // command line argument of that size.
  ChildProcess second({MURMURSCOPE_INSTANCE_PEER, "contend-long", "2000000"}, runtime_env(runtime));
  EXPECT_EQ(second.next_line(15s), "unreachable");
  EXPECT_EQ(second.wait(15s), 1);
  // The first instance got nothing and still runs as the one instance.
  ChildProcess third({MURMURSCOPE_INSTANCE_PEER, "contend", "0", "after"}, runtime_env(runtime));
  // The first process leaves after one notice. Had the long launch counted as that one, the first
  // would be gone and this process would report "primary".
  EXPECT_EQ(third.next_line(15s), "secondary");
  auto notice = first.next_line(15s);
  ASSERT_TRUE(notice);
  EXPECT_NE(notice->find("after"), std::string::npos) << *notice;
  EXPECT_EQ(first.next_line(15s), "done");
}

TEST(UnixSocketSingleInstance, AClientThatHoldsItsConnectionDelaysNoOtherNotice) {
  TempFolder folder;
  UnixSocketSingleInstance::Options options;
  options.folder = folder.path() / "instance";
  // Far longer than the 5 s allowed below, so an instance that served its clients one after
  // another would still be stuck on the first silent one and fail the test.
  options.io_timeout = 30s;
  NoticeBox box;
  UnixSocketSingleInstance first(options);
  std::vector<std::string> args = {"/opt/murmurscope"};
  ASSERT_EQ(first.acquire(kIdentifier, args, "/", box.callback()).value(),
            SingleInstance::Role::kPrimary);
  // Silent clients of the same user, holding their connections open.
  std::vector<int> silent;
  for (int i = 0; i < 3; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = first.socket_path()->string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    silent.push_back(fd);
  }
  UnixSocketSingleInstance second(options);
  std::vector<std::string> second_args = {"/opt/murmurscope", "lumivex://x"};
  NoticeBox unused;
  // Well within one io_timeout: the silent clients do not stand in the way.
  ASSERT_EQ(second.acquire(kIdentifier, second_args, "/", unused.callback()).value(),
            SingleInstance::Role::kSecondary);
  // The three connections are still open and have sent nothing at this point; they are closed only
  // after the notice has been checked.
  ASSERT_TRUE(box.wait_for(1, 5s));
  EXPECT_EQ(box.notices[0].args, second_args);
  for (int fd : silent) close(fd);
}

// An instance that is ending (a restart is about to hand its socket on) may take a connection and
// hang up on it unread; the launch sends its notice again and it reaches the next one.
TEST(UnixSocketSingleInstance, ANoticeAnEndingInstanceHungUpOnIsSentAgain) {
  TempFolder folder;
  UnixSocketSingleInstance::Options options;
  options.folder = folder.path() / "instance";
  ASSERT_TRUE(ensure_private_folder(*options.folder));
  // The test plays the running instance: with the lock held here the launch cannot become primary
  // and has to go to the socket.
  int lock = open((*options.folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = (*options.folder / "instance.sock").string();
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // The backlog lets the launch connect before the thread has reached accept.
  ASSERT_EQ(listen(listener, 4), 0);
  // Larger than a socket's buffer, so the sender is still writing when the first is hung up on.
  std::vector<std::string> args = {"/opt/murmurscope",
                                   "murmurscope://x?" + std::string(1 << 19, 'a')};
  // Written only by the thread and read only after join, so it needs no lock.
  std::string received;
  std::thread ending([&] {
    // The first connection is closed with nothing read, which the launch sees as a hang-up; the
    // second accept takes its next attempt.
    int first = accept(listener, nullptr, nullptr);
    close(first);
    int next = accept(listener, nullptr, nullptr);
    char buffer[65536];
    for (ssize_t got; (got = recv(next, buffer, sizeof buffer, 0)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(got));
      // The newline ends a notice, so the loop stops there and does not wait for the sender to
      // close. With over 524,288 bytes to come, it takes several reads of at most 65,536.
      if (received.back() == '\n') break;
    }
    close(next);
  });
  UnixSocketSingleInstance launch(options);
  NoticeBox unused;
  auto role = launch.acquire(kIdentifier, args, "/", unused.callback());
  ending.join();
  close(listener);
  close(lock);
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, SingleInstance::Role::kSecondary);
  // The new attempt must send the notice from its start, since bytes written to the closed
  // connection are lost.
  EXPECT_EQ(received, encode_notice({args, "/"}));
}

TEST(SingleInstanceProcesses, AFolderAnotherUserMadeInTmpDoesNotDisableTheGuard) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder as another user";
  // What the guessable fallback name used to be, taken first by someone else.
  auto planted = std::filesystem::path("/tmp") / fmt::format("{}-{}", kIdentifier, geteuid());
  // False when the path already exists. Only a folder made here is given away and, at the end,
  // removed.
  bool made = mkdir(planted.c_str(), 0777) == 0;
  if (made) {
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  }
  TempFolder cache;
  // The empty value replaces an inherited XDG_RUNTIME_DIR and counts as having none, which sends
  // both processes to the cache folder.
  std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_RUNTIME_DIR", ""}, {"XDG_CACHE_HOME", cache.path().string()}};
  ChildProcess first({MURMURSCOPE_INSTANCE_PEER, "await", "1"}, env);
  EXPECT_EQ(first.next_line(15s), "primary");
  // Shows where the instance really lives: under the cache, not in the planted folder.
  EXPECT_TRUE(std::filesystem::exists(cache.path() / kIdentifier / "instance.sock"));
  ChildProcess second({MURMURSCOPE_INSTANCE_PEER, "contend", "0", "second"}, env);
  EXPECT_EQ(second.next_line(15s), "secondary");
  EXPECT_EQ(second.wait(15s), 0);
  auto notice = first.next_line(15s);
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("notice ")) << *notice;
  if (made) std::filesystem::remove(planted);
}

}  // namespace
}  // namespace murmurscope::shell::linux
