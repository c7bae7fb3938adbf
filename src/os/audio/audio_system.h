// Our own audio platform interface: the stand-in for what the capture code needs of Windows
// Core Audio and of an audio input library. Backends: `pulse` (libpulse; also PipeWire's pulse
// server) and `sim` (scriptable devices and signals on a manual or real-time clock, for tests).
//
// Threads: every call may be made from any thread. Every call returns within a bound of its own
// (a backend that cannot answer in time reports an error), so no start or stop can hang on the
// audio server. Callbacks run on the backend's own threads and must not block.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/doorbell.h"
#include "os/audio/audio_clock.h"
#include "os/audio/audio_error.h"
#include "os/audio/sample_format.h"

namespace murmurscope::os::audio {

// ---- capture devices (the microphone) ----------------------------------------------------------

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  bool operator==(const BufferSizeRange&) const = default;
};

// A device's default input configuration.
struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;  // Hz
  std::optional<BufferSizeRange> buffer_size;
  SampleFormat sample_format = SampleFormat::F32;
  bool operator==(const InputConfig&) const = default;
};

// One delivered block: `samples` values of `format`, interleaved frame by frame.
struct InputBlock {
  SampleFormat format = SampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;
};

struct StreamRequest {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::F32;  // the device's default buffer size is used
};

// Called on the backend's audio thread; must not block or wait.
using InputDataCallback = std::function<void(const InputBlock&)>;
// Run-time stream errors, on the backend's audio thread; must not block.
using StreamErrorCallback = std::function<void(const AudioError&)>;

// A built input stream. Destroying it stops capture; no callback runs after the destructor.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual std::expected<void, AudioError> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual bool supports_input() const = 0;
  virtual std::expected<InputConfig, AudioError> default_input_config() = 0;
  virtual std::expected<std::string, AudioError> name() = 0;
  virtual std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
      const StreamRequest& request, InputDataCallback on_data, StreamErrorCallback on_error) = 0;
};

// ---- render endpoints, their sessions and loopback ---------------------------------------------

enum class Flow { Render, Capture, All };
enum class Role { Console, Multimedia, Communications };
enum class SessionState { Inactive, Active, Expired };

// An audio session of an endpoint; a field that could not be read is absent. A sandboxed
// client's pid is that of its own process namespace: what the stream says of its program tells
// who it is.
struct AudioSession {
  std::optional<SessionState> state;
  std::optional<std::uint32_t> pid;
  std::optional<std::string> process_binary;  // the executable's file name, as the client says
  std::optional<std::string> app_id;          // the sandbox's application id (Flatpak, Snap)
};

// Pending audio of a loopback client: interleaved stereo 32-bit float at 48000 Hz.
struct LoopbackPacket {
  std::span<const float> samples;
  bool silent = false;  // the system marks the packet as silence; its data means nothing
};

struct LoopbackReadError {
  bool device_gone = false;  // the endpoint went away; opening another one may work
  std::string text;
};

// An open and started loopback on one render endpoint. Destroying it releases it without stop().
class LoopbackClient {
 public:
  virtual ~LoopbackClient() = default;
  // True only when audio is pending; false after `timeout` or on a failed wait.
  virtual bool wait(std::chrono::milliseconds timeout) = 0;
  // Hands every pending packet to `on_packet`, in order, on the calling thread.
  virtual std::expected<void, LoopbackReadError> read(
      const std::function<void(const LoopbackPacket&)>& on_packet) = 0;
  virtual std::expected<void, std::string> stop() = 0;
};

struct LoopbackOpenError {
  enum class Stage { Initialize, Start };
  Stage stage = Stage::Initialize;
  std::string text;
};

inline constexpr std::uint32_t kLoopbackSampleRate = 48000;
inline constexpr std::uint16_t kLoopbackChannels = 2;

class RenderEndpoint {
 public:
  virtual ~RenderEndpoint() = default;
  virtual std::expected<std::string, std::string> id() = 0;
  virtual std::expected<std::string, std::string> friendly_name() = 0;
  virtual std::expected<std::vector<AudioSession>, std::string> sessions() = 0;
  // Loopback in the fixed capture format (48000 Hz, 2 channels, 32-bit float), started.
  virtual std::expected<std::unique_ptr<LoopbackClient>, LoopbackOpenError> open_loopback() = 0;
};

// ---- capture endpoints and their sessions (which processes use a microphone) --------------------

// The audio sessions of one capture endpoint. A backend whose server forgets a closed stream
// remembers its process (for the enumerator's life, across managers of the endpoint and across
// restarts of the server) and reports it as the system would: inactive while the process lives,
// expired once it is gone.
class CaptureSessionManager {
 public:
  virtual ~CaptureSessionManager() = default;
  // An error: the endpoint went away or its sessions can no longer be read.
  virtual std::expected<std::vector<AudioSession>, std::string> sessions() = 0;
};

class CaptureEndpoint {
 public:
  virtual ~CaptureEndpoint() = default;
  virtual std::expected<std::string, std::string> id() = 0;
  virtual std::expected<std::string, std::string> friendly_name() = 0;
  virtual std::expected<std::unique_ptr<CaptureSessionManager>, std::string>
  activate_session_manager() = 0;
};

// A registration for default-device changes. It outlives the connection to the audio server:
// a backend whose server restarts makes it again on the new connection, and reports defaults
// that differ there as changes. No callback runs after unsubscribe() or the destructor returns;
// the destructor unsubscribes and ignores the result.
class Subscription {
 public:
  virtual ~Subscription() = default;
  virtual std::expected<void, std::string> unsubscribe() = 0;
};

// Called on a thread of the backend (never the audio server's own thread), possibly on several
// at once; it may block for a while without stalling audio.
using DefaultChangeCallback =
    std::function<void(Flow flow, Role role, const std::string& device_id)>;

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  virtual std::expected<std::shared_ptr<RenderEndpoint>, std::string> default_render(Role role) = 0;
  // The active render endpoints in the system's enumeration order.
  virtual std::expected<std::vector<std::shared_ptr<RenderEndpoint>>, std::string>
  active_render_endpoints() = 0;
  // The active capture endpoints (real inputs, not monitors of outputs) in enumeration order;
  // an entry that cannot be fetched is null.
  virtual std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string>
  active_capture_endpoints() = 0;
  virtual std::expected<std::unique_ptr<Subscription>, std::string> subscribe_default_changes(
      DefaultChangeCallback callback) = 0;
  // From now on `doorbell` rings whenever the system tells of a change to its capture endpoints
  // or their sessions (and when its connection to the audio server goes), on a thread of the
  // backend, so that a watcher can sleep until then. False: this backend cannot tell, and a
  // watcher must poll.
  virtual bool watch_capture_changes(std::shared_ptr<base::Doorbell> doorbell) {
    (void)doorbell;
    return false;
  }
};

// ---- the system ---------------------------------------------------------------------------------

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Per-thread preparation of the audio system (the multithreaded apartment on Windows);
  // balanced by uninit_thread() on the same thread.
  virtual std::expected<void, std::string> init_thread() = 0;
  virtual void uninit_thread() = 0;
  // The default capture device, or none; never what plays (the monitor of an output).
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
  // An enumerator fails only when the system cannot make one; one made while the audio server
  // is away answers once it is back.
  virtual std::expected<std::unique_ptr<DeviceEnumerator>, std::string> create_enumerator() = 0;
  // The clock the capture code times its retries, checks and debounces with.
  virtual AudioClock& clock() = 0;
};

}  // namespace murmurscope::os::audio
