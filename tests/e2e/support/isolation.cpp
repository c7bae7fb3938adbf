/*
 * Moves the process into private namespaces, puts a test CA into its view of the system bundle,
 * and records who is contacted over loopback. enter_isolation() has to succeed first: the mounts
 * made for the CA must not reach the rest of the system, and both mounting and packet sockets need
 * rights that an ordinary user gains only in the new user namespace. ConnectionRecorder reads raw
 * frames on its own thread and shares a mutex-guarded set of peers with its callers. Failures come
 * back as text, and those of enter_isolation() are also kept for isolation_error().
 */
#include "e2e/support/isolation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/ip6.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace murmurscope::e2e {
namespace {

constexpr const char* kSystemFolder = "/etc/ssl/certs";
constexpr const char* kSystemBundle = "/etc/ssl/certs/ca-certificates.crt";

std::string& error_slot() {
  static std::string error;
  return error;
}

// The stream is tested after close(), because buffered text may reach the kernel only then. The id
// maps under /proc are refused at that write, not when the file is opened.
std::expected<void, std::string> write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.close();
  if (!out) return std::unexpected(fmt::format("cannot write {}", path));
  return {};
}

// Takes its arguments by value since the spawn call wants writable char pointers. They point into
// args, which must not change until the child is started.
std::expected<void, std::string> run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    return std::unexpected(fmt::format("cannot start {}", args[0]));
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as failed, just like one with a non-zero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::unexpected(fmt::format("{} failed", fmt::join(args, " ")));
  return {};
}

}  // namespace

std::string Destination::text() const {
  return fmt::format("{} {} port {}", protocol, address, port);
}

std::expected<void, std::string> enter_isolation() {
  // Read before unshare(): in a fresh user namespace without a map both calls would return the
  // overflow id, and the maps below would name the wrong user.
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  int flags = CLONE_NEWNS | CLONE_NEWNET;
  // Without root, the mount and network namespaces can be created only together with a user
  // namespace that grants the rights over them.
  if (uid != 0) flags |= CLONE_NEWUSER;
  auto fail = [](std::string text) {
    error_slot() = text;
    return std::unexpected(std::move(text));
  };
  if (unshare(flags) != 0)
    return fail(fmt::format("cannot enter private namespaces: {}", std::strerror(errno)));
  if (uid != 0) {
    // The order matters: the kernel accepts an unprivileged gid_map only once setgroups is denied.
    // For uid 1000 the map reads "0 1000 1": id 0 inside is 1000 outside, for a range of one id.
    if (!write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/uid_map", fmt::format("0 {} 1", uid)) ||
        !write_file("/proc/self/gid_map", fmt::format("0 {} 1", gid)))
      return fail("cannot map the user into its namespace");
  }
  // A new mount namespace inherits how its mounts propagate, so under a shared root later mounts
  // could spread beyond this process.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail(fmt::format("cannot make the mounts private: {}", std::strerror(errno)));
  // Loopback only, and every address local to it: what would leave the machine comes back here.
  for (auto args : std::vector<std::vector<std::string>>{
           {"ip", "link", "set", "lo", "up"},
           {"ip", "route", "add", "local", "0.0.0.0/0", "dev", "lo", "table", "local"},
           {"ip", "-6", "route", "add", "local", "::/0", "dev", "lo", "table", "local"}}) {
    // Stops at the first failure. The link has to come up first, as routes cannot be added to a
    // device that is down.
    if (auto done = run(args); !done) return fail(done.error());
  }
  return {};
}

const std::string& isolation_error() { return error_slot(); }

std::expected<void, std::string> trust_certificate_authority(const std::string& ca_pem,
                                                             const std::string& scratch_folder) {
  // The system bundle as it was before this process changed its view, for every later case.
  static std::optional<std::string> system_bundle;
  // Done once. Later calls start again from the saved text, so trusting A and then B leaves the
  // system's bundle plus B, without A.
  if (!system_bundle) {
    std::ifstream system(kSystemBundle);
    std::stringstream text;
    text << system.rdbuf();
    // A private copy of the whole folder over it, in this mount namespace only. Binding over
    // the bundle file alone does not hold: a package update that renames a new bundle into
    // place detaches a mount on the file in every namespace.
    const std::string staging = scratch_folder + "/certificates";
    std::error_code error;
    std::filesystem::create_directory(staging, error);
    if (error) return std::unexpected(fmt::format("cannot make {}: {}", staging, error.message()));
    if (mount("tmpfs", staging.c_str(), "tmpfs", 0, "mode=0755") != 0)
      return std::unexpected(fmt::format("cannot mount a tmpfs: {}", std::strerror(errno)));
    // Links are copied as links, so the copy keeps the folder's layout of names pointing to
    // certificates.
    std::filesystem::copy(
        kSystemFolder, staging,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
        error);
    if (error)
      return std::unexpected(fmt::format("cannot copy {}: {}", kSystemFolder, error.message()));
    if (mount(staging.c_str(), kSystemFolder, nullptr, MS_BIND, nullptr) != 0)
      return std::unexpected(fmt::format("cannot mount the folder: {}", std::strerror(errno)));
    // The copy lives on in the bind; the scratch folder may go with its test.
    (void)umount2(staging.c_str(), MNT_DETACH);
    // Set only after the mounts have succeeded, so that a failed first call does not pass for a
    // finished one.
    system_bundle = text.str();
  }
  // Replaced whole, as the system does, inside the private copy.
  const std::string next = std::string(kSystemFolder) + "/.ca-certificates.crt.next";
  // The newline keeps the CA's opening PEM line on a line of its own even if the bundle does not
  // end with one.
  if (auto written = write_file(next, *system_bundle + "\n" + ca_pem); !written) return written;
  if (std::rename(next.c_str(), kSystemBundle) != 0)
    return std::unexpected(fmt::format("cannot replace the bundle: {}", std::strerror(errno)));
  return {};
}

// The socket is bound before the recorder exists, so traffic sent after start() returns is queued
// for it even if the thread has not run yet.
std::expected<std::unique_ptr<ConnectionRecorder>, std::string> ConnectionRecorder::start() {
  int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) return std::unexpected(fmt::format("no packet socket: {}", std::strerror(errno)));
  sockaddr_ll where{};
  where.sll_family = AF_PACKET;
  where.sll_protocol = htons(ETH_P_ALL);
  where.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd);
    return std::unexpected(fmt::format("cannot watch lo: {}", std::strerror(errno)));
  }
  return std::unique_ptr<ConnectionRecorder>(new ConnectionRecorder(fd));
}

// Started in the body, when the flag, the mutex and the set that run() uses are already
// constructed.
ConnectionRecorder::ConnectionRecorder(int socket) : socket_(socket) {
  thread_ = std::thread([this] { run(); });
}

// The thread is joined before the socket is closed; otherwise run() could poll a closed
// descriptor, or one reused for something else.
ConnectionRecorder::~ConnectionRecorder() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();  // its poll wakes every 50 ms
  close(socket_);
}

// A copy made under the lock. A frame still waiting in the socket is not in it yet.
std::set<Destination> ConnectionRecorder::destinations() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void ConnectionRecorder::run() {
  std::vector<unsigned char> frame(65536);
  while (!stopping_) {
    pollfd wait{socket_, POLLIN, 0};
    // Both a timeout and an error lead back to the check of stopping_.
    if (poll(&wait, 1, 50) <= 0) continue;
    ssize_t size = recv(socket_, frame.data(), frame.size(), 0);
    // Room for the Ethernet header and the smallest IPv4 header, 34 bytes. This also drops the -1
    // of a failed recv().
    if (size < static_cast<ssize_t>(ETH_HLEN + 20)) continue;
    const unsigned char* ip = frame.data() + ETH_HLEN;
    const std::size_t length = static_cast<std::size_t>(size) - ETH_HLEN;
    const int version = ip[0] >> 4;
    int protocol = 0;
    const unsigned char* transport = nullptr;
    char address[INET6_ADDRSTRLEN] = {};
    if (version == 4) {
      // The low four bits count 32-bit words: a first byte of 0x45 means version 4 and 5 * 4 = 20
      // bytes of header.
      const std::size_t header = (ip[0] & 0x0F) * 4u;
      // The TCP flags are read at offset 13 of the transport header, hence 14 bytes beyond the IP
      // header.
      if (length < header + 14) continue;
      protocol = ip[9];
      transport = ip + header;
      inet_ntop(AF_INET, ip + 16, address, sizeof address);
    } else if (version == 6) {
      if (length < 40 + 14) continue;
      protocol = ip[6];
      transport = ip + 40;
      inet_ntop(AF_INET6, ip + 24, address, sizeof address);
    } else {
      continue;
    }
    // Network byte order: the bytes 0x01 0xBB give 256 + 187 = 443.
    const std::uint16_t port = static_cast<std::uint16_t>(transport[2] << 8 | transport[3]);
    Destination destination;
    if (protocol == IPPROTO_TCP) {
      const unsigned char flags = transport[13];
      const bool syn = (flags & 0x02) != 0;
      const bool ack = (flags & 0x10) != 0;
      // SYN without ACK is the opening request. The SYN-ACK that answers it is addressed to the
      // client's own port and would be listed as a peer.
      if (!syn || ack) continue;
      destination = {"tcp", address, port};
    } else if (protocol == IPPROTO_UDP) {
      destination = {"udp", address, port};
    } else {
      continue;
    }
    std::lock_guard lock(mutex_);
    // The set folds repeats into one entry, such as a resent SYN or the same frame seen both
    // leaving and arriving on loopback.
    seen_.insert(std::move(destination));
  }
}

}  // namespace murmurscope::e2e
