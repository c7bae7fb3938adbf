#include "os/audio/pulse/pulse_capture_sessions.h"

#include <string>

#include "os/processes/proc_files.h"

namespace murmurscope::os::audio::pulse {
namespace {

SessionState merged(SessionState a, SessionState b) {
  return a == SessionState::Active || b == SessionState::Active ? SessionState::Active : a;
}

// The server forgets a closed stream at once, where the system keeps an inactive session until
// its process ends: a process seen before and absent now is inactive while it lives and expired
// once when it is gone, so its meeting can end.
class PulseCaptureSessions final : public CaptureSessionManager {
 public:
  PulseCaptureSessions(std::shared_ptr<CaptureSnapshots> snapshots, std::string source)
      : snapshots_(std::move(snapshots)),
        reader_(snapshots_->new_reader()),
        source_(std::move(source)) {}

  std::expected<std::vector<AudioSession>, std::string> sessions() override {
    auto snapshot = snapshots_->read(reader_);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto source = (*snapshot)->source_index.find(source_);
    if (source == (*snapshot)->source_index.end())
      return std::unexpected(std::string("the capture device is gone"));

    std::map<std::uint32_t, SessionState> by_pid;
    std::vector<AudioSession> out;
    for (const auto& output : (*snapshot)->outputs) {
      if (output.source != source->second) continue;
      auto state = output.corked ? SessionState::Inactive : SessionState::Active;
      if (!output.pid) {
        out.push_back({state, std::nullopt});
        continue;
      }
      auto [it, added] = by_pid.emplace(*output.pid, state);
      if (!added) it->second = merged(it->second, state);
    }
    for (auto [pid, state] : by_pid) {
      out.push_back({state, pid});
      seen_.insert(pid);
    }
    for (auto it = seen_.begin(); it != seen_.end();) {
      if (by_pid.contains(*it)) {
        ++it;
      } else if (processes::process_running("/proc", *it)) {
        out.push_back({SessionState::Inactive, *it});
        ++it;
      } else {
        out.push_back({SessionState::Expired, *it});
        it = seen_.erase(it);
      }
    }
    return out;
  }

 private:
  std::shared_ptr<CaptureSnapshots> snapshots_;
  std::uint64_t reader_;
  std::string source_;
  std::set<std::uint32_t> seen_;
};

class PulseCaptureEndpoint final : public CaptureEndpoint {
 public:
  PulseCaptureEndpoint(std::shared_ptr<CaptureSnapshots> snapshots, SourceFacts facts)
      : snapshots_(std::move(snapshots)), facts_(std::move(facts)) {}

  // The name, not the index: it stays the same when the server re-creates the source.
  std::expected<std::string, std::string> id() override { return facts_.name; }
  std::expected<std::string, std::string> friendly_name() override {
    if (facts_.description.empty()) return std::unexpected(std::string("no description"));
    return facts_.description;
  }
  std::expected<std::unique_ptr<CaptureSessionManager>, std::string> activate_session_manager()
      override {
    return std::make_unique<PulseCaptureSessions>(snapshots_, facts_.name);
  }

 private:
  std::shared_ptr<CaptureSnapshots> snapshots_;
  SourceFacts facts_;
};

}  // namespace

std::uint64_t CaptureSnapshots::new_reader() {
  std::lock_guard lock(mutex_);
  return next_reader_++;
}

std::expected<std::shared_ptr<const CaptureSnapshots::Snapshot>, std::string>
CaptureSnapshots::read(std::uint64_t reader) {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  if (current_ && !served_.contains(reader) && now - taken_ < kReuseAge) {
    served_.insert(reader);
    return current_;
  }
  auto sources = query_sources(*connection_);
  if (!sources) return std::unexpected(sources.error());
  auto outputs = query_source_outputs(*connection_);
  if (!outputs) return std::unexpected(outputs.error());
  auto fresh = std::make_shared<Snapshot>();
  for (const auto& source : *sources) fresh->source_index.emplace(source.name, source.index);
  fresh->outputs = std::move(*outputs);
  current_ = std::move(fresh);
  taken_ = now;
  served_ = {reader};
  return current_;
}

std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string> capture_endpoints(
    const std::shared_ptr<CaptureSnapshots>& snapshots) {
  auto sources = query_sources(*snapshots->connection());
  if (!sources) return std::unexpected(sources.error());
  std::vector<std::shared_ptr<CaptureEndpoint>> out;
  for (auto& source : *sources) {
    if (source.is_monitor) continue;
    out.push_back(std::make_shared<PulseCaptureEndpoint>(snapshots, std::move(source)));
  }
  return out;
}

}  // namespace murmurscope::os::audio::pulse
