/*
 * Ranks the active render endpoints by who plays on them and returns the winner with the reason.
 * choose_loopback_endpoint builds one candidate per endpoint; rank_sessions fills in its priority,
 * asking process_priority to match each eligible session's process or its near ancestors against
 * the meeting app table. Candidates with a priority are then compared, and the console default is
 * the fallback when none has one. Candidates and endpoints share their indexes, so the winner's
 * index also picks the endpoint handed back.
 */
#include "platform/audio/system_audio/endpoint_choice.h"

#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "platform/audio/system_audio/meeting_apps.h"

namespace murmurscope::platform::audio::system_audio {
namespace {

constexpr std::string_view kNoActiveOutputDevice = "no active output device";
constexpr int kParentLevels = 2;  // the session's process, its parent and its grandparent

struct ProcessPriority {
  std::uint8_t priority = 2;
  std::string app;
};

// Walks from the process up through its parents and stops at the first name found in the table.
// The nearest match decides, even if a better one sits higher up. No match gives the defaults,
// priority 2 and an empty app.
ProcessPriority process_priority(const os::processes::ProcessTable& processes, std::uint32_t pid) {
  std::uint32_t current = pid;
  for (int level = 0;;) {
    // A process whose name cannot be read does not end the walk; its parent is still tried.
    if (auto name = processes.image_name(current)) {
      if (auto row = find_meeting_app(*name)) {
        return {static_cast<std::uint8_t>(row->is_browser ? 1 : 0), std::string(row->display_name)};
      }
    }
    auto parent = processes.parent_pid(current);
    if (!parent || *parent == 0) return {};
    // Levels 0, 1 and 2 are looked up and the third step up returns, so the walk ends however long
    // the chain of parents is.
    if (++level > kParentLevels) return {};
    current = *parent;
  }
}

// The best priority among the endpoint's active sessions of other processes; the first found
// wins a tie.
void rank_sessions(os::audio::RenderEndpoint& endpoint,
                   const os::processes::ProcessTable& processes, std::uint32_t own_pid,
                   EndpointCandidate& candidate) {
  auto sessions = endpoint.sessions();
  // Unreadable sessions leave the priority empty: the endpoint counts as one where nothing plays
  // and can still be chosen as the fallback.
  if (!sessions) return;
  for (const auto& session : *sessions) {
    if (session.state != os::audio::SessionState::Active) continue;
    // A session without a usable process id cannot be ranked, and one of own_pid must not draw the
    // choice to its endpoint.
    if (!session.pid || *session.pid == 0 || *session.pid == own_pid) continue;
    auto ranked = process_priority(processes, *session.pid);
    // Sessions ranked 2, 1, 1 in this order leave the first of the two browsers in place.
    if (candidate.priority && ranked.priority >= *candidate.priority) continue;
    candidate.priority = ranked.priority;
    candidate.pid = *session.pid;
    candidate.app = ranked.priority < 2 ? std::move(ranked.app) : std::string();
  }
}

}  // namespace

std::string LoopbackReason::display() const {
  switch (kind) {
    case Kind::KnownApp:
      return fmt::format("{} plays on it, pid {}", app, pid);
    case Kind::OtherProcess:
      return fmt::format("pid {} plays on it", pid);
    case Kind::DefaultOutput:
      return "default output, nothing playing elsewhere";
  }
  return {};
}

std::string EndpointChoiceError::display() const {
  if (no_active_device) return fmt::format("Unable to find device with name: {}", text);
  return text;
}

std::expected<LoopbackEndpoint, EndpointChoiceError> choose_loopback_endpoint(
    os::audio::DeviceEnumerator& enumerator, const os::processes::ProcessTable& processes,
    std::uint32_t own_pid) {
  using os::audio::Role;
  auto console = enumerator.default_render(Role::Console);
  if (!console) return std::unexpected(EndpointChoiceError{false, console.error()});
  auto console_id = (*console)->id();
  if (!console_id) return std::unexpected(EndpointChoiceError{false, console_id.error()});
  std::optional<std::string> communications_id;
  // The communications default is optional, unlike the console default: without it no candidate is
  // marked as such and the ranking goes on.
  if (auto communications = enumerator.default_render(Role::Communications)) {
    if (auto id = (*communications)->id()) communications_id = std::move(*id);
  }

  auto endpoints = enumerator.active_render_endpoints();
  if (!endpoints) return std::unexpected(EndpointChoiceError{false, endpoints.error()});

  std::vector<EndpointCandidate> candidates;
  for (auto& endpoint : *endpoints) {
    EndpointCandidate candidate;
    // An unreadable id fails the whole choice, since the defaults are matched by id; an unreadable
    // name only gets the placeholder.
    auto id = endpoint->id();
    if (!id) return std::unexpected(EndpointChoiceError{false, id.error()});
    candidate.id = std::move(*id);
    auto name = endpoint->friendly_name();
    candidate.name = name ? std::move(*name) : std::string(kUnknownOutputDevice);
    candidate.is_console_default = candidate.id == *console_id;
    candidate.is_communications_default = communications_id && candidate.id == *communications_id;
    rank_sessions(*endpoint, processes, own_pid, candidate);
    candidates.push_back(std::move(candidate));
  }
  if (candidates.empty()) {
    return std::unexpected(EndpointChoiceError{true, std::string(kNoActiveOutputDevice)});
  }

  // Reads the priority unchecked, so it may be called only for candidates that have one. The parts
  // count in order: a browser on an endpoint with no default role gives (1, false, false) and
  // beats another process on both defaults, (0, true, true). The roles only separate equal
  // priorities.
  auto key = [](const EndpointCandidate& c) {
    // Greater is better: a lower priority number, then the communications default, then the
    // console default.
    return std::make_tuple(2 - static_cast<int>(*c.priority), c.is_communications_default,
                           c.is_console_default);
  };
  std::optional<std::size_t> winner;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!candidates[i].priority) continue;
    // ">=": of equals, the one later in the list wins.
    if (!winner || key(candidates[i]) >= key(candidates[*winner])) winner = i;
  }

  LoopbackReason reason;
  if (winner) {
    const auto& best = candidates[*winner];
    reason = *best.priority < 2 ? LoopbackReason{LoopbackReason::Kind::KnownApp, best.app, best.pid}
                                : LoopbackReason{LoopbackReason::Kind::OtherProcess, {}, best.pid};
  } else {
    // No candidate has a priority: take the console default, or the first endpoint if that default
    // is not in the active list. reason keeps its initial kind, DefaultOutput.
    winner = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].is_console_default) {
        winner = i;
        break;
      }
    }
  }
  // The strings can be moved out of the candidate now, because reason already holds its own copy
  // of the app name.
  auto& chosen = candidates[*winner];
  return LoopbackEndpoint{std::move(chosen.id), std::move(chosen.name), std::move(reason),
                          (*endpoints)[*winner]};
}

}  // namespace murmurscope::platform::audio::system_audio
