// What a recording needs from outside the recording code: the audio system and process table,
// how the speech-to-text streams connect, the system-information reader, the event sink to the
// interface and the bounds of its waits. main fills it with the real backends; tests with sims
// and local peers. A plain value, copied into every start.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"
#include "os/system_info/system_info.h"
#include "platform/audio/echo_processor/echo_roles.h"
#include "platform/audio/manager/audio_manager.h"
#include "platform/stt/assembly_stream.h"
#include "transcriber/echo_fanout.h"

namespace murmurscope::transcriber {

// Emits an application event to every window; the error's text when it could not.
using EventSink =
    std::function<std::expected<void, std::string>(std::string_view event, nlohmann::json payload)>;

struct RecordingTimings {
  platform::audio::manager::ManagerTimings capture;
  // Joins of the session's own threads at stop: each ends within a few passes once its input
  // ends, so longer means it is stuck.
  std::chrono::milliseconds thread_join_bound{10000};
  // How long the echo fan-out waits for room in one subscriber's channel before it counts that
  // subscriber as stalled (four subscribers: the fan-out's end stays within the join bound).
  std::chrono::milliseconds fanout_send_bound = kFanoutSendBound;
  // How long the stop waits, for both streams together, for their last turns.
  std::chrono::milliseconds stream_finish_wait{3000};
  std::chrono::milliseconds load_interval{180000};
};

struct RecordingEnvironment {
  std::shared_ptr<os::audio::AudioSystem> audio;
  std::shared_ptr<const os::processes::ProcessTable> processes;
  // The executor and connection settings of the two streams.
  std::function<platform::stt::SttEnvironment()> stt;
  // None: the recording runs without the system-load monitor.
  std::function<std::unique_ptr<os::system_info::SystemInfoSource>()> system_info;
  // Default: the packaged canceller and suppressor.
  std::function<platform::audio::echo_processor::EchoBackends()> echo_backends;
  // Default: the microphone and the system-audio loopback on `audio`.
  std::function<std::unique_ptr<platform::audio::manager::CaptureSource>(std::string_view label)>
      capture_source;
  RecordingTimings timings;
  std::string app_version;
  // Where a recording journals its transcript as it arrives (transcript/journal.h); empty: no
  // journal.
  std::filesystem::path journal_folder;
};

}  // namespace murmurscope::transcriber
