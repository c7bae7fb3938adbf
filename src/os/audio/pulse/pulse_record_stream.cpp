/*
 * Opens a recording in two stages: under the connection's lock it creates the stream, attaches the
 * callbacks and asks the server to connect, then it waits unlocked until on_state settles the
 * outcome, and locks again to read it. The stream starts corked, so data flows only after
 * cork(false). From then on on_read hands fragments to on_data, and on_state turns a later loss
 * into on_failed.
 */
#include "os/audio/pulse/pulse_record_stream.h"

namespace murmurscope::os::audio::pulse {
namespace {
// Each fragment wakes the mainloop and the capture worker once: 20 ms halves the wake-ups of
// 10 ms and adds 10 ms at most before audio reaches the worker.
constexpr pa_usec_t kFragmentUsec = 20'000;
}  // namespace

std::expected<std::unique_ptr<RecordStream>, RecordOpenFailure> RecordStream::open(
    std::shared_ptr<PulseConnection> connection, const std::string& source,
    const pa_sample_spec& spec, const char* stream_name, RecordCallbacks callbacks) {
  // Declared outside the locked scopes so that an early return releases the lock before the
  // destructor takes it to detach and free the stream.
  std::unique_ptr<RecordStream> record(new RecordStream(connection, std::move(callbacks)));
  {
    PulseConnection::Lock lock(*connection);
    if (!connection->context() || pa_context_get_state(connection->context()) != PA_CONTEXT_READY) {
      return std::unexpected(
          RecordOpenFailure{PA_ERR_CONNECTIONTERMINATED, "not connected to the PulseAudio server"});
    }
    pa_channel_map map;
    pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
    record->stream_ = pa_stream_new(connection->context(), stream_name, &spec, &map);
    if (!record->stream_) {
      int error = pa_context_errno(connection->context());
      return std::unexpected(RecordOpenFailure{error, pa_strerror(error)});
    }
    // The raw pointer stays valid when the unique_ptr moves to the caller, because the object
    // itself does not move.
    pa_stream_set_state_callback(record->stream_, &RecordStream::on_state, record.get());
    pa_stream_set_read_callback(record->stream_, &RecordStream::on_read, record.get());
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    // At 48 kHz stereo F32 a frame has 8 bytes, so 20 ms is 960 frames or 7680 bytes. The fields
    // set to -1 leave the choice to the server.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                PA_STREAM_START_CORKED);
    if (pa_stream_connect_record(record->stream_, source.c_str(), &attr, flags) < 0) {
      int error = pa_context_errno(connection->context());
      return std::unexpected(RecordOpenFailure{error, pa_strerror(error)});
    }
  }
  // Waits without the lock, since on_state runs on the mainloop thread and must get through to
  // finish settled_.
  if (!record->settled_.wait(kOperationTimeout)) {
    return std::unexpected(
        RecordOpenFailure{0, "the PulseAudio server did not open the stream in time"});
  }
  PulseConnection::Lock lock(*connection);
  if (pa_stream_get_state(record->stream_) != PA_STREAM_READY) {
    int error = pa_context_errno(connection->context());
    return std::unexpected(RecordOpenFailure{error, pa_strerror(error)});
  }
  // Set only now, so a failure during opening is told by the return value alone and not through
  // on_failed as well.
  record->was_ready_ = true;
  return record;
}

RecordStream::~RecordStream() {
  if (!stream_) return;
  PulseConnection::Lock lock(*connection_);
  // Callbacks go first, or the disconnect could still call on_state for an object being destroyed.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  if (pa_stream_get_state(stream_) == PA_STREAM_READY ||
      pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
    pa_stream_disconnect(stream_);
  }
  pa_stream_unref(stream_);
}

std::expected<void, std::string> RecordStream::cork(bool paused) {
  Completion completion;
  auto done = connection_->run(completion, [&]() -> pa_operation* {
    if (pa_stream_get_state(stream_) != PA_STREAM_READY) return nullptr;
    return pa_stream_cork(
        stream_, paused ? 1 : 0,
        [](pa_stream*, int success, void* data) {
          static_cast<Completion*>(data)->finish(success != 0);
        },
        &completion);
  });
  if (!done) return done;
  if (completion.failed) return std::unexpected(std::string("the server refused the request"));
  return {};
}

void RecordStream::on_state(pa_stream* stream, void* self) {
  auto* record = static_cast<RecordStream*>(self);
  switch (pa_stream_get_state(stream)) {
    case PA_STREAM_READY:
      record->settled_.finish();
      break;
    case PA_STREAM_FAILED:
    case PA_STREAM_TERMINATED:
      record->settled_.finish(false);
      if (record->was_ready_ && !record->failure_reported_) {
        record->failure_reported_ = true;
        if (record->callbacks_.on_failed) record->callbacks_.on_failed();
      }
      break;
    default:
      break;
  }
}

void RecordStream::on_read(pa_stream* stream, std::size_t, void* self) {
  auto* record = static_cast<RecordStream*>(self);
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Peek returns the same fragment until it is dropped, so a pass that got bytes must drop them,
    // hole or not. Zero bytes means the buffer is empty and there is nothing to drop.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (no data for these bytes) is dropped, never passed on as samples.
    if (data && record->callbacks_.on_data) record->callbacks_.on_data(data, bytes);
    pa_stream_drop(stream);
  }
}

}  // namespace murmurscope::os::audio::pulse
