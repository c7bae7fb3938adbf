/*
 * Runs the two capture workers of a recording, each on its own thread, and turns their start and
 * stop into calls that wait a bounded time. A start moves the slot's source and producer into the
 * worker's config, spawns the thread and blocks until the worker reports; only a success leaves a
 * command sender, doorbell and thread in the slot. A stop takes them out again, queues Stop, rings
 * the doorbell and joins. Producers must be set before a start, since the worker takes them along.
 */
#include "platform/audio/manager/audio_manager.h"

#include <fmt/format.h>

#include "log_pipeline/log.h"

namespace murmurscope::platform::audio::manager {
namespace {

AudioSourceError init_failed(std::string text) {
  return AudioSourceError(AudioSourceError::Kind::InitializationFailed, std::move(text));
}

// stop_worker formats these at run time, so each must keep exactly one placeholder, for the
// channel error text.
constexpr std::string_view kMicStopFailed = "Failed to send stop signal to mic worker thread: {}";
constexpr std::string_view kSystemStopFailed =
    "Failed to send stop signal to system audio thread: {}";

}  // namespace

AudioManager::AudioManager(std::shared_ptr<os::audio::AudioSystem> audio,
                           std::unique_ptr<CaptureSource> microphone,
                           std::unique_ptr<CaptureSource> system_audio, ManagerTimings timings)
    : audio_(std::move(audio)),
      timings_(timings),
      microphone_{"microphone", std::move(microphone), {}, std::nullopt},
      system_audio_{"system audio", std::move(system_audio), {}, std::nullopt} {}

AudioManager::~AudioManager() {
  if (microphone_.worker) stop_worker(microphone_, kMicStopFailed);
  if (system_audio_.worker) stop_worker(system_audio_, kSystemStopFailed);
}

void AudioManager::set_producers(audio_processor::SampleRingProducer microphone,
                                 audio_processor::SampleRingProducer system_audio) {
  microphone_.producer = std::move(microphone);
  system_audio_.producer = std::move(system_audio);
}

std::expected<void, AudioSourceError> AudioManager::start_microphone(
    DeviceInfoCallback on_device_info) {
  return start_worker(microphone_, os::audio::Flow::Capture, 1, std::move(on_device_info));
}

std::expected<void, AudioSourceError> AudioManager::start_system_audio(
    DeviceInfoCallback on_device_info) {
  return start_worker(system_audio_, os::audio::Flow::Render, 2, std::move(on_device_info));
}

void AudioManager::stop_microphone() { stop_worker(microphone_, kMicStopFailed); }
void AudioManager::stop_system_audio() { stop_worker(system_audio_, kSystemStopFailed); }

std::expected<void, AudioSourceError> AudioManager::start_worker(
    Slot& slot, os::audio::Flow flow, std::uint8_t channels, DeviceInfoCallback on_device_info) {
  const std::string& label = slot.label;
  // Empty once a start has taken it. A failed start does not give the source back, so a slot can
  // be started only once.
  if (!slot.source)
    return std::unexpected(init_failed(fmt::format("{} source already taken", label)));
  auto [confirmation_sender, confirmation] = base::make_channel<StartConfirmation>(1);
  auto [command_sender, commands] = base::make_channel<WorkerNotification>(kCommandCapacity);
  auto doorbell = std::make_shared<base::Doorbell>();

  AudioWorkerConfig config;
  config.label = label;
  config.audio = audio_;
  config.source = std::move(slot.source);
  config.commands = std::move(commands);
  // The worker gets its own sender because source errors and device changes travel through the
  // same queue as Stop.
  config.command_sender = command_sender;
  config.doorbell = doorbell;
  config.start_confirmation = std::move(confirmation_sender);
  config.output = std::move(slot.producer);
  // Runs on the worker's thread, before the start report and again after each restart, so it must
  // not wait for the caller blocked below.
  config.on_device_info = std::move(on_device_info);
  config.flow = flow;
  config.output_channels = channels;
  config.output_sample_rate = 48000;

  auto thread = base::OutcomeThread<std::monostate>::spawn(
      fmt::format("murmurscope-{}-capture", label), [config = std::move(config)]() mutable {
        audio_worker_thread(std::move(config));
        return std::monostate{};
      });
  if (!thread) {
    return std::unexpected(
        init_failed(fmt::format("Failed to spawn {} capture worker: {}", label, thread.error())));
  }

  auto report = confirmation.recv_for(timings_.start_confirmation_limit);
  // Two layers: the outer result says whether a report came at all, the inner one whether the
  // source started.
  if (report && *report) {
    slot.worker.emplace(RunningWorker{std::move(command_sender), doorbell, std::move(*thread)});
    return {};
  }
  if (report) {
    // The worker ends by itself after a failed start.
    (void)thread->join_for(timings_.worker_join_bound);
    return std::unexpected(report->error());
  }
  if (report.error() == base::ChannelError::Timeout) {
    log::error(kTarget, "{} audio worker did not confirm startup within 10 seconds", label);
    (void)command_sender.send_for(WorkerNotification::stop(), timings_.worker_join_bound);
    doorbell->ring();
    if (auto joined = thread->join_for(timings_.worker_join_bound); !joined)
      log::error(kTarget, "Failed to join {} capture worker: {}", label, joined.error());
    return std::unexpected(
        init_failed(fmt::format("Timed out waiting for {} worker startup", label)));
  }
  // The worker's end of the channel went away without a report, which happens only as its body
  // ends, so a join is enough and no Stop is sent.
  log::error(kTarget,
             "{} audio worker did not receive init confirmation message because the channel "
             "disconnected",
             label);
  if (auto joined = thread->join_for(timings_.worker_join_bound); !joined)
    log::error(kTarget, "Failed to join {} capture worker: {}", label, joined.error());
  return std::unexpected(init_failed(fmt::format("{} worker startup channel disconnected", label)));
}

void AudioManager::stop_worker(Slot& slot, std::string_view failed_send_format) {
  // A moved-from manager keeps an emptied worker: nothing runs there.
  if (!slot.worker || !slot.worker->commands) return;
  // Emptying the slot first makes a second stop, or the destructor after an explicit stop, return
  // at once.
  RunningWorker worker = std::move(*slot.worker);
  slot.worker.reset();
  auto sent = worker.commands.send_for(WorkerNotification::stop(), timings_.worker_join_bound);
  worker.commands = {};
  // Rung after the send, so that a worker woken from its sleep finds the command already queued.
  if (worker.doorbell) worker.doorbell->ring();
  // Stop could not be queued, either because the worker has ended and its receiver is gone or
  // because the queue stayed full for the whole bound. Waiting for the thread could then take
  // another full bound, so it is let go.
  if (!sent) {
    log::error(kTarget, fmt::runtime(failed_send_format), base::channel_error_text(sent.error()));
    worker.thread.detach();
    return;
  }
  if (auto joined = worker.thread.join_for(timings_.worker_join_bound); !joined) {
    log::error(kTarget, "Failed to join {} capture worker: {}", slot.label, joined.error());
  }
}

}  // namespace murmurscope::platform::audio::manager
