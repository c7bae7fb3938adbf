#include "os/audio/sim/sim_audio_system.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

namespace murmurscope::os::audio {

std::string_view sim_op_name(SimOp op) {
  switch (op) {
    case SimOp::InitThread:
      return "init_thread";
    case SimOp::DefaultInputDevice:
      return "default_input_device";
    case SimOp::DefaultInputConfig:
      return "default_input_config";
    case SimOp::DeviceName:
      return "device_name";
    case SimOp::BuildInputStream:
      return "build_input_stream";
    case SimOp::Play:
      return "play";
    case SimOp::CreateEnumerator:
      return "create_enumerator";
    case SimOp::DefaultRender:
      return "default_render";
    case SimOp::ActiveRenderEndpoints:
      return "active_render_endpoints";
    case SimOp::EndpointId:
      return "endpoint_id";
    case SimOp::FriendlyName:
      return "friendly_name";
    case SimOp::Sessions:
      return "sessions";
    case SimOp::OpenLoopback:
      return "open_loopback";
    case SimOp::LoopbackRead:
      return "loopback_read";
    case SimOp::LoopbackStop:
      return "stop_loopback";
    case SimOp::Subscribe:
      return "subscribe";
    case SimOp::Unsubscribe:
      return "unsubscribe";
    case SimOp::ActiveCaptureEndpoints:
      return "active_capture_endpoints";
    case SimOp::ActivateSessionManager:
      return "activate_session_manager";
    case SimOp::CaptureSessions:
      return "capture_sessions";
  }
  return "?";
}

namespace {

double seconds_since(AudioClock::TimePoint epoch, AudioClock::TimePoint now) {
  return std::chrono::duration<double>(now - epoch).count();
}

std::uint64_t frame_at(AudioClock::TimePoint epoch, AudioClock::TimePoint now, std::uint32_t rate) {
  return static_cast<std::uint64_t>(std::floor(seconds_since(epoch, now) * rate + 1e-9));
}

// Generated float frames in the device's sample format.
void encode(SampleFormat format, const std::vector<float>& values, std::vector<std::byte>& out) {
  out.resize(values.size() * sample_bytes(format));
  for (std::size_t i = 0; i < values.size(); ++i) {
    float x = std::clamp(values[i], -1.0f, 1.0f);
    switch (format) {
      case SampleFormat::I16: {
        auto v = static_cast<std::int16_t>(std::lrint(x * 32767.0f));
        std::memcpy(out.data() + i * 2, &v, 2);
        break;
      }
      case SampleFormat::U16: {
        auto v = static_cast<std::uint16_t>(std::lrint(x * 32767.0f) + 32768);
        std::memcpy(out.data() + i * 2, &v, 2);
        break;
      }
      default: {
        // Formats the capture code refuses are never played; keep the bytes defined anyway.
        if (sample_bytes(format) == 4) {
          std::memcpy(out.data() + i * 4, &x, 4);
        } else {
          std::memset(out.data() + i * sample_bytes(format), 0, sample_bytes(format));
        }
      }
    }
  }
}

}  // namespace

// ---- shared state ----------------------------------------------------------------------------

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
  void ring_capture_watchers_locked() {
    std::erase_if(capture_watchers, [](const std::weak_ptr<base::Doorbell>& weak) {
      auto doorbell = weak.lock();
      if (doorbell) doorbell->ring();
      return !doorbell;
    });
    clock.notify();
  }

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }

  // Records the call, sleeps any injected delay, and answers the injected failure, if any.
  std::optional<SimFault> call(SimOp op, const std::string& target = {}) {
    std::optional<SimFault> fault;
    {
      std::lock_guard lock(mutex);
      std::string entry(sim_op_name(op));
      if (!target.empty()) entry += " " + target;
      calls.push_back(std::move(entry));
      for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (it->first != op) continue;
        if (!it->second.target.empty() && it->second.target != target) continue;
        fault = it->second;
        if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
        break;
      }
    }
    if (fault && fault->delay > AudioClock::Duration::zero()) clock.sleep_for(fault->delay);
    if (fault && !fault->fail) return std::nullopt;
    return fault;
  }

  const SimInputSpec* input_locked(const std::string& id) const {
    for (const auto& spec : inputs) {
      if (spec.id == id) return &spec;
    }
    return nullptr;
  }
  const SimRenderSpec* render_locked(const std::string& id) const {
    for (const auto& spec : renders) {
      if (spec.id == id) return &spec;
    }
    return nullptr;
  }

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

  std::vector<std::shared_ptr<SimStream>> streams_of(const std::string& device_id) {
    std::vector<std::shared_ptr<SimStream>> out;
    std::lock_guard lock(mutex);
    for (auto& stream : alive(streams)) {
      if (stream->device_id == device_id) out.push_back(std::move(stream));
    }
    return out;
  }

  void notify(Flow flow, Role role, const std::string& device_id) {
    std::vector<std::shared_ptr<SimSubscriber>> targets;
    {
      std::lock_guard lock(mutex);
      targets = alive(subscribers);
    }
    for (auto& subscriber : targets) {
      std::lock_guard lock(subscriber->mutex);
      if (subscriber->alive) subscriber->callback(flow, role, device_id);
    }
  }

  void tick(AudioClock::TimePoint now) {
    std::vector<std::shared_ptr<SimStream>> live_streams_now;
    std::vector<std::shared_ptr<SimLoopback>> live_loopbacks_now;
    {
      std::lock_guard lock(mutex);
      live_streams_now = alive(streams);
      live_loopbacks_now = alive(loopbacks);
    }
    for (auto& stream : live_streams_now) deliver_stream(*stream, now);
    for (auto& loopback : live_loopbacks_now) deliver_loopback(*loopback, now);
    clock.notify();
  }

  void deliver_stream(SimStream& stream, AudioClock::TimePoint now) {
    SimSignal signal;
    {
      std::lock_guard lock(mutex);
      auto* spec = input_locked(stream.device_id);
      if (!spec) return;
      signal = spec->signal;
    }
    std::vector<float> values;
    std::vector<std::byte> bytes;
    std::lock_guard callback_lock(stream.callback_mutex);
    if (!stream.alive || !stream.playing || stream.failed) return;
    const auto rate = stream.request.sample_rate;
    const auto channels = stream.request.channels;
    const auto due = frame_at(clock.epoch(), now, rate);
    while (due >= stream.next_frame + stream.block_frames) {
      values.resize(stream.block_frames * channels);
      for (std::size_t f = 0; f < stream.block_frames; ++f) {
        double t = static_cast<double>(stream.next_frame + f) / rate;
        for (std::uint16_t c = 0; c < channels; ++c) values[f * channels + c] = signal(t, c);
      }
      stream.next_frame += stream.block_frames;
      encode(stream.request.format, values, bytes);
      stream.on_data(InputBlock{stream.request.format, bytes.data(), values.size()});
    }
  }

  void deliver_loopback(SimLoopback& loopback, AudioClock::TimePoint now) {
    SimSignal signal;
    bool silent_flag = false;
    {
      std::lock_guard lock(mutex);
      auto* spec = render_locked(loopback.endpoint_id);
      if (!spec) return;
      signal = spec->signal;
      silent_flag = spec->packets_flagged_silent;
    }
    constexpr std::uint64_t kPacketFrames = kLoopbackSampleRate / 100;
    std::lock_guard lock(loopback.mutex);
    if (loopback.gone) return;
    const auto due = frame_at(clock.epoch(), now, kLoopbackSampleRate);
    while (due >= loopback.next_frame + kPacketFrames) {
      SimLoopback::Packet packet;
      packet.silent = silent_flag;
      packet.samples.resize(kPacketFrames * kLoopbackChannels);
      for (std::uint64_t f = 0; f < kPacketFrames; ++f) {
        double t = static_cast<double>(loopback.next_frame + f) / kLoopbackSampleRate;
        for (std::uint16_t c = 0; c < kLoopbackChannels; ++c) {
          // A silent packet's buffer holds whatever was there: garbage, never to be used.
          packet.samples[f * kLoopbackChannels + c] = silent_flag ? 0.25f : signal(t, c);
        }
      }
      loopback.next_frame += kPacketFrames;
      loopback.queue.push_back(std::move(packet));
    }
  }
};

namespace {

using State = SimAudioSystem::State;

AudioError audio_error(const SimFault& fault) { return AudioError{fault.audio_kind, fault.text}; }

// ---- input -------------------------------------------------------------------------------------

class SimInputStream final : public InputStream {
 public:
  SimInputStream(std::shared_ptr<State> state, std::shared_ptr<SimStream> stream)
      : state_(std::move(state)), stream_(std::move(stream)) {}
  ~SimInputStream() override {
    {
      std::lock_guard lock(stream_->callback_mutex);
      stream_->alive = false;
    }
    std::lock_guard lock(state_->mutex);
    --state_->live_streams;
    state_->calls.push_back("release_input_stream " + stream_->device_id);
  }

  std::expected<void, AudioError> play() override {
    if (auto fault = state_->call(SimOp::Play, stream_->device_id)) {
      return std::unexpected(audio_error(*fault));
    }
    std::lock_guard lock(stream_->callback_mutex);
    stream_->playing = true;
    stream_->next_frame =
        frame_at(state_->clock.epoch(), state_->clock.now(), stream_->request.sample_rate);
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SimStream> stream_;
};

class SimInputDevice final : public InputDevice {
 public:
  SimInputDevice(std::shared_ptr<State> state, std::string id)
      : state_(std::move(state)), id_(std::move(id)) {}

  bool supports_input() const override {
    std::lock_guard lock(state_->mutex);
    auto* spec = state_->input_locked(id_);
    return spec && spec->supports_input;
  }

  std::expected<InputConfig, AudioError> default_input_config() override {
    if (auto fault = state_->call(SimOp::DefaultInputConfig, id_)) {
      return std::unexpected(audio_error(*fault));
    }
    std::lock_guard lock(state_->mutex);
    auto* spec = state_->input_locked(id_);
    if (!spec) return std::unexpected(AudioError{AudioError::Kind::DeviceNotAvailable, {}});
    return spec->config;
  }

  std::expected<std::string, AudioError> name() override {
    if (auto fault = state_->call(SimOp::DeviceName, id_)) {
      return std::unexpected(audio_error(*fault));
    }
    std::lock_guard lock(state_->mutex);
    auto* spec = state_->input_locked(id_);
    if (!spec || !spec->name) {
      return std::unexpected(AudioError{AudioError::Kind::BackendSpecific, "no name"});
    }
    return *spec->name;
  }

  std::expected<std::unique_ptr<InputStream>, AudioError> build_input_stream(
      const StreamRequest& request, InputDataCallback on_data,
      StreamErrorCallback on_error) override {
    if (auto fault = state_->call(SimOp::BuildInputStream, id_)) {
      return std::unexpected(audio_error(*fault));
    }
    auto stream = std::make_shared<SimStream>();
    stream->device_id = id_;
    stream->request = request;
    stream->on_data = std::move(on_data);
    stream->on_error = std::move(on_error);
    std::lock_guard lock(state_->mutex);
    auto* spec = state_->input_locked(id_);
    if (!spec) return std::unexpected(AudioError{AudioError::Kind::DeviceNotAvailable, {}});
    stream->block_frames = spec->block_frames ? spec->block_frames
                                              : std::max<std::size_t>(1, request.sample_rate / 100);
    state_->streams.push_back(stream);
    ++state_->live_streams;
    return std::make_unique<SimInputStream>(state_, std::move(stream));
  }

 private:
  std::shared_ptr<State> state_;
  std::string id_;
};

// ---- render ------------------------------------------------------------------------------------

class SimLoopbackClient final : public LoopbackClient {
 public:
  SimLoopbackClient(std::shared_ptr<State> state, std::shared_ptr<SimLoopback> loopback)
      : state_(std::move(state)), loopback_(std::move(loopback)) {}
  ~SimLoopbackClient() override {
    std::lock_guard lock(state_->mutex);
    --state_->live_loopbacks;
    state_->calls.push_back("release_loopback " + loopback_->endpoint_id);
  }

  bool wait(std::chrono::milliseconds timeout) override {
    auto ready = [this] {
      std::lock_guard lock(loopback_->mutex);
      return loopback_->gone || !loopback_->queue.empty();
    };
    return state_->clock.wait_until(state_->clock.now() + timeout, ready);
  }

  std::expected<void, LoopbackReadError> read(
      const std::function<void(const LoopbackPacket&)>& on_packet) override {
    if (auto fault = state_->call(SimOp::LoopbackRead, loopback_->endpoint_id)) {
      return std::unexpected(LoopbackReadError{fault->device_gone, fault->text});
    }
    std::deque<SimLoopback::Packet> packets;
    {
      std::lock_guard lock(loopback_->mutex);
      if (loopback_->gone) {
        return std::unexpected(LoopbackReadError{true, "the endpoint was removed"});
      }
      packets.swap(loopback_->queue);
    }
    for (const auto& packet : packets) on_packet(LoopbackPacket{packet.samples, packet.silent});
    return {};
  }

  std::expected<void, std::string> stop() override {
    if (auto fault = state_->call(SimOp::LoopbackStop, loopback_->endpoint_id)) {
      return std::unexpected(fault->text);
    }
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SimLoopback> loopback_;
};

// What render endpoints and capture endpoints read alike: the id, the name, the sessions.
class SimEndpointReads {
 public:
  SimEndpointReads(std::shared_ptr<State> shared, std::string endpoint_id, bool capture)
      : state(std::move(shared)), id(std::move(endpoint_id)), capture_(capture) {}

  std::expected<std::string, std::string> read_id() const {
    if (auto fault = state->call(SimOp::EndpointId, id)) return std::unexpected(fault->text);
    return id;
  }

  std::expected<std::string, std::string> read_friendly_name() const {
    if (auto fault = state->call(SimOp::FriendlyName, id)) return std::unexpected(fault->text);
    std::lock_guard lock(state->mutex);
    auto name = name_locked();
    if (!name || !*name) return std::unexpected(std::string("no friendly name"));
    return **name;
  }

  std::expected<std::vector<AudioSession>, std::string> read_sessions(SimOp op) const {
    if (auto fault = state->call(op, id)) return std::unexpected(fault->text);
    std::lock_guard lock(state->mutex);
    if (!name_locked())
      return std::unexpected(std::string(capture_ ? "device removed" : "endpoint removed"));
    std::vector<AudioSession> out;
    auto it = state->sessions.find(id);
    if (it != state->sessions.end()) {
      for (const auto& session : it->second)
        out.push_back({session.state, session.pid, session.process_binary, session.app_id});
    }
    return out;
  }

  std::shared_ptr<State> state;
  std::string id;

 private:
  // Null when the endpoint is gone.
  const std::optional<std::string>* name_locked() const {
    if (capture_) {
      auto* spec = state->input_locked(id);
      return spec ? &spec->name : nullptr;
    }
    auto* spec = state->render_locked(id);
    return spec ? &spec->name : nullptr;
  }

  bool capture_;
};

class SimRenderEndpoint final : public RenderEndpoint {
 public:
  SimRenderEndpoint(std::shared_ptr<State> state, std::string id)
      : reads_(std::move(state), std::move(id), false) {}

  std::expected<std::string, std::string> id() override { return reads_.read_id(); }
  std::expected<std::string, std::string> friendly_name() override {
    return reads_.read_friendly_name();
  }
  std::expected<std::vector<AudioSession>, std::string> sessions() override {
    return reads_.read_sessions(SimOp::Sessions);
  }

  std::expected<std::unique_ptr<LoopbackClient>, LoopbackOpenError> open_loopback() override {
    if (auto fault = reads_.state->call(SimOp::OpenLoopback, reads_.id)) {
      return std::unexpected(LoopbackOpenError{fault->open_stage, fault->text});
    }
    auto loopback = std::make_shared<SimLoopback>();
    loopback->endpoint_id = reads_.id;
    loopback->next_frame =
        frame_at(reads_.state->clock.epoch(), reads_.state->clock.now(), kLoopbackSampleRate);
    std::lock_guard lock(reads_.state->mutex);
    if (!reads_.state->render_locked(reads_.id)) {
      return std::unexpected(
          LoopbackOpenError{LoopbackOpenError::Stage::Initialize, "endpoint removed"});
    }
    reads_.state->loopbacks.push_back(loopback);
    ++reads_.state->live_loopbacks;
    return std::make_unique<SimLoopbackClient>(reads_.state, std::move(loopback));
  }

 private:
  SimEndpointReads reads_;
};

class SimCaptureSessionManager final : public CaptureSessionManager {
 public:
  SimCaptureSessionManager(std::shared_ptr<State> state, std::string id)
      : reads_(std::move(state), std::move(id), true) {}

  std::expected<std::vector<AudioSession>, std::string> sessions() override {
    return reads_.read_sessions(SimOp::CaptureSessions);
  }

 private:
  SimEndpointReads reads_;
};

class SimCaptureEndpoint final : public CaptureEndpoint {
 public:
  SimCaptureEndpoint(std::shared_ptr<State> state, std::string id)
      : reads_(std::move(state), std::move(id), true) {}

  std::expected<std::string, std::string> id() override { return reads_.read_id(); }
  std::expected<std::string, std::string> friendly_name() override {
    return reads_.read_friendly_name();
  }
  std::expected<std::unique_ptr<CaptureSessionManager>, std::string> activate_session_manager()
      override {
    if (auto fault = reads_.state->call(SimOp::ActivateSessionManager, reads_.id)) {
      return std::unexpected(fault->text);
    }
    return std::make_unique<SimCaptureSessionManager>(reads_.state, reads_.id);
  }

 private:
  SimEndpointReads reads_;
};

class SimSubscription final : public Subscription {
 public:
  SimSubscription(std::shared_ptr<State> state, std::shared_ptr<SimSubscriber> subscriber)
      : state_(std::move(state)), subscriber_(std::move(subscriber)) {}
  ~SimSubscription() override { (void)unsubscribe(); }

  std::expected<void, std::string> unsubscribe() override {
    if (done_) return {};
    done_ = true;
    auto fault = state_->call(SimOp::Unsubscribe);
    // Like the system's, a failed unregistration still never calls back afterwards.
    std::lock_guard lock(subscriber_->mutex);
    subscriber_->alive = false;
    subscriber_->callback = nullptr;
    if (fault) return std::unexpected(fault->text);
    return {};
  }

 private:
  std::shared_ptr<State> state_;
  std::shared_ptr<SimSubscriber> subscriber_;
  bool done_ = false;
};

class SimEnumerator final : public DeviceEnumerator {
 public:
  explicit SimEnumerator(std::shared_ptr<State> state) : state_(std::move(state)) {}

  std::expected<std::shared_ptr<RenderEndpoint>, std::string> default_render(Role role) override {
    const char* role_name = role == Role::Console          ? "console"
                            : role == Role::Communications ? "communications"
                                                           : "multimedia";
    if (auto fault = state_->call(SimOp::DefaultRender, role_name)) {
      return std::unexpected(fault->text);
    }
    std::lock_guard lock(state_->mutex);
    auto it = state_->default_render.find(role);
    if (it == state_->default_render.end() || !state_->render_locked(it->second)) {
      return std::unexpected(std::string("Element not found."));
    }
    return std::make_shared<SimRenderEndpoint>(state_, it->second);
  }

  std::expected<std::vector<std::shared_ptr<RenderEndpoint>>, std::string> active_render_endpoints()
      override {
    if (auto fault = state_->call(SimOp::ActiveRenderEndpoints)) {
      return std::unexpected(fault->text);
    }
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<RenderEndpoint>> out;
    for (const auto& spec : state_->renders) {
      if (!spec.active) continue;
      out.push_back(std::make_shared<SimRenderEndpoint>(state_, spec.id));
    }
    return out;
  }

  std::expected<std::vector<std::shared_ptr<CaptureEndpoint>>, std::string>
  active_capture_endpoints() override {
    if (auto fault = state_->call(SimOp::ActiveCaptureEndpoints)) {
      return std::unexpected(fault->text);
    }
    std::lock_guard lock(state_->mutex);
    std::vector<std::shared_ptr<CaptureEndpoint>> out;
    for (const auto& spec : state_->inputs) {
      if (spec.active && spec.supports_input)
        out.push_back(std::make_shared<SimCaptureEndpoint>(state_, spec.id));
    }
    return out;
  }

  std::expected<std::unique_ptr<Subscription>, std::string> subscribe_default_changes(
      DefaultChangeCallback callback) override {
    if (auto fault = state_->call(SimOp::Subscribe)) return std::unexpected(fault->text);
    auto subscriber = std::make_shared<SimSubscriber>();
    subscriber->callback = std::move(callback);
    std::lock_guard lock(state_->mutex);
    state_->subscribers.push_back(subscriber);
    return std::make_unique<SimSubscription>(state_, std::move(subscriber));
  }

  bool watch_capture_changes(std::shared_ptr<base::Doorbell> doorbell) override {
    std::lock_guard lock(state_->mutex);
    state_->capture_watchers.push_back(std::move(doorbell));
    return true;
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace

// ---- the system --------------------------------------------------------------------------------

SimAudioSystem::SimAudioSystem(SimClock::Mode mode)
    : clock_(std::make_unique<SimClock>(mode)), state_(std::make_shared<State>(*clock_)) {
  std::weak_ptr<State> weak = state_;
  clock_->add_tick_hook([weak](AudioClock::TimePoint now) {
    if (auto state = weak.lock()) state->tick(now);
  });
}

SimAudioSystem::~SimAudioSystem() = default;

SimClock& SimAudioSystem::sim_clock() { return *clock_; }
AudioClock& SimAudioSystem::clock() { return *clock_; }

void SimAudioSystem::add_input(SimInputSpec spec) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->inputs, [&](const SimInputSpec& s) { return s.id == spec.id; });
  state_->inputs.push_back(std::move(spec));
  state_->ring_capture_watchers_locked();
}

void SimAudioSystem::remove_input(const std::string& id) {
  {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->inputs, [&](const SimInputSpec& s) { return s.id == id; });
    if (state_->default_input == id) state_->default_input.reset();
    state_->ring_capture_watchers_locked();
  }
  for (auto& stream : state_->streams_of(id)) {
    std::lock_guard lock(stream->callback_mutex);
    if (!stream->alive || stream->failed) continue;
    stream->failed = true;
    if (stream->playing) stream->on_error(AudioError{AudioError::Kind::DeviceNotAvailable, {}});
  }
}

void SimAudioSystem::set_default_input(std::optional<std::string> id) {
  {
    std::lock_guard lock(state_->mutex);
    state_->default_input = id;
  }
  state_->notify(Flow::Capture, Role::Console, id.value_or(""));
}

void SimAudioSystem::set_input_signal(const std::string& id, SimSignal signal) {
  std::lock_guard lock(state_->mutex);
  for (auto& spec : state_->inputs) {
    if (spec.id == id) spec.signal = signal;
  }
}

void SimAudioSystem::set_input_config(const std::string& id, InputConfig config) {
  std::lock_guard lock(state_->mutex);
  for (auto& spec : state_->inputs) {
    if (spec.id == id) spec.config = config;
  }
}

void SimAudioSystem::add_render(SimRenderSpec spec) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->renders, [&](const SimRenderSpec& s) { return s.id == spec.id; });
  state_->renders.push_back(std::move(spec));
}

void SimAudioSystem::remove_render(const std::string& id) {
  std::vector<std::shared_ptr<SimLoopback>> affected;
  {
    std::lock_guard lock(state_->mutex);
    std::erase_if(state_->renders, [&](const SimRenderSpec& s) { return s.id == id; });
    state_->sessions.erase(id);
    for (auto& loopback : State::alive(state_->loopbacks)) {
      if (loopback->endpoint_id == id) affected.push_back(loopback);
    }
  }
  for (auto& loopback : affected) {
    std::lock_guard lock(loopback->mutex);
    loopback->gone = true;
  }
  state_->clock.notify();
}

void SimAudioSystem::set_default_render(const std::string& id, std::optional<Role> role) {
  std::vector<Role> roles;
  if (role) {
    roles = {*role};
  } else {
    roles = {Role::Console, Role::Multimedia, Role::Communications};
  }
  {
    std::lock_guard lock(state_->mutex);
    for (Role r : roles) state_->default_render[r] = id;
  }
  for (Role r : roles) state_->notify(Flow::Render, r, id);
}

void SimAudioSystem::set_render_signal(const std::string& id, SimSignal signal) {
  std::lock_guard lock(state_->mutex);
  for (auto& spec : state_->renders) {
    if (spec.id == id) spec.signal = signal;
  }
}

SimSignal SimAudioSystem::render_signal(const std::string& id) const {
  std::lock_guard lock(state_->mutex);
  auto* spec = state_->render_locked(id);
  return spec ? spec->signal : silence();
}

void SimAudioSystem::add_session(const std::string& render_id, SimSession session) {
  std::lock_guard lock(state_->mutex);
  state_->sessions[render_id].push_back(session);
  state_->ring_capture_watchers_locked();
}

void SimAudioSystem::clear_sessions(const std::string& render_id) {
  std::lock_guard lock(state_->mutex);
  state_->sessions.erase(render_id);
  state_->ring_capture_watchers_locked();
}

void SimAudioSystem::set_sessions(const std::string& id, std::vector<SimSession> sessions) {
  std::lock_guard lock(state_->mutex);
  state_->sessions[id] = std::move(sessions);
  state_->ring_capture_watchers_locked();
}

void SimAudioSystem::set_input_active(const std::string& id, bool active) {
  std::lock_guard lock(state_->mutex);
  for (auto& spec : state_->inputs) {
    if (spec.id == id) spec.active = active;
  }
  state_->ring_capture_watchers_locked();
}

void SimAudioSystem::inject(SimOp op, SimFault fault) {
  std::lock_guard lock(state_->mutex);
  state_->faults.emplace_back(op, std::move(fault));
}

void SimAudioSystem::clear_faults() {
  std::lock_guard lock(state_->mutex);
  state_->faults.clear();
}

void SimAudioSystem::raise_stream_error(const std::string& input_id, const AudioError& error) {
  for (auto& stream : state_->streams_of(input_id)) {
    std::lock_guard lock(stream->callback_mutex);
    if (stream->alive) stream->on_error(error);
  }
}

void SimAudioSystem::deliver(const std::string& input_id, SampleFormat format,
                             std::span<const std::byte> data) {
  for (auto& stream : state_->streams_of(input_id)) {
    std::lock_guard lock(stream->callback_mutex);
    if (stream->alive && stream->playing && !stream->failed) {
      stream->on_data(InputBlock{format, data.data(), data.size() / sample_bytes(format)});
    }
  }
}

void SimAudioSystem::notify_default_change(Flow flow, Role role, const std::string& device_id) {
  state_->notify(flow, role, device_id);
}

std::vector<std::string> SimAudioSystem::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

void SimAudioSystem::clear_calls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
}

std::size_t SimAudioSystem::live_input_streams() const {
  std::lock_guard lock(state_->mutex);
  return state_->live_streams;
}

std::size_t SimAudioSystem::live_loopbacks() const {
  std::lock_guard lock(state_->mutex);
  return state_->live_loopbacks;
}

int SimAudioSystem::thread_init_balance() const {
  std::lock_guard lock(state_->mutex);
  return state_->thread_inits;
}

std::expected<void, std::string> SimAudioSystem::init_thread() {
  if (auto fault = state_->call(SimOp::InitThread)) return std::unexpected(fault->text);
  std::lock_guard lock(state_->mutex);
  ++state_->thread_inits;
  return {};
}

void SimAudioSystem::uninit_thread() {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back("uninit_thread");
  --state_->thread_inits;
}

std::shared_ptr<InputDevice> SimAudioSystem::default_input_device() {
  if (state_->call(SimOp::DefaultInputDevice)) return nullptr;
  std::lock_guard lock(state_->mutex);
  if (!state_->default_input || !state_->input_locked(*state_->default_input)) return nullptr;
  return std::make_shared<SimInputDevice>(state_, *state_->default_input);
}

std::expected<std::unique_ptr<DeviceEnumerator>, std::string> SimAudioSystem::create_enumerator() {
  if (auto fault = state_->call(SimOp::CreateEnumerator)) return std::unexpected(fault->text);
  return std::make_unique<SimEnumerator>(state_);
}

}  // namespace murmurscope::os::audio
