#include "platform/audio/system_audio/loopback_thread.h"

#include <vector>

#include "log_pipeline/log.h"
#include "platform/audio/system_audio/endpoint_choice.h"

namespace murmurscope::platform::audio::system_audio {
namespace {

using audio_errors::CaptureRuntimeError;
using Kind = AudioSourceError::Kind;

class LoopbackCapture {
 public:
  explicit LoopbackCapture(LoopbackThreadArgs& args) : args_(args), clock_(args.audio->clock()) {}

  // Runs until a stop signal or an error; the error is what ends the thread.
  std::optional<AudioSourceError> run() {
    if (auto ready = set_up(); !ready) return ready.error();
    if (auto sent = args_.start.try_send(SystemAudioSource::StartMessage(device_info_)); !sent) {
      // The caller gave up waiting and has sent the stop signal: carry on until we see it.
    }
    last_check_ = clock_.now();
    return capture_loop();
  }

 private:
  std::expected<void, AudioSourceError> set_up() {
    own_pid_ = args_.processes->own_pid();
    auto enumerator = args_.audio->create_enumerator();
    if (!enumerator)
      return std::unexpected(AudioSourceError(Kind::InitializationFailed, enumerator.error()));
    enumerator_ = std::move(*enumerator);
    auto chosen = choose_loopback_endpoint(*enumerator_, *args_.processes, own_pid_);
    if (!chosen) {
      return std::unexpected(AudioSourceError(Kind::DeviceUnavailable, chosen.error().display()));
    }
    auto client = open_loopback_client(*chosen->endpoint);
    if (!client) return std::unexpected(client.error());
    client_ = std::move(*client);
    log::info(kTarget, "Windows system audio mode: endpoint loopback on \"{}\" ({})", chosen->name,
              chosen->reason.display());
    device_info_ = DeviceInfo{chosen->name, os::audio::kLoopbackSampleRate,
                              os::audio::kLoopbackChannels, true};
    current_id_ = chosen->id;
    return {};
  }

  std::optional<AudioSourceError> capture_loop() {
    for (;;) {
      auto signal = args_.stop.try_recv();
      // A stop signal ends the loop; so does a stop sender released without one.
      if (signal || signal.error() == base::ChannelError::Closed) break;
      if (clock_.now() - last_check_ >= kEndpointCheckInterval) {
        last_check_ = clock_.now();
        check_endpoint();
      }
      if (!client_->wait(kEventWait)) continue;
      samples_.clear();
      auto read = client_->read([this](const os::audio::LoopbackPacket& packet) {
        if (packet.silent) {
          // The data of a packet flagged silent is undefined: it is silence.
          samples_.insert(samples_.end(), packet.samples.size(), 0.0f);
        } else {
          samples_.insert(samples_.end(), packet.samples.begin(), packet.samples.end());
        }
      });
      if (!read) {
        // Released without stop(): the client is broken.
        client_.reset();
        report_dropped();
        auto kind = read.error().device_gone ? CaptureRuntimeError::Kind::DeviceUnavailable
                                             : CaptureRuntimeError::Kind::Unknown;
        return AudioSourceError(CaptureRuntimeError(kind, read.error().text));
      }
      // What does not fit is dropped, the newest of the batch.
      if (!samples_.empty()) note_dropped(samples_.size() - args_.producer.push(samples_));
    }
    report_dropped();
    auto stopped = client_->stop();
    client_.reset();
    if (!stopped) return AudioSourceError(Kind::StopFailed, stopped.error());
    return std::nullopt;
  }

  void check_endpoint() {
    auto chosen = choose_loopback_endpoint(*enumerator_, *args_.processes, own_pid_);
    if (!chosen) {
      pending_.reset();
      log::warn(kTarget, "Windows system audio could not check output devices: {}",
                chosen.error().display());
      return;
    }
    if (chosen->id == current_id_) {
      pending_.reset();
      return;
    }
    if (pending_ && pending_->id == chosen->id) {
      if (++pending_->count >= 2) move_to(*chosen);
      return;
    }
    pending_ = Pending{chosen->id, 1};
  }

  void move_to(const LoopbackEndpoint& chosen) {
    auto client = open_loopback_client(*chosen.endpoint);
    if (!client) {
      // The pending endpoint stays, so every later check that picks it tries again.
      log::warn(kTarget, "Windows system audio could not move to \"{}\": {}. Staying put.",
                chosen.name, client.error().display());
      return;
    }
    (void)client_->stop();
    client_ = std::move(*client);
    log::info(kTarget, "Windows system audio moved to \"{}\" ({})", chosen.name,
              chosen.reason.display());
    current_id_ = chosen.id;
    pending_.reset();
  }

  // Drops of a full ring are counted per episode and logged once when it ends: after a second
  // without a drop, or with the capture.
  void note_dropped(std::size_t count) {
    const auto now = clock_.now();
    if (count > 0) {
      dropped_ += count;
      last_drop_ = now;
    } else if (dropped_ > 0 && now - last_drop_ >= kDropEpisodeGap) {
      report_dropped();
    }
  }
  void report_dropped() {
    if (dropped_ == 0) return;
    log::warn(kTarget, "Windows system audio: dropped {} samples, the capture ring was full",
              dropped_);
    dropped_ = 0;
  }

  static constexpr auto kDropEpisodeGap = std::chrono::seconds(1);

  struct Pending {
    std::string id;
    std::uint32_t count = 0;
  };

  LoopbackThreadArgs& args_;
  os::audio::AudioClock& clock_;
  std::uint32_t own_pid_ = 0;
  std::unique_ptr<os::audio::DeviceEnumerator> enumerator_;
  std::unique_ptr<os::audio::LoopbackClient> client_;
  DeviceInfo device_info_;
  std::string current_id_;
  std::optional<Pending> pending_;
  os::audio::AudioClock::TimePoint last_check_{};
  std::vector<float> samples_;  // reused; grows only with a larger wake-up
  std::uint64_t dropped_ = 0;
  os::audio::AudioClock::TimePoint last_drop_{};
};

}  // namespace

std::expected<std::unique_ptr<os::audio::LoopbackClient>, AudioSourceError> open_loopback_client(
    os::audio::RenderEndpoint& endpoint) {
  auto client = endpoint.open_loopback();
  if (client) return std::move(*client);
  auto kind = client.error().stage == os::audio::LoopbackOpenError::Stage::Start
                  ? Kind::StartFailed
                  : Kind::InitializationFailed;
  return std::unexpected(AudioSourceError(kind, client.error().text));
}

void loopback_capture_thread(LoopbackThreadArgs args) {
  std::optional<AudioSourceError> error;
  if (auto init = args.audio->init_thread(); !init) {
    error = AudioSourceError(Kind::InitializationFailed, init.error());
  } else {
    {
      LoopbackCapture capture(args);
      error = capture.run();
    }
    args.audio->uninit_thread();
  }
  if (error) {
    auto sent = args.start.try_send(SystemAudioSource::StartMessage(std::unexpected(*error)));
    // Closed: the start has returned and nobody reads the start channel; the worker hears it.
    if (!sent && sent.error() == base::ChannelError::Closed && args.notifier) {
      args.notifier(std::move(*error));
    }
  }
}

}  // namespace murmurscope::platform::audio::system_audio
