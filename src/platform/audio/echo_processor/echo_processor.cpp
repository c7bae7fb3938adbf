/*
 * Cleans the microphone signal in steps driven by its caller. A step creates the canceller and the
 * suppressor if they are missing, drains whole system blocks into the canceller's render side,
 * then runs whole microphone frames through canceller and suppressor. Samples short of a whole
 * block stay in their ring for a later step. Both rings have to be attached first, or the step
 * throws.
 */
#include "platform/audio/echo_processor/echo_processor.h"

#include <stdexcept>
#include <string_view>

#include "log_pipeline/log.h"
#include "platform/audio/audio_errors/aec_error.h"

namespace murmurscope::platform::audio::echo_processor {

namespace {
constexpr std::string_view kTarget = "Murmurscope::platform::audio::echo_processor";
constexpr const char* kNotAttached = "Attach ring buffers consumers before calling process_audio";
}  // namespace

using audio_errors::AecError;

EchoProcessor::EchoProcessor(EchoBackends backends) : backends_(std::move(backends)) {}

// Only the readers change: a canceller that already exists keeps its state.
void EchoProcessor::attach_ring_consumers(audio_processor::SampleRingConsumer system,
                                          audio_processor::SampleRingConsumer microphone) {
  system_ = std::move(system);
  microphone_ = std::move(microphone);
}

EchoOutputs EchoProcessor::process_audio() {
  EchoOutputs outputs;
  process_audio(outputs);
  return outputs;
}

void EchoProcessor::process_audio(EchoOutputs& outputs) {
  ensure_aec();
  feed_sa_consumer(outputs.system);
  feed_mic_consumer(outputs.raw_microphone, outputs.cleaned_microphone);
}

// canceller_ alone marks that both components exist. They are stored only after both were created,
// so the microphone half can use suppressor_ without a check of its own, and a failed attempt
// leaves nothing behind and is repeated at the next call.
void EchoProcessor::ensure_aec() {
  if (canceller_) return;
  // Calling an empty std::function would throw std::bad_function_call; the test turns a missing
  // factory into the ordinary error path.
  auto canceller = backends_.create_canceller
                       ? backends_.create_canceller(EchoCancellerSettings{})
                       : std::unexpected(std::string("no echo canceller was given"));
  if (!canceller) {
    log::error(kTarget, "{}", AecError::init_error(canceller.error()).display());
    throw std::runtime_error("Critical: Could not instantiate AecProcessor");
  }
  auto suppressor = backends_.create_suppressor
                        ? backends_.create_suppressor()
                        : std::unexpected(std::string("no noise suppressor was given"));
  if (!suppressor) {
    log::error(kTarget, "{}", AecError::init_error(suppressor.error()).display());
    throw std::runtime_error("Critical: Could not instantiate AecProcessor");
  }
  canceller_ = std::move(*canceller);
  suppressor_ = std::move(*suppressor);
  canceller_out_.fill(0.0f);
  suppressor_in_.fill(0.0f);
}

std::vector<float> EchoProcessor::feed_sa_consumer() {
  std::vector<float> rendered;
  feed_sa_consumer(rendered);
  return rendered;
}

void EchoProcessor::feed_sa_consumer(std::vector<float>& rendered) {
  if (!system_) throw std::logic_error(kNotAttached);
  if (!canceller_) throw std::logic_error("Call ensure_aec before feed_sa_consumer");
  rendered.clear();
  // The division drops the remainder: 2500 waiting samples give 2 blocks, so 1920 are reserved and
  // 580 stay in the ring.
  rendered.reserve(system_.occupancy() / kRenderFrameSamples * kRenderFrameSamples);
  // Read again before each block: what arrives during the step is taken too.
  while (system_.occupancy() >= kRenderFrameSamples) {
    const std::size_t at = rendered.size();
    rendered.resize(at + kRenderFrameSamples);
    // Formed anew for each block, because the resize may have moved the storage.
    const std::span<float, kRenderFrameSamples> block(rendered.data() + at, kRenderFrameSamples);
    system_.pop(block);
    // A block the canceller refuses is logged but stays in the output, and the loop goes on.
    if (auto result = canceller_->render(block); !result) {
      log::warn(kTarget, "Failed to feed system audio to echo processor: {}",
                AecError::render_frame_processing_error(result.error()).debug());
    }
  }
}

std::pair<std::vector<float>, std::vector<float>> EchoProcessor::feed_mic_consumer() {
  std::pair<std::vector<float>, std::vector<float>> outputs;
  feed_mic_consumer(outputs.first, outputs.second);
  return outputs;
}

void EchoProcessor::feed_mic_consumer(std::vector<float>& raw, std::vector<float>& cleaned) {
  if (!microphone_) throw std::logic_error(kNotAttached);
  if (!canceller_) throw std::logic_error("Call ensure_aec before feed_mic_consumer");
  // Counted once, unlike the system half: frames that arrive during the loop wait for the next
  // step, behind that step's system blocks. With 1500 samples waiting, 3 frames are taken and 60
  // samples stay.
  const std::size_t frames = microphone_.occupancy() / kCaptureFrameSamples;
  raw.clear();
  cleaned.clear();
  raw.reserve(frames * kCaptureFrameSamples);
  cleaned.reserve(frames * kCaptureFrameSamples);
  for (std::size_t frame = 0; frame < frames; ++frame) {
    if (microphone_.occupancy() < kCaptureFrameSamples) break;
    mic_frame_.fill(0.0f);
    microphone_.pop(mic_frame_);
    suppressor_out_.fill(0.0f);
    // On failure the frame goes to `raw` but not to `cleaned`, so the two can differ in length: of
    // three frames with the second refused, `raw` gets 1440 samples and `cleaned` 960.
    if (auto result = canceller_->process_capture(mic_frame_, false, canceller_out_); !result) {
      log::warn(kTarget, "Failed to feed microphone audio to echo processor: {}",
                AecError::capture_frame_processing_error(result.error()).debug());
    } else {
      // No clamping: a sample beyond ±1.0 is scaled and passed on as it is.
      for (std::size_t i = 0; i < kCaptureFrameSamples; ++i) {
        // The suppressor expects the 16-bit range: 0.5 becomes 16383.5 here, and the division
        // after it brings the result back.
        suppressor_in_[i] = canceller_out_[i] * kSuppressorScale;
      }
      suppressor_->process(suppressor_out_, suppressor_in_);
      const std::size_t at = cleaned.size();
      cleaned.resize(at + kCaptureFrameSamples);
      for (std::size_t i = 0; i < kCaptureFrameSamples; ++i) {
        cleaned[at + i] = suppressor_out_[i] / kSuppressorScale;
      }
    }
    raw.insert(raw.end(), mic_frame_.begin(), mic_frame_.end());
  }
}

}  // namespace murmurscope::platform::audio::echo_processor
