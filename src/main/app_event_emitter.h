// Application events for code that knows no shell (the sign-in service): emits to every window
// and native listener through the application. Holds the application weakly, so a service that
// keeps it does not keep the application alive; emitting after the end fails. Any thread.
#pragma once

#include "api/event_emitter.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::main {

class AppEventEmitter final : public api::EventEmitter {
 public:
  explicit AppEventEmitter(const shell::AppHandle& app) : app_(app.downgrade()) {}

  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::json& payload) override {
    shell::AppHandle app = app_.upgrade();
    if (!app.valid()) return std::unexpected("the application has ended");
    auto emitted = app.emit(event, payload);
    if (!emitted) return std::unexpected(emitted.error().debug());
    return {};
  }

 private:
  shell::WeakAppHandle app_;
};

}  // namespace murmurscope::main
