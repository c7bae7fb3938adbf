// A scripted canceller and suppressor: they record every call in one shared journal, fail the
// calls they are told to fail, and pass audio through unchanged.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/echo_processor/echo_roles.h"

namespace murmurscope::platform::audio::echo_processor::fakes {

// Shared between a test and its fakes. The test sets the failures and switches before a step and
// reads the records and counters after it.
struct Journal {
  std::vector<std::string> calls;          // "render", "capture", "suppress"
  std::set<std::size_t> failing_renders;   // by render call index, from 0
  std::set<std::size_t> failing_captures;  // by capture call index, from 0
  std::vector<std::vector<float>> suppressor_inputs;
  // The call counters go on even when record is off, so the failure indexes keep their meaning.
  std::size_t renders = 0;
  std::size_t captures = 0;
  int cancellers_created = 0;
  bool refuse_canceller = false;
  bool record = true;  // off: no journal entries, so the fakes allocate nothing per call

  void note(const char* call) {
    if (record) calls.push_back(call);
  }
};

class FakeCanceller final : public EchoCanceller {
 public:
  explicit FakeCanceller(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  std::expected<void, std::string> render(std::span<const float, kRenderFrameSamples>) override {
    journal_->note("render");
    // The index is compared before it is incremented, so the first call is 0. Failed calls are
    // counted too, and {0} therefore fails only the first.
    if (journal_->failing_renders.contains(journal_->renders++)) {
      return std::unexpected(std::string("render \"refused\""));
    }
    return {};
  }
  std::expected<void, std::string> process_capture(
      std::span<const float, kCaptureFrameSamples> frame, bool level_changed,
      std::span<float, kCaptureFrameSamples> out) override {
    // A changed level gets its own text, so a test that expects a plain "capture" also checks that
    // the flag was off.
    journal_->note(level_changed ? "capture (level changed)" : "capture");
    if (journal_->failing_captures.contains(journal_->captures++)) {
      // Returns before anything is written to out, so a failed frame leaves it as the caller
      // passed it.
      return std::unexpected(std::string("capture failed"));
    }
    std::copy(frame.begin(), frame.end(), out.begin());
    return {};
  }

 private:
  std::shared_ptr<Journal> journal_;
};

class FakeSuppressor final : public NoiseSuppressor {
 public:
  explicit FakeSuppressor(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  float process(std::span<float, kCaptureFrameSamples> out,
                std::span<const float, kCaptureFrameSamples> in) override {
    journal_->note("suppress");
    // Copies the samples, because the span only refers to the caller's buffer.
    if (journal_->record) journal_->suppressor_inputs.emplace_back(in.begin(), in.end());
    std::copy(in.begin(), in.end(), out.begin());
    // A fixed result that does not depend on the input.
    return 0.5f;
  }

 private:
  std::shared_ptr<Journal> journal_;
};

// Both factories hold the journal by shared pointer, so it outlives the call that built them, and
// each fake they create shares it as well.
inline EchoBackends fake_backends(const std::shared_ptr<Journal>& journal) {
  return EchoBackends{
      [journal](const EchoCancellerSettings&)
          -> std::expected<std::unique_ptr<EchoCanceller>, std::string> {
        // Checked on every call and before the count, so a refused canceller is not counted as
        // created.
        if (journal->refuse_canceller) return std::unexpected(std::string("no device"));
        ++journal->cancellers_created;
        return std::make_unique<FakeCanceller>(journal);
      },
      [journal]() -> std::expected<std::unique_ptr<NoiseSuppressor>, std::string> {
        return std::make_unique<FakeSuppressor>(journal);
      },
  };
}

}  // namespace murmurscope::platform::audio::echo_processor::fakes
