/*
 * Turns the server's list of recording streams into sessions per microphone, grouped by process
 * where the client gave a process id. capture_endpoints makes an endpoint for each source that is
 * not a monitor, and the session managers made from those endpoints share one CaptureSnapshots and
 * one CaptureMemory. A sessions() call reads a snapshot, folds the streams of its own source, then
 * tells the memory who is capturing and appends those who stopped. Snapshots and memory each guard
 * their state with their own mutex.
 */
#include "os/audio/pulse/pulse_capture_sessions.h"

#include <string>

#include "os/processes/proc_files.h"

namespace murmurscope::os::audio::pulse {
namespace {

// One active stream makes the whole process active; with none active, the state seen first stays.
SessionState merged(SessionState a, SessionState b) {
  return a == SessionState::Active || b == SessionState::Active ? SessionState::Active : a;
}

class PulseCaptureSessions final : public CaptureSessionManager {
 public:
  PulseCaptureSessions(std::shared_ptr<CaptureSnapshots> snapshots,
                       std::shared_ptr<CaptureMemory> memory, std::string source)
      : snapshots_(std::move(snapshots)),
        memory_(std::move(memory)),
        reader_(snapshots_->new_reader()),
        source_(std::move(source)) {}

  // Looks the source up by name on each call, since its index can change while this manager lives.
  // A name missing from the snapshot is an error, not an empty list, so a removed device can be
  // told from an idle one.
  std::expected<std::vector<AudioSession>, std::string> sessions() override {
    auto snapshot = snapshots_->read(reader_);
    if (!snapshot) return std::unexpected(snapshot.error());
    auto source = (*snapshot)->source_index.find(source_);
    if (source == (*snapshot)->source_index.end())
      return std::unexpected(std::string("the capture device is gone"));

    struct Session {
      SessionState state;
      std::optional<std::string> binary;
      std::optional<std::string> app_id;
    };
    std::map<std::uint32_t, Session> by_pid;
    std::set<std::uint32_t> capturing;  // on any microphone
    std::vector<AudioSession> out;
    for (const auto& output : (*snapshot)->outputs) {
      // Collected before the filter on this source: a process that moved to another microphone is
      // still capturing and must not come back from the memory as inactive. Recorders of monitors
      // stay out.
      if (output.pid && (*snapshot)->real_sources.contains(output.source))
        capturing.insert(*output.pid);
      if (output.source != source->second) continue;
      auto state = output.corked ? SessionState::Inactive : SessionState::Active;
      // Without a process id there is nothing to group by or remember, so each such stream is a
      // session of its own and simply disappears when it closes.
      if (!output.pid) {
        out.push_back({state, std::nullopt, output.process_binary, output.app_id});
        continue;
      }
      // The first stream of a process supplies the binary and application id; later ones change
      // only the state. A corked stream followed by a running one from pid 4242 gives one active
      // session.
      auto [it, added] =
          by_pid.emplace(*output.pid, Session{state, output.process_binary, output.app_id});
      if (!added) it->second.state = merged(it->second.state, state);
    }
    for (auto& [pid, session] : by_pid)
      out.push_back({session.state, pid, std::move(session.binary), std::move(session.app_id)});
    // The memory is not kept per microphone, so a process that stopped is listed under whichever
    // source is asked. Only its pid and state were remembered.
    for (const auto& vanished : memory_->update(capturing))
      out.push_back({vanished.state, vanished.pid, std::nullopt, std::nullopt});
    return out;
  }

 private:
  std::shared_ptr<CaptureSnapshots> snapshots_;
  std::shared_ptr<CaptureMemory> memory_;
  std::uint64_t reader_;
  std::string source_;
};

class PulseCaptureEndpoint final : public CaptureEndpoint {
 public:
  PulseCaptureEndpoint(std::shared_ptr<CaptureSnapshots> snapshots,
                       std::shared_ptr<CaptureMemory> memory, SourceFacts facts)
      : snapshots_(std::move(snapshots)), memory_(std::move(memory)), facts_(std::move(facts)) {}

  // The name, not the index: it stays the same when the server re-creates the source.
  std::expected<std::string, std::string> id() override { return facts_.name; }
  std::expected<std::string, std::string> friendly_name() override {
    if (facts_.description.empty()) return std::unexpected(std::string("no description"));
    return facts_.description;
  }
  std::expected<std::unique_ptr<CaptureSessionManager>, std::string> activate_session_manager()
      override {
    return std::make_unique<PulseCaptureSessions>(snapshots_, memory_, facts_.name);
  }

 private:
  std::shared_ptr<CaptureSnapshots> snapshots_;
  std::shared_ptr<CaptureMemory> memory_;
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
  // Taken before the queries: an event during them makes the next read fetch again.
  const auto generation = connection_->capture_generation();
  // An empty generation never matches here, so without confirmed events the reader rule below
  // decides alone.
  if (current_ && generation && generation == taken_generation_ && now - taken_ < kTrustFor) {
    served_.insert(reader);
    return current_;
  }
  // With no usable generation, reader 1 fetches at 0 ms and reader 2 shares that at 40 ms. Reader
  // 1 returning at 60 ms fetches again, and so would a new reader at 150 ms.
  if (current_ && !served_.contains(reader) && now - taken_ < kReuseAge) {
    served_.insert(reader);
    return current_;
  }
  // The mutex stays held during both queries, so readers arriving meanwhile wait and can share the
  // result. If either query fails, the previous snapshot and its bookkeeping stay untouched.
  auto sources = query_sources(*connection_);
  if (!sources) return std::unexpected(sources.error());
  auto outputs = query_source_outputs(*connection_);
  if (!outputs) return std::unexpected(outputs.error());
  auto fresh = std::make_shared<Snapshot>();
  for (const auto& source : *sources) {
    fresh->source_index.emplace(source.name, source.index);
    if (!source.is_monitor) fresh->real_sources.insert(source.index);
  }
  fresh->outputs = std::move(*outputs);
  fresh->sources = std::move(*sources);
  // Replaces the pointer rather than the contents: readers still holding the old snapshot keep it
  // unchanged.
  current_ = std::move(fresh);
  taken_ = now;
  taken_generation_ = generation;
  served_ = {reader};
  return current_;
}

std::vector<CaptureMemory::Vanished> CaptureMemory::update(
    const std::set<std::uint32_t>& capturing) {
  const auto now = std::chrono::steady_clock::now();
  std::vector<Vanished> out;
  std::lock_guard lock(mutex_);
  // Adds a new pid, or clears the time at which a returning one was found gone.
  for (auto pid : capturing) seen_[pid].reset();
  for (auto it = seen_.begin(); it != seen_.end();) {
    auto& [pid, gone_since] = *it;
    if (capturing.contains(pid)) {
      ++it;
    } else if (!gone_since && processes::process_running("/proc", pid)) {
      out.push_back({pid, SessionState::Inactive});
      ++it;
    } else {
      // The time counts from the update that noticed the exit, not from the exit itself. Noticed
      // at 10 s, the pid is reported expired up to 15 s and erased by the first update after that.
      if (!gone_since) gone_since = now;
      if (now - *gone_since > kExpiredFor) {
        it = seen_.erase(it);
        continue;
      }
      out.push_back({pid, SessionState::Expired});
      ++it;
    }
  }
  return out;
}

std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string> capture_endpoints(
    const std::shared_ptr<CaptureSnapshots>& snapshots,
    const std::shared_ptr<CaptureMemory>& memory) {
  auto snapshot = snapshots->read(CaptureSnapshots::kListingReader);
  if (!snapshot) return std::unexpected(snapshot.error());
  std::vector<std::shared_ptr<CaptureEndpoint>> out;
  for (const auto& source : (*snapshot)->sources) {
    if (source.is_monitor) continue;
    out.push_back(std::make_shared<PulseCaptureEndpoint>(snapshots, memory, source));
  }
  return out;
}

}  // namespace murmurscope::os::audio::pulse
