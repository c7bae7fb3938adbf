// A scriptable audio system for tests: capture devices and render endpoints with names, default
// formats, defaults per role, sessions with process ids, signals (generated or from WAV files),
// fault injection for every operation (keyed by SimOp, optionally by device id, with an optional
// delay on the sim clock) and a log of every call in order.
//
// Audio moves when the sim clock moves: each step delivers the due blocks of every playing
// input stream (on the advancing thread) and queues the due packets of every open loopback.
// Default changes call the subscribers synchronously on the thread that makes the change.
// Thread-safe; objects it hands out stay usable (and fail) after their device is removed.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "os/audio/audio_system.h"
#include "os/audio/sim/sim_clock.h"
#include "os/audio/sim/sim_signal.h"

namespace murmurscope::os::audio {

enum class SimOp {
  InitThread,
  DefaultInputDevice,  // a failure means "no default input device"
  DefaultInputConfig,
  DeviceName,
  BuildInputStream,
  Play,
  CreateEnumerator,
  DefaultRender,
  ActiveRenderEndpoints,
  EndpointId,
  FriendlyName,
  Sessions,
  OpenLoopback,
  LoopbackRead,
  LoopbackStop,
  Subscribe,
  Unsubscribe,
  ActiveCaptureEndpoints,
  ActivateSessionManager,
  CaptureSessions,
};

struct SimFault {
  std::string text = "injected failure";
  AudioError::Kind audio_kind = AudioError::Kind::BackendSpecific;             // input operations
  LoopbackOpenError::Stage open_stage = LoopbackOpenError::Stage::Initialize;  // OpenLoopback
  std::string target;            // a device or endpoint id; empty: any
  AudioClock::Duration delay{};  // the call first sleeps this long on the sim clock
  bool fail = true;              // false: only the delay
  int times = 1;                 // calls it affects; negative: every call

  SimFault& with_text(std::string t) { return text = std::move(t), *this; }
  SimFault& with_audio_kind(AudioError::Kind k) { return audio_kind = k, *this; }
  SimFault& at_start_stage() { return open_stage = LoopbackOpenError::Stage::Start, *this; }
  SimFault& on(std::string id) { return target = std::move(id), *this; }
  SimFault& with_delay(AudioClock::Duration d, bool also_fail = false) {
    return delay = d, fail = also_fail, *this;
  }
  SimFault& with_times(int n) { return times = n, *this; }
};

struct SimInputSpec {
  std::string id;
  std::optional<std::string> name;  // none: the device cannot be named
  InputConfig config{1, 48000, std::nullopt, SampleFormat::F32};
  bool supports_input = true;
  SimSignal signal = silence();
  std::size_t block_frames = 0;  // frames per delivered block; 0: 10 ms
  bool active = true;            // inactive: not listed among the active capture endpoints
};

struct SimRenderSpec {
  std::string id;
  std::optional<std::string> name;      // none: the friendly name cannot be read
  SimSignal signal = silence();         // what plays on it (48 kHz stereo in loopback)
  bool packets_flagged_silent = false;  // packets carry the silent flag and garbage data
  bool active = true;                   // inactive: can be a default but is not enumerated
};

struct SimSession {
  SimSession(std::optional<std::uint32_t> pid_ = std::nullopt,
             std::optional<SessionState> state_ = SessionState::Active,
             std::optional<std::string> process_binary_ = std::nullopt,
             std::optional<std::string> app_id_ = std::nullopt)
      : pid(pid_),
        state(state_),
        process_binary(std::move(process_binary_)),
        app_id(std::move(app_id_)) {}
  std::optional<std::uint32_t> pid;  // none: unreadable
  std::optional<SessionState> state;
  std::optional<std::string> process_binary;  // what the stream says of its program
  std::optional<std::string> app_id;
};

class SimAudioSystem final : public AudioSystem {
 public:
  struct State;

  explicit SimAudioSystem(SimClock::Mode mode = SimClock::Mode::Manual);
  ~SimAudioSystem() override;

  SimClock& sim_clock();

  // ---- scripting
  void add_input(SimInputSpec spec);
  // Running streams on it get DeviceNotAvailable on their error callback; it stops being default.
  void remove_input(const std::string& id);
  void set_default_input(std::optional<std::string> id);  // notifies Capture subscribers
  void add_render(SimRenderSpec spec);
  // Open loopbacks on it fail as "device gone"; it leaves the enumeration.
  void remove_render(const std::string& id);
  // Every role when `role` is none (one notification per role, as systems do), else that one.
  void set_default_render(const std::string& id, std::optional<Role> role = std::nullopt);
  SimSignal render_signal(const std::string& id) const;
  // Sessions of a render endpoint or of a capture device (by its id).
  void add_session(const std::string& render_id, SimSession session);
  void clear_sessions(const std::string& render_id);
  // Replaces the sessions of an endpoint at once (a poll never sees half a change).
  void set_sessions(const std::string& id, std::vector<SimSession> sessions);
  void set_input_active(const std::string& id, bool active);
  void inject(SimOp op, SimFault fault = {});
  void clear_faults();
  // A run-time error on every live stream of the device, on the calling thread.
  void raise_stream_error(const std::string& input_id, const AudioError& error);
  // One raw block to every playing stream of the device, on the calling thread.
  void deliver(const std::string& input_id, SampleFormat format, std::span<const std::byte> data);

  // ---- observation
  std::vector<std::string> calls() const;  // "open_loopback headset", "play mic", …
  void clear_calls();
  std::size_t live_input_streams() const;
  std::size_t live_loopbacks() const;
  int thread_init_balance() const;  // init_thread calls not yet balanced

  // ---- AudioSystem
  std::expected<void, std::string> init_thread() override;
  void uninit_thread() override;
  std::shared_ptr<InputDevice> default_input_device() override;
  std::expected<std::unique_ptr<DeviceEnumerator>, std::string> create_enumerator() override;
  AudioClock& clock() override;

 private:
  std::unique_ptr<SimClock> clock_;
  std::shared_ptr<State> state_;
};

std::string_view sim_op_name(SimOp op);

}  // namespace murmurscope::os::audio
