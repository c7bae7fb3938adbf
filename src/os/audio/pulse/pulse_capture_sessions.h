// Capture endpoints on PulseAudio: the sources that are real inputs (monitors of sinks are what
// plays, so recorders of playback and our own loopback never count as microphone users), and
// their source-outputs as sessions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "os/audio/audio_system.h"
#include "os/audio/pulse/pulse_connection.h"
#include "os/audio/pulse/pulse_queries.h"

namespace murmurscope::os::audio::pulse {

// The server's sources and source-outputs at one moment, shared by the session managers of one
// connection: the server lists its source-outputs only as a whole, so one fetch serves every
// microphone of a poll. A reader gets a fresh fetch when it already read the current one (its
// next poll) or when that one is older than kReuseAge (a reader that joined later). Thread-safe.
class CaptureSnapshots {
 public:
  struct Snapshot {
    std::map<std::string, std::uint32_t> source_index;  // by source name
    std::vector<SourceOutputFacts> outputs;
  };
  static constexpr auto kReuseAge = std::chrono::milliseconds(100);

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
  std::set<std::uint64_t> served_;
};

std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string> capture_endpoints(
    const std::shared_ptr<CaptureSnapshots>& snapshots);

}  // namespace murmurscope::os::audio::pulse
