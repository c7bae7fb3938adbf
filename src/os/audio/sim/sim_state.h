// What the simulated audio system and every object it hands out share: the scripted devices,
// endpoints, sessions and faults, the call log, and the live streams and loopbacks the clock's
// steps feed. Private to os/audio/sim. Thread-safe: `mutex` guards the lists, each stream,
// loopback and subscriber has its own lock for what its callbacks touch.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/doorbell.h"
#include "os/audio/sim/sim_audio_system.h"

namespace murmurscope::os::audio {

struct SimStream {
  std::mutex callback_mutex;  // held while a callback runs; the destructor takes it
  bool alive = true;
  bool playing = false;
  bool failed = false;
  std::string device_id;
  StreamRequest request;
  InputDataCallback on_data;
  StreamErrorCallback on_error;
  std::uint64_t next_frame = 0;
  std::size_t block_frames = 480;
};

struct SimLoopback {
  std::mutex mutex;
  std::string endpoint_id;
  struct Packet {
    std::vector<float> samples;
    bool silent = false;
  };
  std::deque<Packet> queue;
  bool gone = false;
  std::uint64_t next_frame = 0;
};

struct SimSubscriber {
  std::mutex mutex;
  bool alive = true;
  DefaultChangeCallback callback;
};

struct SimAudioSystem::State {
  explicit State(SimClock& c) : clock(c) {}
  SimClock& clock;
  mutable std::mutex mutex;
  std::vector<SimInputSpec> inputs;
  std::vector<SimRenderSpec> renders;
  std::optional<std::string> default_input;
  std::map<Role, std::string> default_render;
  std::map<std::string, std::vector<SimSession>> sessions;
  std::vector<std::pair<SimOp, SimFault>> faults;
  std::vector<std::string> calls;
  std::vector<std::weak_ptr<SimStream>> streams;
  std::vector<std::weak_ptr<SimLoopback>> loopbacks;
  std::vector<std::weak_ptr<SimSubscriber>> subscribers;
  std::vector<std::weak_ptr<base::Doorbell>> capture_watchers;
  std::size_t live_streams = 0;
  std::size_t live_loopbacks = 0;
  int thread_inits = 0;

  // A change to the devices or sessions, as a server would tell of it; with the lock held.
  void ring_capture_watchers_locked();
  // Records the call, sleeps any injected delay, and answers the injected failure, if any.
  std::optional<SimFault> call(SimOp op, const std::string& target = {});

  const SimInputSpec* input_locked(const std::string& id) const;
  const SimRenderSpec* render_locked(const std::string& id) const;

  template <typename T>
  static std::vector<std::shared_ptr<T>> alive(std::vector<std::weak_ptr<T>>& list) {
    std::vector<std::shared_ptr<T>> out;
    std::erase_if(list, [&](const std::weak_ptr<T>& weak) {
      auto strong = weak.lock();
      if (!strong) return true;
      out.push_back(std::move(strong));
      return false;
    });
    return out;
  }

  std::vector<std::shared_ptr<SimStream>> streams_of(const std::string& device_id);
  void notify(Flow flow, Role role, const std::string& device_id);
  // A step of the clock: the due blocks of every playing stream, the due packets of every
  // open loopback.
  void tick(AudioClock::TimePoint now);

 private:
  void deliver_stream(SimStream& stream, AudioClock::TimePoint now);
  void deliver_loopback(SimLoopback& loopback, AudioClock::TimePoint now);
};

// The frame of a `rate` stream due at `now`, counted from the clock's epoch.
std::uint64_t frame_at(AudioClock::TimePoint epoch, AudioClock::TimePoint now, std::uint32_t rate);
AudioError audio_error(const SimFault& fault);

}  // namespace murmurscope::os::audio
