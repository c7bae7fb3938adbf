// The answering side of one page call. Copies share one answer: the first resolve() or reject()
// is delivered (from whatever thread it is called on, the shell posts it to the main loop), every
// later one is ignored. When the last copy goes away unanswered, the call is rejected with
// "Command {} ended without an answer", so that a page never waits forever.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace murmurscope::shell {

// What a page call sends: a JSON value (normally an object of arguments) or raw bytes.
using InvokePayload = std::variant<nlohmann::json, std::vector<std::uint8_t>>;

// What goes back to the page: a resolution or a rejection, with the value as JSON text.
struct Reply {
  bool ok = false;
  std::string json;
  bool operator==(const Reply&) const = default;
};

class Resolver {
 public:
  // Called with the one reply; the shell's own deliver function posts it to the main loop.
  using Deliver = std::function<void(Reply)>;

  Resolver() = default;  // answers nothing
  Resolver(std::string command, Deliver deliver);

  void resolve(const nlohmann::json& value) const;
  void reject(const nlohmann::json& value) const;
  // For answers whose key order is part of the contract.
  void resolve_ordered(const nlohmann::ordered_json& value) const;
  // Resolves with the value, or rejects with the text as a JSON string.
  void respond(const std::expected<nlohmann::json, std::string>& result) const;

  bool answered() const;
  bool valid() const { return state_ != nullptr; }
  const std::string& command() const;

 private:
  struct State;
  void answer(bool ok, const nlohmann::json& value) const;
  void deliver(bool ok, std::string text) const;
  std::shared_ptr<State> state_;
};

std::string dropped_call_text(std::string_view command);

}  // namespace murmurscope::shell
