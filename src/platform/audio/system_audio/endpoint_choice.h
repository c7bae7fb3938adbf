// The choice of the render endpoint that system-audio loopback listens on: the one where a
// native meeting application plays, else a browser, else any other process; the default
// output when nothing plays. Runs on the loopback thread; keeps nothing between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"

namespace murmurscope::platform::audio::system_audio {

inline constexpr std::string_view kUnknownOutputDevice = "Unknown output device";

// Why an endpoint was chosen.
struct LoopbackReason {
  enum class Kind { KnownApp, OtherProcess, DefaultOutput };
  Kind kind = Kind::DefaultOutput;
  std::string app;        // KnownApp
  std::uint32_t pid = 0;  // KnownApp, OtherProcess

  // "Zoom plays on it, pid 7", "pid 7 plays on it", "default output, nothing playing elsewhere"
  std::string display() const;
  bool operator==(const LoopbackReason&) const = default;
};

struct LoopbackEndpoint {
  std::string id;
  std::string name;
  LoopbackReason reason;
  std::shared_ptr<os::audio::RenderEndpoint> endpoint;
};

struct EndpointChoiceError {
  bool no_active_device = false;
  std::string text;  // the audio system's error text, or "no active output device"

  // The audio system's text; "Unable to find device with name: no active output device".
  std::string display() const;
};

// One candidate per active endpoint; exposed for the ranking's own tests.
struct EndpointCandidate {
  std::string id;
  std::string name;
  std::string app;
  std::optional<std::uint8_t> priority;  // 0 meeting app, 1 browser, 2 other; none: nothing plays
  std::uint32_t pid = 0;
  bool is_console_default = false;
  bool is_communications_default = false;
};

std::expected<LoopbackEndpoint, EndpointChoiceError> choose_loopback_endpoint(
    os::audio::DeviceEnumerator& enumerator, const os::processes::ProcessTable& processes,
    std::uint32_t own_pid);

}  // namespace murmurscope::platform::audio::system_audio
