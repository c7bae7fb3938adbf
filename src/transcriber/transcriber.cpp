#include "transcriber/transcriber.h"

namespace murmurscope::transcriber {

SharedTranscriber::Guard SharedTranscriber::lock() {
  return Guard(std::unique_lock(mutex_), &value_);
}

std::optional<SharedTranscriber::Guard> SharedTranscriber::try_lock() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return Guard(std::move(lock), &value_);
}

bool SharedTranscriber::is_recording_now() {
  auto guard = try_lock();
  if (!guard) return true;
  return (*guard)->recording_in_progress;
}

std::shared_ptr<SharedTranscriber> transcriber_state(const shell::AppHandle& app) {
  return app.state<SharedTranscriber>();
}

}  // namespace murmurscope::transcriber
