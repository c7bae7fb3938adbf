#include "transcriber/stt_worker.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "log_pipeline/log.h"

namespace murmurscope::transcriber {
namespace {

constexpr auto kStatisticsPeriod = std::chrono::seconds(300);
// The thread's start report follows at once unless the thread is stuck.
constexpr auto kStartReportBound = std::chrono::seconds(10);
constexpr auto kFailedThreadJoinBound = std::chrono::seconds(5);
// The service takes no frame under 50 ms: the blocks that complete one are taken in one wake.
constexpr std::size_t kFrameFrames = platform::stt::kCaptureRateHz / 20;
// An empty channel is waited on for a whole frame's blocks at most this long at a time.
constexpr auto kBatchWait = std::chrono::milliseconds(100);

// Which blocks complete the next frame: the audio handed to the stream since the last frame was
// complete, and so the count of blocks like the last one still wanting.
class FrameBatches {
 public:
  explicit FrameBatches(bool stereo) : frame_samples_(kFrameFrames * (stereo ? 2 : 1)) {}
  void took(std::size_t samples) {
    if (samples == 0) return;
    last_ = samples;
    pending_ += samples;
    if (pending_ >= frame_samples_) pending_ = 0;  // the stream sends the frame, and all of it
  }
  std::size_t blocks_wanted() const {
    if (last_ == 0) return 1;
    return (frame_samples_ - pending_ + last_ - 1) / last_;
  }

 private:
  const std::size_t frame_samples_;
  std::size_t pending_ = 0;
  std::size_t last_ = 0;
};

}  // namespace

void SttThreadStatistics::sample_depth(std::uint64_t depth) { inbound_queue_depth.sample(depth); }

std::string SttThreadStatistics::debug() const {
  return fmt::format(
      "SttThreadStatistics {{ min_inbound_queue_depth: {}, max_inbound_queue_depth: {}, "
      "processed_batches: {}, push_audio_failures: {} }}",
      inbound_queue_depth.min, inbound_queue_depth.max, processed_batches, push_audio_failures);
}

SttWorkerResult stt_worker_thread(std::shared_ptr<platform::stt::AssemblyStream> stream,
                                  platform::stt::TextOutputCallback subscriber,
                                  base::Receiver<AudioBlock> audio, std::string label,
                                  base::Sender<SttStartResult> start_result) {
  stream->subscribe(std::move(subscriber));
  if (auto started = stream->start(); !started) {
    if (!start_result.send(std::unexpected(started.error())))
      throw std::runtime_error("Failed to propagate start error for STT");
    return {};
  }
  if (!start_result.send(SttStartResult{})) {
    (void)stream->close();
    throw std::runtime_error("Failed to confirm start of STT");
  }
  start_result = {};

  SttThreadStatistics statistics;
  auto period_start = std::chrono::steady_clock::now();
  std::uint64_t total = 0;
  float peak = 0.0F;
  FrameBatches batches(stream->stereo());
  while (true) {
    const std::size_t depth = audio.len();
    statistics.sample_depth(depth);
    if (std::chrono::steady_clock::now() - period_start > kStatisticsPeriod) {
      SttThreadStatistics copy = statistics;
      statistics = {};
      log::info(kTarget, "{}: periodic statistics: {}", label, copy.debug());
      period_start = std::chrono::steady_clock::now();
    }
    // Nothing the stream could send sooner: one wake per frame rather than one per block.
    if (depth == 0) (void)audio.wait_for_count(batches.blocks_wanted(), kBatchWait);
    auto block = audio.recv();
    if (!block) break;
    batches.took((*block)->size());
    ++statistics.processed_batches;
    ++total;
    for (float sample : **block) {
      const float magnitude = std::fabs(sample);
      if (magnitude > peak) peak = magnitude;  // NaN compares false and is ignored
    }
    if (!stream->push_audio(**block)) ++statistics.push_audio_failures;
  }
  log::info(kTarget, "{}: final statistics: {}", label, statistics.debug());
  if (statistics.push_audio_failures != 0)
    log::warn(kTarget, "{}: push_audio failures {}", label, statistics.push_audio_failures);
  (void)stream->close();
  return {total, peak, std::move(stream)};
}

std::expected<SttThread, platform::audio::TranscriberError> start_stt_backend_thread(
    std::shared_ptr<platform::stt::AssemblyStream> stream, base::Receiver<AudioBlock> audio,
    std::string label, platform::stt::TextOutputCallback subscriber) {
  using platform::audio::TranscriberError;
  auto [report_sender, reports] = base::make_channel<SttStartResult>(1);
  auto thread = SttThread::spawn(
      fmt::format("stt-backend-{}", label),
      [stream = std::move(stream), subscriber = std::move(subscriber), audio = std::move(audio),
       sender = std::move(report_sender), label]() mutable {
        return stt_worker_thread(std::move(stream), std::move(subscriber), std::move(audio), label,
                                 std::move(sender));
      });
  if (!thread) {
    return std::unexpected(TranscriberError::stt_backend_error(platform::stt::SttBackendError(
        platform::stt::SttBackendError::Kind::InitFailed,
        fmt::format("Failed to start backend: {}", thread.error()))));
  }
  auto report = reports.recv_for(kStartReportBound);
  if (report && *report) return std::move(*thread);
  (void)thread->join_for(kFailedThreadJoinBound);
  if (report) return std::unexpected(TranscriberError::stt_backend_error(report->error()));
  return std::unexpected(TranscriberError::initialize_error(fmt::format(
      "Backend start channel closed for {}: {}", label,
      report.error() == base::ChannelError::Timeout ? "timed out waiting on channel"
                                                    : "receiving on a closed channel")));
}

}  // namespace murmurscope::transcriber
