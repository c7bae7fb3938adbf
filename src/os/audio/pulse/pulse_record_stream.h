// A record stream on one named source, connected with an explicit 20 ms fragment and latency
// adjustment (without them a monitor's latency balloons) and never moved by the server.
// Data and failure callbacks run on the mainloop thread; after the destructor none runs.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <pulse/pulseaudio.h>

#include "os/audio/pulse/pulse_connection.h"

namespace murmurscope::os::audio::pulse {

struct RecordCallbacks {
  // Whole fragments as the server delivers them; holes are left out.
  std::function<void(const void* data, std::size_t bytes)> on_data;
  // Once, when the stream fails or is ended by the server after it was ready (its source went).
  std::function<void()> on_failed;
};

struct RecordOpenFailure {
  int pa_error = 0;  // PA_ERR_…, 0 when the server did not answer in time
  std::string text;
};

class RecordStream {
 public:
  static std::expected<std::unique_ptr<RecordStream>, RecordOpenFailure> open(
      std::shared_ptr<PulseConnection> connection, const std::string& source,
      const pa_sample_spec& spec, const char* stream_name, RecordCallbacks callbacks);
  ~RecordStream();
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // Pauses or resumes delivery, bounded.
  std::expected<void, std::string> cork(bool paused);

 private:
  RecordStream(std::shared_ptr<PulseConnection> connection, RecordCallbacks callbacks)
      : connection_(std::move(connection)), callbacks_(std::move(callbacks)) {}
  static void on_state(pa_stream* stream, void* self);
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);

  std::shared_ptr<PulseConnection> connection_;
  RecordCallbacks callbacks_;
  pa_stream* stream_ = nullptr;
  Completion settled_;  // ready, failed or terminated
  bool was_ready_ = false;
  bool failure_reported_ = false;
};

}  // namespace murmurscope::os::audio::pulse
