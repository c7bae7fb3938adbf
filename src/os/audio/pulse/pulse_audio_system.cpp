#include "os/audio/pulse/pulse_audio_system.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "log_pipeline/log.h"
#include "os/audio/pulse/pulse_capture_sessions.h"
#include "os/audio/pulse/pulse_connection.h"
#include "os/audio/pulse/pulse_queries.h"
#include "os/audio/pulse/pulse_record_stream.h"

namespace murmurscope::os::audio::pulse {
namespace {

using std::chrono::milliseconds;

constexpr std::string_view kTarget = "Murmurscope::os::audio::pulse";
constexpr std::uint16_t kMaxInputChannels = 2;

// Real devices deliver signed 16-bit or float to our integer and float paths; anything else is
// converted to float by the server.
SampleFormat sample_format_of(pa_sample_format_t format) {
  return format == PA_SAMPLE_S16NE ? SampleFormat::I16 : SampleFormat::F32;
}

std::optional<pa_sample_format_t> pulse_format_of(SampleFormat format) {
  if (format == SampleFormat::I16) return PA_SAMPLE_S16NE;
  if (format == SampleFormat::F32) return PA_SAMPLE_FLOAT32NE;
  return std::nullopt;
}

AudioError open_error(const RecordOpenFailure& failure) {
  switch (failure.pa_error) {
    case PA_ERR_NOENTITY:
    case PA_ERR_KILLED:
      return {AudioError::Kind::DeviceNotAvailable, failure.text};
    case PA_ERR_NOTSUPPORTED:
      return {AudioError::Kind::StreamConfigNotSupported, failure.text};
    case PA_ERR_INVALID:
      return {AudioError::Kind::InvalidArgument, failure.text};
    default:
      return {AudioError::Kind::BackendSpecific, failure.text};
  }
}

// ---- the microphone ---------------------------------------------------------------------------

class PulseInputStream final : public InputStream {
 public:
  explicit PulseInputStream(std::unique_ptr<RecordStream> record) : record_(std::move(record)) {}
  std::expected<void, AudioError> play() override {
    auto resumed = record_->cork(false);
    if (!resumed)
      return std::unexpected(AudioError{AudioError::Kind::BackendSpecific, resumed.error()});
    return {};
  }

 private:
  std::unique_ptr<RecordStream> record_;
};

class PulseInputDevice final : public InputDevice {
 public:
  PulseInputDevice(std::shared_ptr<PulseConnection> connection, SourceFacts facts)
      : connection_(std::move(connection)), facts_(std::move(facts)) {}

  bool supports_input() const override { return true; }

  // The server converts any layout: a source of more channels is asked for two.
  std::expected<InputConfig, AudioError> default_input_config() override {
    const auto channels = std::min<std::uint16_t>(facts_.spec.channels, kMaxInputChannels);
    return InputConfig{channels, facts_.spec.rate, std::nullopt,
                       sample_format_of(facts_.spec.format)};
  }

  std::expected<std::string, AudioError> name() override {
    if (facts_.description.empty())
      return std::unexpected(AudioError{AudioError::Kind::BackendSpecific, "no description"});
    return facts_.description;
  }

  std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
      const StreamRequest& request, InputDataCallback on_data,
      StreamErrorCallback on_error) override {
    auto format = pulse_format_of(request.format);
    pa_sample_spec spec{format.value_or(PA_SAMPLE_INVALID), request.sample_rate,
                        static_cast<std::uint8_t>(request.channels)};
    if (!format || !pa_sample_spec_valid(&spec)) {
      return std::unexpected(AudioError{AudioError::Kind::StreamConfigNotSupported, {}});
    }
    const auto sample_size = pa_sample_size(&spec);
    RecordCallbacks callbacks;
    callbacks.on_data = [on_data = std::move(on_data), sample_format = request.format, sample_size](
                            const void* data, std::size_t bytes) {
      on_data(InputBlock{sample_format, data, bytes / sample_size});
    };
    callbacks.on_failed = [on_error = std::move(on_error)] {
      on_error(AudioError{AudioError::Kind::DeviceNotAvailable, {}});
    };
    auto record = RecordStream::open(connection_, facts_.name, spec, "Murmurscope microphone",
                                     std::move(callbacks));
    if (!record) return std::unexpected(open_error(record.error()));
    return std::make_unique<PulseInputStream>(std::move(*record));
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  SourceFacts facts_;
};

// ---- loopback ---------------------------------------------------------------------------------

// Pending audio between the mainloop thread and the loopback thread. Bounded: beyond two
// seconds the newest audio is dropped, so a stalled reader never grows it without end.
struct LoopbackQueue {
  static constexpr std::size_t kMaxSamples = kLoopbackSampleRate * kLoopbackChannels * 2;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> samples;
  std::size_t dropped = 0;  // samples that found the queue full since the last read
  bool gone = false;

  void append(const void* data, std::size_t bytes) {
    const auto* values = static_cast<const float*>(data);
    const std::size_t offered = bytes / sizeof(float);
    {
      std::lock_guard lock(mutex);
      std::size_t count = std::min(offered, kMaxSamples - std::min(kMaxSamples, samples.size()));
      samples.insert(samples.end(), values, values + count);
      dropped += offered - count;
    }
    changed.notify_all();
  }
  void mark_gone() {
    {
      std::lock_guard lock(mutex);
      gone = true;
    }
    changed.notify_all();
  }
};

class PulseLoopbackClient final : public LoopbackClient {
 public:
  PulseLoopbackClient(std::shared_ptr<LoopbackQueue> queue, std::unique_ptr<RecordStream> record)
      : queue_(std::move(queue)), record_(std::move(record)) {}
  ~PulseLoopbackClient() override { end_drop_episode(); }

  bool wait(milliseconds timeout) override {
    std::unique_lock lock(queue_->mutex);
    return queue_->changed.wait_for(lock, timeout,
                                    [&] { return queue_->gone || !queue_->samples.empty(); });
  }

  std::expected<void, LoopbackReadError> read(
      const std::function<void(const LoopbackPacket&)>& on_packet) override {
    std::size_t dropped = 0;
    {
      std::lock_guard lock(queue_->mutex);
      if (queue_->gone) {
        return std::unexpected(LoopbackReadError{true, "the output device was removed"});
      }
      taken_.swap(queue_->samples);
      dropped = std::exchange(queue_->dropped, 0);
    }
    note_drops(dropped);
    if (!taken_.empty()) on_packet(LoopbackPacket{taken_, false});
    taken_.clear();
    return {};
  }

  std::expected<void, std::string> stop() override { return record_->cork(true); }

 private:
  // One line when a reader more than 2 s behind starts losing audio, one with the count when it
  // has caught up: never a line per read.
  void note_drops(std::size_t dropped) {
    if (dropped > 0) {
      if (episode_dropped_ == 0) {
        log::warn(kTarget, "System audio reader is more than 2 s behind: dropping audio");
      }
      episode_dropped_ += dropped;
    } else {
      end_drop_episode();
    }
  }
  void end_drop_episode() {
    if (episode_dropped_ == 0) return;
    log::warn(kTarget, "System audio reader caught up: {} samples were dropped", episode_dropped_);
    episode_dropped_ = 0;
  }

  std::shared_ptr<LoopbackQueue> queue_;
  std::unique_ptr<RecordStream> record_;
  std::vector<float> taken_;  // keeps its capacity between reads
  std::size_t episode_dropped_ = 0;
};

class PulseRenderEndpoint final : public RenderEndpoint {
 public:
  PulseRenderEndpoint(std::shared_ptr<PulseConnection> connection, SinkFacts facts)
      : connection_(std::move(connection)), facts_(std::move(facts)) {}

  std::expected<std::string, std::string> id() override { return facts_.name; }
  std::expected<std::string, std::string> friendly_name() override {
    if (facts_.description.empty()) return std::unexpected(std::string("no description"));
    return facts_.description;
  }

  std::expected<std::vector<AudioSession>, std::string> sessions() override {
    auto inputs = query_sink_inputs(*connection_);
    if (!inputs) return std::unexpected(inputs.error());
    std::vector<AudioSession> out;
    for (const auto& input : *inputs) {
      if (input.sink != facts_.index) continue;
      out.push_back(
          {input.corked ? SessionState::Inactive : SessionState::Active, input.pid, {}, {}});
    }
    return out;
  }

  std::expected<std::unique_ptr<LoopbackClient>, LoopbackOpenError> open_loopback() override {
    auto queue = std::make_shared<LoopbackQueue>();
    RecordCallbacks callbacks;
    callbacks.on_data = [queue](const void* data, std::size_t bytes) {
      queue->append(data, bytes);
    };
    callbacks.on_failed = [queue] { queue->mark_gone(); };
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, kLoopbackSampleRate, kLoopbackChannels};
    auto record = RecordStream::open(connection_, facts_.monitor_source, spec,
                                     "Murmurscope system audio", std::move(callbacks));
    if (!record) {
      return std::unexpected(
          LoopbackOpenError{LoopbackOpenError::Stage::Initialize, record.error().text});
    }
    if (auto started = (*record)->cork(false); !started) {
      return std::unexpected(LoopbackOpenError{LoopbackOpenError::Stage::Start, started.error()});
    }
    return std::make_unique<PulseLoopbackClient>(std::move(queue), std::move(*record));
  }

 private:
  std::shared_ptr<PulseConnection> connection_;
  SinkFacts facts_;
};

// ---- default changes --------------------------------------------------------------------------

// Server events only poke this; its own thread reads the defaults, compares them with the last
// ones and calls back, so a callback that waits never stalls the mainloop. When the connection
// goes (the server restarted), the thread connects again, paced, registers with the new
// connection and compares the new server's defaults with the last ones.
class PulseSubscription final : public Subscription {
 public:
  static std::unique_ptr<PulseSubscription> start(std::shared_ptr<ConnectionSource> source,
                                                  DefaultChangeCallback callback) {
    auto state = std::make_shared<State>();
    state->source = std::move(source);
    state->callback = std::move(callback);
    state->poke = std::make_shared<std::function<void()>>([weak = std::weak_ptr<State>(state)] {
      if (auto s = weak.lock()) s->wake();
    });
    // The defaults at the registration are what later ones are compared with; without a server
    // now, the thread connects when there is one.
    if (auto first = state->pass(); first) state->pending = true;
    auto subscription = std::unique_ptr<PulseSubscription>(new PulseSubscription(state));
    subscription->thread_ = std::thread([state] { state->run(); });
    return subscription;
  }

  ~PulseSubscription() override { (void)unsubscribe(); }

  std::expected<void, std::string> unsubscribe() override {
    if (!thread_.joinable()) return {};
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
    }
    state_->changed.notify_all();
    // A callback that waits long (its worker busy), or a connection attempt to a server that
    // does not answer, must not hold this up for good.
    std::unique_lock lock(state_->mutex);
    bool ended = state_->changed.wait_for(lock, kJoinBound, [&] { return state_->ended; });
    lock.unlock();
    if (ended) {
      thread_.join();
      return {};
    }
    thread_.detach();
    return std::unexpected(std::string("the default-device notifier did not stop in time"));
  }

 private:
  static constexpr auto kJoinBound = std::chrono::seconds(5);
  static constexpr auto kFirstReconnect = std::chrono::milliseconds(250);
  static constexpr auto kMaxReconnect = std::chrono::seconds(2);

  struct State {
    std::shared_ptr<ConnectionSource> source;
    DefaultChangeCallback callback;
    std::shared_ptr<std::function<void()>> poke;
    // Notifier thread only:
    std::shared_ptr<PulseConnection> connection;  // the one registered with
    std::optional<ServerDefaults> last;
    bool failing = false;  // the last reading of the defaults failed
    std::chrono::milliseconds reconnect_delay = kFirstReconnect;
    // Guarded by `mutex`:
    std::mutex mutex;
    std::condition_variable changed;
    bool pending = false;
    bool stopping = false;
    bool ended = false;

    void wake() {
      {
        std::lock_guard lock(mutex);
        pending = true;
      }
      changed.notify_all();
    }

    void run() {
      std::optional<std::chrono::milliseconds> retry_in;
      for (;;) {
        {
          std::unique_lock lock(mutex);
          auto woken = [&] { return pending || stopping; };
          if (retry_in)
            changed.wait_for(lock, *retry_in, woken);
          else
            changed.wait(lock, woken);
          if (stopping) break;
          pending = false;
        }
        retry_in = pass();
      }
      std::lock_guard lock(mutex);
      ended = true;
      changed.notify_all();
    }

    // One look at the server; when to look again without a poke, if at all.
    std::optional<std::chrono::milliseconds> pass() {
      if (!connection || !connection->ready()) {
        auto live = source->connection();
        if (!live) {
          note_failure(live.error());
          auto delay = reconnect_delay;
          reconnect_delay = std::min(reconnect_delay * 2, std::chrono::milliseconds(kMaxReconnect));
          return delay;
        }
        reconnect_delay = kFirstReconnect;
        if (*live != connection) {
          connection = *live;
          connection->add_server_listener(poke);
        }
      }
      auto now = query_defaults(*connection);
      if (!now) {
        note_failure(now.error());
        return reconnect_delay;
      }
      failing = false;
      bool sink_changed = last && now->default_sink != last->default_sink;
      bool source_changed = last && now->default_source != last->default_source;
      last = *now;
      if (sink_changed && !is_stopping()) callback(Flow::Render, Role::Console, now->default_sink);
      if (source_changed && !is_stopping()) {
        callback(Flow::Capture, Role::Console, now->default_source);
      }
      return std::nullopt;
    }

    // One line for a run of failures: a server that stays away does not flood the log.
    void note_failure(const std::string& error) {
      if (!failing) log::warn(kTarget, "Cannot read the default devices: {}", error);
      failing = true;
    }

    bool is_stopping() {
      std::lock_guard lock(mutex);
      return stopping;
    }
  };

  explicit PulseSubscription(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::shared_ptr<State> state_;
  std::thread thread_;
};

// Asks the connection source for the live connection on every call, so that it recovers when
// the server restarts (or comes up only after it was made): what it handed out before stays on
// the old connection and fails there, and the next enumeration lists the endpoints of the new
// one. What it remembers of capturing processes outlives every connection.
class PulseEnumerator final : public DeviceEnumerator {
  static constexpr std::string_view kNoDefaultSink = "no default output device";
  // What PipeWire's pulse server names as the default before it has chosen a sink.
  static constexpr std::string_view kPlaceholderSink = "@DEFAULT_SINK@";

  struct DefaultSink {
    std::expected<std::shared_ptr<RenderEndpoint>, std::string> endpoint;
    bool placeholder = false;
  };

  static DefaultSink default_sink(const std::shared_ptr<PulseConnection>& live) {
    auto defaults = query_defaults(*live);
    if (!defaults) return {std::unexpected(defaults.error())};
    if (defaults->default_sink.empty()) return {std::unexpected(std::string(kNoDefaultSink))};
    auto sink = query_sink(*live, defaults->default_sink);
    if (!sink) return {std::unexpected(sink.error())};
    if (!*sink) {
      return {std::unexpected(std::string(kNoDefaultSink)),
              defaults->default_sink == kPlaceholderSink};
    }
    return {std::make_shared<PulseRenderEndpoint>(live, std::move(**sink))};
  }

 public:
  explicit PulseEnumerator(std::shared_ptr<ConnectionSource> source)
      : source_(std::move(source)), memory_(std::make_shared<CaptureMemory>()) {}

  // The server has one default output for every role.
  std::expected<std::shared_ptr<RenderEndpoint>, std::string> default_render(Role) override {
    auto live = source_->connection();
    if (!live) return std::unexpected(live.error());
    auto found = default_sink(*live);
    if (!found.placeholder) return std::move(found.endpoint);
    // A connection that came at a restarted server's start may keep its placeholder for good:
    // a new one asks again.
    auto renewed = source_->renew(*live);
    if (!renewed) return std::unexpected(renewed.error());
    if (*renewed == *live) return std::move(found.endpoint);
    return default_sink(*renewed).endpoint;
  }

  std::expected<std::vector<std::shared_ptr<RenderEndpoint>>, std::string> active_render_endpoints()
      override {
    auto live = source_->connection();
    if (!live) return std::unexpected(live.error());
    auto sinks = query_sinks(**live);
    if (!sinks) return std::unexpected(sinks.error());
    std::vector<std::shared_ptr<RenderEndpoint>> out;
    for (auto& sink : *sinks)
      out.push_back(std::make_shared<PulseRenderEndpoint>(*live, std::move(sink)));
    return out;
  }

  std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string>
  active_capture_endpoints() override {
    auto live = snapshots();
    if (!live) return std::unexpected(live.error());
    return capture_endpoints(*live, memory_);
  }

  std::expected<std::unique_ptr<Subscription>, std::string> subscribe_default_changes(
      DefaultChangeCallback callback) override {
    return std::unique_ptr<Subscription>(PulseSubscription::start(source_, std::move(callback)));
  }

  // The watcher goes to every connection this enumerator reads from, as it makes them. A server
  // that would not send the events (it refused the subscription) is caught up by the watcher's
  // own timed polls.
  bool watch_capture_changes(std::shared_ptr<base::Doorbell> doorbell) override {
    std::lock_guard lock(mutex_);
    watcher_ = std::move(doorbell);
    if (snapshots_) snapshots_->connection()->add_capture_watcher(watcher_);
    return true;
  }

 private:
  // The snapshots of the live connection; a new one (after a server restart) brings its own,
  // since the indexes of sources are the server's own.
  std::expected<std::shared_ptr<CaptureSnapshots>, std::string> snapshots() {
    auto live = source_->connection();
    if (!live) return std::unexpected(live.error());
    std::lock_guard lock(mutex_);
    if (!snapshots_ || *live != snapshots_->connection()) {
      snapshots_ = std::make_shared<CaptureSnapshots>(*live);
      if (watcher_) (*live)->add_capture_watcher(watcher_);
    }
    return snapshots_;
  }

  const std::shared_ptr<ConnectionSource> source_;
  const std::shared_ptr<CaptureMemory> memory_;
  std::mutex mutex_;
  std::shared_ptr<CaptureSnapshots> snapshots_;  // of the connection last seen
  std::shared_ptr<base::Doorbell> watcher_;
};

}  // namespace

PulseAudioSystem::PulseAudioSystem(std::string server)
    : source_(std::make_shared<ConnectionSource>(std::move(server))) {}
PulseAudioSystem::~PulseAudioSystem() = default;

std::expected<std::shared_ptr<PulseConnection>, std::string> PulseAudioSystem::connection() {
  return source_->connection();
}

// The server makes a sink's monitor the default source when no input exists: what plays is
// never the microphone. A monitor chosen as default gives way to the first real input.
std::shared_ptr<InputDevice> PulseAudioSystem::default_input_device() {
  auto live = connection();
  if (!live) return nullptr;
  auto defaults = query_defaults(**live);
  if (!defaults) return nullptr;
  if (!defaults->default_source.empty()) {
    auto source = query_source(**live, defaults->default_source);
    if (source && *source && !(*source)->is_monitor)
      return std::make_shared<PulseInputDevice>(*live, std::move(**source));
  }
  auto sources = query_sources(**live);
  if (!sources) return nullptr;
  for (auto& source : *sources) {
    if (!source.is_monitor) return std::make_shared<PulseInputDevice>(*live, std::move(source));
  }
  return nullptr;
}

std::expected<std::unique_ptr<DeviceEnumerator>, std::string>
PulseAudioSystem::create_enumerator() {
  return std::make_unique<PulseEnumerator>(source_);
}

}  // namespace murmurscope::os::audio::pulse
