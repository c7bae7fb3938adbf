// The test process's own network and mount namespaces, entered once at start (before any thread):
// only a loopback device, with every address routed to it, so that a connection to any host
// other than the local stand-ins stays on this machine, fails, and is seen; and a private copy of
// the system's certificate folder, whose bundle also holds the test CA, so that the program and
// its web engine trust it without any setting of the program. Any thread after enter().
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace murmurscope::e2e {

// Enters the namespaces (a user namespace too when not root). Call from main(), single-threaded.
std::expected<void, std::string> enter_isolation();
// The failure of enter_isolation(), if it failed.
const std::string& isolation_error();

// Adds `ca_pem` to the certificate bundle that this process and its children see (the system's
// bundle as it was at the first call, plus this one CA). One thread, between cases.
std::expected<void, std::string> trust_certificate_authority(const std::string& ca_pem,
                                                             const std::string& scratch_folder);

// One attempt to reach a peer: a TCP connection request or a UDP datagram.
struct Destination {
  std::string protocol;  // "tcp" or "udp"
  std::string address;   // "127.0.0.1", "::1", "10.1.2.3", …
  std::uint16_t port = 0;
  auto operator<=>(const Destination&) const = default;
  std::string text() const;
};

// Records every connection request and datagram on the loopback device while it lives.
class ConnectionRecorder {
 public:
  static std::expected<std::unique_ptr<ConnectionRecorder>, std::string> start();
  ~ConnectionRecorder();
  ConnectionRecorder(const ConnectionRecorder&) = delete;
  ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;

  std::set<Destination> destinations() const;

 private:
  explicit ConnectionRecorder(int socket);
  void run();

  int socket_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::set<Destination> seen_;
  std::thread thread_;
};

}  // namespace murmurscope::e2e
