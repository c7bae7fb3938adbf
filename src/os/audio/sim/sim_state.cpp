/*
 * Drives the simulation: tick turns clock time into audio for streams and loopbacks, notify runs
 * the default-change callbacks, and call logs operations and applies scripted faults. The state's
 * mutex is held to copy what is needed and released before a stream or subscriber callback runs or
 * a delay is slept, so that those may use the state themselves. Functions ending in _locked expect
 * the caller to hold that mutex.
 */
#include "os/audio/sim/sim_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace murmurscope::os::audio {
namespace {

double seconds_since(AudioClock::TimePoint epoch, AudioClock::TimePoint now) {
  return std::chrono::duration<double>(now - epoch).count();
}

// Generated float frames in the device's sample format.
void encode(SampleFormat format, const std::vector<float>& values, std::vector<std::byte>& out) {
  out.resize(values.size() * sample_bytes(format));
  for (std::size_t i = 0; i < values.size(); ++i) {
    float x = std::clamp(values[i], -1.0f, 1.0f);
    switch (format) {
      case SampleFormat::I16: {
        // Scaling by 32767 keeps both ends in range: 1.0 gives 32767 and -1.0 gives -32767.
        auto v = static_cast<std::int16_t>(std::lrint(x * 32767.0f));
        std::memcpy(out.data() + i * 2, &v, 2);
        break;
      }
      case SampleFormat::U16: {
        // Unsigned samples centre on 32768: 0.0 gives 32768, 1.0 gives 65535 and -1.0 gives 1.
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

std::uint64_t frame_at(AudioClock::TimePoint epoch, AudioClock::TimePoint now, std::uint32_t rate) {
  // The small addition makes up for rounding in the product: 0.29 s at a rate of 100 computes as
  // just under 29, which floor alone would turn into 28.
  return static_cast<std::uint64_t>(std::floor(seconds_since(epoch, now) * rate + 1e-9));
}

AudioError audio_error(const SimFault& fault) { return AudioError{fault.audio_kind, fault.text}; }

void SimAudioSystem::State::ring_capture_watchers_locked() {
  // Rings the live doorbells and drops the expired ones in a single pass.
  std::erase_if(capture_watchers, [](const std::weak_ptr<base::Doorbell>& weak) {
    auto doorbell = weak.lock();
    if (doorbell) doorbell->ring();
    return !doorbell;
  });
  clock.notify();
}

std::optional<SimFault> SimAudioSystem::State::call(SimOp op, const std::string& target) {
  std::optional<SimFault> fault;
  {
    std::lock_guard lock(mutex);
    std::string entry(sim_op_name(op));
    if (!target.empty()) entry += " " + target;
    calls.push_back(std::move(entry));
    // The first fault in list order that matches wins; one with an empty target matches every
    // target of its operation.
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (it->first != op) continue;
      if (!it->second.target.empty() && it->second.target != target) continue;
      fault = it->second;
      // A count of 2 serves two calls and is erased on the second; a count of 0 is never used up.
      // The fault was copied above because erasing destroys the entry and invalidates the
      // iterator, hence also the break.
      if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
      break;
    }
  }
  // Slept without the mutex, so other threads and the clock's ticks can go on during the delay.
  if (fault && fault->delay > AudioClock::Duration::zero()) clock.sleep_for(fault->delay);
  // A fault that is not set to fail only delays the call, which then succeeds.
  if (fault && !fault->fail) return std::nullopt;
  return fault;
}

// The pointer leads into the inputs vector, so it must not be used after the lock is released or
// the vector changes.
const SimInputSpec* SimAudioSystem::State::input_locked(const std::string& id) const {
  for (const auto& spec : inputs) {
    if (spec.id == id) return &spec;
  }
  return nullptr;
}

const SimRenderSpec* SimAudioSystem::State::render_locked(const std::string& id) const {
  for (const auto& spec : renders) {
    if (spec.id == id) return &spec;
  }
  return nullptr;
}

std::vector<std::shared_ptr<SimStream>> SimAudioSystem::State::streams_of(
    const std::string& device_id) {
  std::vector<std::shared_ptr<SimStream>> out;
  std::lock_guard lock(mutex);
  for (auto& stream : alive(streams)) {
    if (stream->device_id == device_id) out.push_back(std::move(stream));
  }
  return out;
}

void SimAudioSystem::State::notify(Flow flow, Role role, const std::string& device_id) {
  std::vector<std::shared_ptr<SimSubscriber>> targets;
  {
    std::lock_guard lock(mutex);
    // Strong references keep each subscriber alive once the mutex is released, and the callbacks
    // can then query the enumerator without deadlock.
    targets = alive(subscribers);
  }
  for (auto& subscriber : targets) {
    std::lock_guard lock(subscriber->mutex);
    // A subscriber may have unsubscribed since the list was copied. Its own lock is held during
    // the callback, so unsubscribe waits for it, and a callback must not unsubscribe itself.
    if (subscriber->alive) subscriber->callback(flow, role, device_id);
  }
}

void SimAudioSystem::State::tick(AudioClock::TimePoint now) {
  std::vector<std::shared_ptr<SimStream>> live_streams_now;
  std::vector<std::shared_ptr<SimLoopback>> live_loopbacks_now;
  {
    std::lock_guard lock(mutex);
    live_streams_now = alive(streams);
    live_loopbacks_now = alive(loopbacks);
  }
  for (auto& stream : live_streams_now) deliver_stream(*stream, now);
  for (auto& loopback : live_loopbacks_now) deliver_loopback(*loopback, now);
  // Comes after all deliveries, so a waiter such as SimLoopbackClient::wait finds the new packets
  // when it wakes.
  clock.notify();
}

void SimAudioSystem::State::deliver_stream(SimStream& stream, AudioClock::TimePoint now) {
  SimSignal signal;
  {
    std::lock_guard lock(mutex);
    auto* spec = input_locked(stream.device_id);
    if (!spec) return;
    // Copied so that the signal can be evaluated after the lock is released, even if the spec is
    // removed meanwhile.
    signal = spec->signal;
  }
  std::vector<float> values;
  std::vector<std::byte> bytes;
  std::lock_guard callback_lock(stream.callback_mutex);
  if (!stream.alive || !stream.playing || stream.failed) return;
  const auto rate = stream.request.sample_rate;
  const auto channels = stream.request.channels;
  const auto due = frame_at(clock.epoch(), now, rate);
  // Delivers whole blocks only. With blocks of 480, next_frame 0 and 1000 frames due, it sends the
  // blocks at 0 and 480 and leaves 40 frames for a later tick. A long clock step thus yields
  // several callbacks in order.
  while (due >= stream.next_frame + stream.block_frames) {
    values.resize(stream.block_frames * channels);
    for (std::size_t f = 0; f < stream.block_frames; ++f) {
      // Time counts from the epoch and not from play, which keeps all devices on one timeline.
      double t = static_cast<double>(stream.next_frame + f) / rate;
      for (std::uint16_t c = 0; c < channels; ++c) values[f * channels + c] = signal(t, c);
    }
    stream.next_frame += stream.block_frames;
    encode(stream.request.format, values, bytes);
    stream.on_data(InputBlock{stream.request.format, bytes.data(), values.size()});
  }
}

void SimAudioSystem::State::deliver_loopback(SimLoopback& loopback, AudioClock::TimePoint now) {
  SimSignal signal;
  bool silent_flag = false;
  {
    std::lock_guard lock(mutex);
    auto* spec = render_locked(loopback.endpoint_id);
    if (!spec) return;
    signal = spec->signal;
    silent_flag = spec->packets_flagged_silent;
  }
  // Each packet holds 10 ms of audio.
  constexpr std::uint64_t kPacketFrames = kLoopbackSampleRate / 100;
  std::lock_guard lock(loopback.mutex);
  // Checked under the loopback's lock, so nothing is queued once the endpoint is marked gone.
  if (loopback.gone) return;
  const auto due = frame_at(clock.epoch(), now, kLoopbackSampleRate);
  // Catches up in whole packets as deliver_stream does, but queues them for read instead of
  // calling back.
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

}  // namespace murmurscope::os::audio
