// Capture endpoints on PulseAudio: the sources that are real inputs (monitors of sinks are what
// plays, so recorders of playback and our own loopback never count as microphone users), and
// their source-outputs as sessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "os/audio/audio_system.h"
#include "os/audio/pulse/pulse_connection.h"
#include "os/audio/pulse/pulse_queries.h"

namespace murmurscope::os::audio::pulse {

// The server's sources and source-outputs at one moment, shared by the session managers of one
// connection: the server lists its source-outputs only as a whole, so one fetch serves every
// microphone of a poll. While the server has told of no change to its sources and
// source-outputs since the current fetch, and that fetch is younger than kTrustFor (a server that
// stopped answering is still found out), every reader gets it. Otherwise (or when the
// server sends no such events) a reader gets a fresh fetch when it already read the current one
// (its next poll) or when that one is older than kReuseAge (a reader that joined later).
// Reader 0 is the endpoint listing's. Thread-safe.
class CaptureSnapshots {
 public:
  struct Snapshot {
    std::map<std::string, std::uint32_t> source_index;  // by source name
    std::set<std::uint32_t> real_sources;               // indexes of the sources not monitors
    std::vector<SourceOutputFacts> outputs;
    std::vector<SourceFacts> sources;
  };
  static constexpr std::uint64_t kListingReader = 0;
  static constexpr auto kReuseAge = std::chrono::milliseconds(100);
  static constexpr auto kTrustFor = std::chrono::seconds(2);

  explicit CaptureSnapshots(std::shared_ptr<PulseConnection> connection)
      : connection_(std::move(connection)) {}

  std::uint64_t new_reader();
  std::expected<std::shared_ptr<const Snapshot>, std::string> read(std::uint64_t reader);
  const std::shared_ptr<PulseConnection>& connection() const { return connection_; }

 private:
  const std::shared_ptr<PulseConnection> connection_;
  std::mutex mutex_;
  std::uint64_t next_reader_ = 1;
  std::shared_ptr<const Snapshot> current_;
  std::chrono::steady_clock::time_point taken_{};
  std::optional<std::uint64_t> taken_generation_;  // the connection's count before the fetch
  std::set<std::uint64_t> served_;
};

// The processes seen capturing from a real source, kept by the enumerator across the session
// managers it hands out and across connections: the server forgets a closed stream at once, and
// a restarted server forgets them all. A process no longer capturing is reported inactive while
// it lives and expired for a few seconds once it is gone (a poll that reads a device twice still
// sees it), then forgotten. Thread-safe.
class CaptureMemory {
 public:
  static constexpr auto kExpiredFor = std::chrono::seconds(5);
  struct Vanished {
    std::uint32_t pid = 0;
    SessionState state = SessionState::Inactive;
  };
  // Records the processes capturing now and returns the remembered ones that are not.
  std::vector<Vanished> update(const std::set<std::uint32_t>& capturing);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, std::optional<std::chrono::steady_clock::time_point>> seen_;  // gone
};

std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string> capture_endpoints(
    const std::shared_ptr<CaptureSnapshots>& snapshots,
    const std::shared_ptr<CaptureMemory>& memory);

}  // namespace murmurscope::os::audio::pulse
