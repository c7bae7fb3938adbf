// The role through which sign-in code emits application events ("auth:changed",
// "deep-link-received", "message") to every window and listener. The shell provides it;
// tests record. emit() may be called from any thread and must return promptly.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace murmurscope::api {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // The error is the shell's text (in its debug form where a caller logs one).
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::json& payload) = 0;
};

}  // namespace murmurscope::api
