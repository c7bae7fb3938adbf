#include "platform/stt/assembly_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "base/fatal_stop.h"
#include "log_pipeline/log.h"
#include "platform/stt/log_target.h"
#include "platform/stt/pcm/pcm.h"

namespace murmurscope::platform::stt {
namespace {

constexpr std::uint32_t kOutputRateHz = 16000;

[[noreturn]] void broken_precondition(const char* message) {
  log::error(kRealtimeTarget, "{}", message);
  log::flush(std::chrono::milliseconds(500));
  base::fatal_stop(message);
}

}  // namespace

AssemblyStream::AssemblyStream(SessionTokenProvider token_provider, AudioSource source, bool stereo,
                               SttMode mode, SttEnvironment environment,
                               std::uint32_t input_rate_hz)
    : token_provider_(std::move(token_provider)),
      connected_(std::make_shared<std::atomic<bool>>(true)),
      stereo_(stereo),
      source_(source),
      source_label_(source),
      mode_(mode),
      environment_(std::move(environment)),
      input_rate_hz_(input_rate_hz) {}

AssemblyStream::~AssemblyStream() = default;

void AssemblyStream::subscribe(TextOutputCallback callback) { subscriber_ = std::move(callback); }

std::expected<void, SttBackendError> AssemblyStream::start() {
  if (!subscriber_) broken_precondition("Must subscribe before calling start.");
  if (!token_provider_ || !source_) broken_precondition("AssemblyStream::start called twice");
  SessionTokenProvider token_provider = std::move(token_provider_);
  token_provider_ = nullptr;
  AudioSource source = *source_;
  source_.reset();
  TextOutputCallback subscriber = std::move(subscriber_);
  subscriber_ = nullptr;

  connected_->store(false);
  auto strand = boost::asio::make_strand(environment_.executor);
  auto waker = std::make_shared<LoopWaker>(strand);
  auto [close_tx, close_rx] = base::make_channel<CloseSignal>(1);
  auto [audio_tx, audio_rx] = base::make_channel<AudioChunk>(kAudioChannelCapacity);
  close_sender_.emplace(std::move(close_tx), waker);
  auto audio_gate = std::make_shared<AudioWakeGate>();
  audio_sender_.emplace(std::move(audio_tx), waker, audio_gate);
  completion_ = std::make_shared<LoopCompletion>();

  RealtimeConnector connector = environment_.connector;
  if (!connector) {
    connector = [config = environment_.realtime](std::string session_token, SttMode mode) {
      return connect_realtime(std::move(session_token), mode, config);
    };
  }
  log::info(kRealtimeTarget, "Starting AssemblyAI transcription for {}", source);
  TranscriptionLoop loop{std::move(token_provider),
                         source,
                         stereo_,
                         mode_,
                         std::move(close_rx),
                         std::move(audio_rx),
                         std::move(audio_gate),
                         std::move(subscriber),
                         connected_,
                         waker,
                         std::move(connector),
                         environment_.timings,
                         completion_,
                         std::move(on_status_)};
  boost::asio::co_spawn(strand, transcription_task(std::move(loop)), boost::asio::detached);
  return {};
}

std::expected<void, SttBackendError> AssemblyStream::push_audio(std::span<const float> samples) {
  if (samples.empty() || closed_) return {};
  AudioChunk chunk{pushed_bytes_,
                   pcm::to_speech_pcm(samples, stereo_, input_rate_hz_, kOutputRateHz)};
  if (!audio_sender_) {
    log::debug(kRealtimeTarget,
               "Dropping AssemblyAI audio because no active transcription loop is running");
    return {};
  }
  // A chunk dropped on a full channel still takes its time: the loop fills the gap.
  pushed_bytes_ += chunk.bytes.size();
  auto sent = audio_sender_->try_send(std::move(chunk));
  if (!sent && sent.error() == base::ChannelError::Closed) {
    return std::unexpected(
        SttBackendError::io_error("Failed to send audio to async loop: channel disconnected"));
  }
  return {};
}

std::expected<void, SttBackendError> AssemblyStream::close() {
  closed_ = true;
  connected_->store(false);
  if (close_sender_) {
    if (auto sent = close_sender_->try_send(CloseSignal{}); !sent) {
      log::warn(kRealtimeTarget, "Failed to send AssemblyAI close signal: {}",
                base::channel_error_text(sent.error()));
    }
    close_sender_.reset();
  }
  audio_sender_.reset();
  return {};
}

bool AssemblyStream::wait_finished(std::chrono::milliseconds bound) const {
  return !completion_ || completion_->wait_for(bound);
}

std::unique_ptr<AssemblyStream> select_stt_backend(SessionTokenProvider token_provider,
                                                   AudioSource source, bool stereo,
                                                   std::optional<std::string_view> language,
                                                   SttEnvironment environment) {
  SttMode mode = select_stt_mode(source, language);
  return std::make_unique<AssemblyStream>(std::move(token_provider), source, stereo, mode,
                                          std::move(environment));
}

}  // namespace murmurscope::platform::stt
