// How the audio layer's errors become capture errors: run-time stream errors of a running
// microphone stream, and the stream-build errors of its start.
#pragma once

#include "os/audio/audio_error.h"
#include "platform/audio/audio_errors/audio_source_error.h"

namespace murmurscope::platform::audio::audio_errors {

// RuntimeError of the kind the error calls for, carrying the error's display text:
// device gone → DeviceUnavailable; invalidated stream or xrun → StreamError; else Unknown.
AudioSourceError map_stream_error(const os::audio::AudioError& error);
// The build error of an input stream: device gone → RuntimeError(DeviceUnavailable),
// unsupported configuration → InitializationFailed, invalid argument → ConfigurationFailed,
// stream id overflow → RuntimeError(StreamError), anything else → RuntimeError(Unknown).
AudioSourceError map_build_error(const os::audio::AudioError& error);

}  // namespace murmurscope::platform::audio::audio_errors
