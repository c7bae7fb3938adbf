// Capture endpoints on PulseAudio: the sources that are real inputs (monitors of sinks are what
// plays, so recorders of playback and our own loopback never count as microphone users), and
// their source-outputs as sessions.
#pragma once

#include <memory>

#include "os/audio/audio_system.h"
#include "os/audio/pulse/pulse_connection.h"

namespace murmurscope::os::audio::pulse {

std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string> capture_endpoints(
    const std::shared_ptr<PulseConnection>& connection);

}  // namespace murmurscope::os::audio::pulse
