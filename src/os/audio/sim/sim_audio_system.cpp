/*
 * Keeps scripted devices, sessions, faults and a call log in one State, shared with the objects it
 * hands out and guarded by its mutex. Scripting methods edit that State, while the init,
 * default-device and enumerator calls first pass through state_->call(), where an injected fault
 * can end them. Clock ticks reach State through a hook. Stream callbacks and default-change
 * notifications made here run after the State mutex is released, the former under the stream's own
 * callback_mutex.
 */
#include "os/audio/sim/sim_audio_system.h"

#include "os/audio/sim/sim_enumerator.h"
#include "os/audio/sim/sim_input_device.h"
#include "os/audio/sim/sim_state.h"

namespace murmurscope::os::audio {

// The switch has no default, so compilers can warn about an enumerator without a name; the
// question mark covers values outside the enum.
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

SimAudioSystem::SimAudioSystem(SimClock::Mode mode)
    : clock_(std::make_unique<SimClock>(mode)), state_(std::make_shared<State>(*clock_)) {
  // The clock keeps the hook for its whole life, and its ticker may still run after state_ is
  // destroyed, as members go in reverse order. With a weak pointer such a tick does nothing, and
  // the hook does not keep State alive.
  std::weak_ptr<State> weak = state_;
  clock_->add_tick_hook([weak](AudioClock::TimePoint now) {
    if (auto state = weak.lock()) state->tick(now);
  });
}

SimAudioSystem::~SimAudioSystem() = default;

SimClock& SimAudioSystem::sim_clock() { return *clock_; }
AudioClock& SimAudioSystem::clock() { return *clock_; }

// An input with a known id is replaced, not duplicated, and moves to the end of the list. The
// default and the running streams are left as they are.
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
    // Marked even when the stream is not playing, so deliver() skips it and a second removal does
    // not report again; only a playing stream hears the error.
    stream->failed = true;
    if (stream->playing) stream->on_error(AudioError{AudioError::Kind::DeviceNotAvailable, {}});
  }
}

void SimAudioSystem::set_default_input(std::optional<std::string> id) {
  {
    std::lock_guard lock(state_->mutex);
    state_->default_input = id;
  }
  // Sent after the lock is released, so a subscriber can call back into this system. No default is
  // passed as an empty id.
  state_->notify(Flow::Capture, Role::Console, id.value_or(""));
}

void SimAudioSystem::add_render(SimRenderSpec spec) {
  std::lock_guard lock(state_->mutex);
  std::erase_if(state_->renders, [&](const SimRenderSpec& s) { return s.id == spec.id; });
  state_->renders.push_back(std::move(spec));
}

// Collects the open loopbacks under the State mutex but marks them under their own, so the two are
// not held together here. The shared pointers keep them alive in between.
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
  // Wakes threads waiting on the clock to check again at once rather than at their next poll.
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
    // The roles are stored before the first notification: when no role is given, a subscriber told
    // about Console already finds the new id under Multimedia and Communications.
    for (Role r : roles) state_->default_render[r] = id;
  }
  for (Role r : roles) state_->notify(Flow::Render, r, id);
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
    // Does not set failed, unlike remove_input(), so deliver() still serves a playing stream
    // afterwards. Streams that are not playing are told too.
    if (stream->alive) stream->on_error(error);
  }
}

void SimAudioSystem::deliver(const std::string& input_id, SampleFormat format,
                             std::span<const std::byte> data) {
  for (auto& stream : state_->streams_of(input_id)) {
    std::lock_guard lock(stream->callback_mutex);
    if (stream->alive && stream->playing && !stream->failed) {
      // The count is in samples over all channels, not frames: 1920 bytes of F32 are 480 samples,
      // or 240 stereo frames. A trailing part of a sample is not counted.
      stream->on_data(InputBlock{format, data.data(), data.size() / sample_bytes(format)});
    }
  }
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
  // Asked before the mutex is taken: an injected delay sleeps on the sim clock, and holding the
  // mutex would block the other methods meanwhile. A failed call is not counted in the balance.
  if (auto fault = state_->call(SimOp::InitThread)) return std::unexpected(fault->text);
  std::lock_guard lock(state_->mutex);
  ++state_->thread_inits;
  return {};
}

void SimAudioSystem::uninit_thread() {
  std::lock_guard lock(state_->mutex);
  // Logged by hand as there is no SimOp for it, so no fault can be injected here. Extra calls
  // drive the balance below zero.
  state_->calls.push_back("uninit_thread");
  --state_->thread_inits;
}

std::shared_ptr<InputDevice> SimAudioSystem::default_input_device() {
  if (state_->call(SimOp::DefaultInputDevice)) return nullptr;
  std::lock_guard lock(state_->mutex);
  // The default may name an input that was never added; that counts as no default.
  if (!state_->default_input || !state_->input_locked(*state_->default_input)) return nullptr;
  return std::make_shared<SimInputDevice>(state_, *state_->default_input);
}

std::expected<std::unique_ptr<DeviceEnumerator>, std::string> SimAudioSystem::create_enumerator() {
  if (auto fault = state_->call(SimOp::CreateEnumerator)) return std::unexpected(fault->text);
  return std::make_unique<SimEnumerator>(state_);
}

}  // namespace murmurscope::os::audio
