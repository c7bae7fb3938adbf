#include "os/audio/pulse/pulse_capture_sessions.h"

#include <fstream>
#include <map>
#include <set>
#include <string>

#include "os/audio/pulse/pulse_queries.h"

namespace murmurscope::os::audio::pulse {
namespace {

// A zombie has exited: it holds no audio any more.
bool process_alive(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  auto close = line.rfind(')');
  if (close == std::string::npos || close + 2 >= line.size()) return false;
  char state = line[close + 2];
  return state != 'Z' && state != 'X';
}

SessionState merged(SessionState a, SessionState b) {
  return a == SessionState::Active || b == SessionState::Active ? SessionState::Active : a;
}

// The server forgets a closed stream at once, where the system keeps an inactive session until
// its process ends: a process seen before and absent now is inactive while it lives and expired
// once when it is gone, so its meeting can end.
class PulseCaptureSessions final : public CaptureSessionManager {
 public:
  PulseCaptureSessions(std::shared_ptr<PulseConnection> connection, std::string source)
      : connection_(std::move(connection)), source_(std::move(source)) {}

  std::expected<std::vector<AudioSession>, std::string> sessions() override {
    auto source = query_source(*connection_, source_);
    if (!source) return std::unexpected(source.error());
    if (!*source) return std::unexpected(std::string("the capture device is gone"));
    auto outputs = query_source_outputs(*connection_);
    if (!outputs) return std::unexpected(outputs.error());

    std::map<std::uint32_t, SessionState> by_pid;
    std::vector<AudioSession> out;
    for (const auto& output : *outputs) {
      if (output.source != (*source)->index) continue;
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
      } else if (process_alive(*it)) {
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
  std::shared_ptr<PulseConnection> connection_;
  std::string source_;
  std::set<std::uint32_t> seen_;
};

class PulseCaptureEndpoint final : public CaptureEndpoint {
 public:
  PulseCaptureEndpoint(std::shared_ptr<PulseConnection> connection, SourceFacts facts)
      : connection_(std::move(connection)), facts_(std::move(facts)) {}

  // The name, not the index: it stays the same when the server re-creates the source.
  std::expected<std::string, std::string> id() override { return facts_.name; }
  std::expected<std::string, std::string> friendly_name() override {
    if (facts_.description.empty()) return std::unexpected(std::string("no description"));
    return facts_.description;
  }
  std::expected<std::unique_ptr<CaptureSessionManager>, std::string> activate_session_manager()
      override {
    return std::make_unique<PulseCaptureSessions>(connection_, facts_.name);
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  SourceFacts facts_;
};

}  // namespace

std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string> capture_endpoints(
    const std::shared_ptr<PulseConnection>& connection) {
  auto sources = query_sources(*connection);
  if (!sources) return std::unexpected(sources.error());
  std::vector<std::shared_ptr<CaptureEndpoint>> out;
  for (auto& source : *sources) {
    if (source.is_monitor) continue;
    out.push_back(std::make_shared<PulseCaptureEndpoint>(connection, std::move(source)));
  }
  return out;
}

}  // namespace murmurscope::os::audio::pulse
