/*
 * Carries one answer from whichever copy of a Resolver gives it first to the deliver function. The
 * copies share a State, whose atomic flag is claimed before anything is delivered; if nobody
 * claimed it, the State's destructor delivers a rejection. Values become JSON text here, before
 * delivery.
 */
#include "shell/core/app/resolver.h"

#include <atomic>

#include <fmt/format.h>

namespace murmurscope::shell {

struct Resolver::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> answered{false};

  // exchange() returns the old value, so of two threads answering at once exactly one sees false
  // and wins.
  bool claim() { return !answered.exchange(true); }

  // A plain load is enough here: no copy is left that could still claim the answer.
  ~State() {
    if (!answered.load() && deliver) {
      deliver(Reply{false, nlohmann::json(dropped_call_text(command)).dump()});
    }
  }
};

std::string dropped_call_text(std::string_view command) {
  return fmt::format("Command {} ended without an answer", command);
}

Resolver::Resolver(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Resolver::deliver(bool ok, std::string text) const {
  if (state_->deliver) state_->deliver(Reply{ok, std::move(text)});
}

void Resolver::answer(bool ok, const nlohmann::json& value) const {
  if (!state_ || !state_->claim()) return;
  // Invalid UTF-8 in a value must not throw here: replace it rather than lose the answer.
  deliver(ok, value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Kept apart from answer() because converting to nlohmann::json would sort the keys: {"b":1,"a":2}
// would go out as {"a":2,"b":1}.
void Resolver::resolve_ordered(const nlohmann::ordered_json& value) const {
  if (!state_ || !state_->claim()) return;
  deliver(true, value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Resolver::resolve(const nlohmann::json& value) const { answer(true, value); }
void Resolver::reject(const nlohmann::json& value) const { answer(false, value); }

void Resolver::respond(const std::expected<nlohmann::json, std::string>& result) const {
  if (result) {
    resolve(*result);
  } else {
    reject(nlohmann::json(result.error()));
  }
}

bool Resolver::answered() const { return state_ && state_->answered.load(); }

const std::string& Resolver::command() const {
  // The function returns a reference, so a Resolver without state needs a string that outlives the
  // call.
  static const std::string kNone;
  return state_ ? state_->command : kNone;
}

}  // namespace murmurscope::shell
