/*
 * Keeps the list of watched capture devices current and folds their sessions into one state per
 * process. A collection refreshes the list, at most once a second, then reads each device; if one
 * is lost, the time limit is lifted and both steps run once more. The list carries the state
 * between polls: devices, last refresh time, last listing error and the programs of the latest
 * pass.
 */
#include "platform/meeting_detection/capture_devices.h"

#include <algorithm>
#include <chrono>

#include "log_pipeline/log.h"
#include "platform/meeting_detection/log_target.h"

namespace murmurscope::platform::meeting_detection {
namespace {

// An unread or unknown state gives nullopt, and the caller then skips the session.
std::optional<CaptureSessionState> state_of(const os::audio::AudioSession& session) {
  if (!session.state) return std::nullopt;
  switch (*session.state) {
    case os::audio::SessionState::Active:
      return CaptureSessionState::Active;
    case os::audio::SessionState::Inactive:
      return CaptureSessionState::Inactive;
    case os::audio::SessionState::Expired:
      return CaptureSessionState::Expired;
  }
  return std::nullopt;
}

// What one pass gathers. some_device_read separates devices that were read but had no sessions
// from devices that could not be read.
struct Collection {
  SessionMap map;
  StreamPrograms programs;
  bool some_device_read = false;
};

// False: the device can no longer be read and leaves the list.
bool read_device_sessions(WatchedCaptureDevice& device, Collection& collection) {
  auto sessions = device.session_manager->sessions();
  if (!sessions) {
    log::info(kTarget, "Meeting detection lost capture device: {}", device.device_id);
    return false;
  }
  collection.some_device_read = true;
  for (const auto& session : *sessions) {
    auto state = state_of(session);
    // Without both a state and a process id the session cannot be assigned to a process.
    if (!state || !session.pid) continue;
    auto [it, added] = collection.map.emplace(*session.pid, *state);
    // Relies on the enumerators' order, Active lowest: Inactive followed by Active gives Active,
    // and a later Expired does not change that.
    if (!added) it->second = std::min(it->second, *state);
    // A session that names no program must not overwrite what another session of the same process
    // said; among those that do, the last one read wins.
    if (session.process_binary || session.app_id)
      collection.programs[*session.pid] = {session.process_binary, session.app_id};
  }
  return true;
}

// One pass over the watched devices; `device_lost` tells whether one left the list.
std::expected<SessionMap, CollectFailure> collection_pass(WatchedDeviceList& list,
                                                          bool& device_lost) {
  Collection collection;
  const auto before = list.devices.size();
  std::erase_if(list.devices, [&](WatchedCaptureDevice& device) {
    return !read_device_sessions(device, collection);
  });
  device_lost = list.devices.size() < before;
  // Without this the refresh that follows in collect_capture_sessions() could fall within the
  // one-second limit and do nothing.
  if (device_lost) list.last_refresh.reset();
  list.programs = std::move(collection.programs);
  // With two devices watched, losing both is a failure, while losing one still returns the other's
  // sessions. An empty list is no failure and gives an empty map.
  if (before > 0 && !collection.some_device_read) return std::unexpected(CollectFailure::Failed);
  return std::move(collection.map);
}

void refresh_or_warn(WatchedDeviceList& list, os::audio::DeviceEnumerator& enumerator,
                     Clock::TimePoint now) {
  auto refreshed = refresh_capture_devices(list, enumerator, now);
  // Success includes a refresh skipped by the time limit, which leaves listing_error as it was.
  // Only a completed enumeration clears it, so the same failure is logged again after a recovery.
  if (refreshed) return;
  // Once for a run of the same failure: a server that stays away does not flood the log.
  if (list.listing_error != refreshed.error())
    log::warn(kTarget, "Failed to list capture devices: {}", refreshed.error());
  list.listing_error = refreshed.error();
}

}  // namespace

std::expected<void, std::string> refresh_capture_devices(WatchedDeviceList& list,
                                                         os::audio::DeviceEnumerator& enumerator,
                                                         Clock::TimePoint now) {
  if (list.last_refresh && now - *list.last_refresh < std::chrono::seconds(1)) return {};
  // Stamped before the enumeration, so a failed attempt also waits a second before the next. After
  // one at 10.0 s, a call at 10.9 s does nothing and one at 11.0 s enumerates.
  list.last_refresh = now;
  auto endpoints = enumerator.active_capture_endpoints();
  // On failure the watched devices stay as they are and can still be read.
  if (!endpoints) return std::unexpected(std::move(endpoints.error()));
  list.listing_error.reset();

  std::vector<WatchedCaptureDevice> fresh;
  fresh.reserve(list.devices.size());
  for (const auto& endpoint : *endpoints) {
    if (!endpoint) continue;
    auto id = endpoint->id();
    if (!id) continue;
    auto known = std::find_if(list.devices.begin(), list.devices.end(),
                              [&](const WatchedCaptureDevice& d) { return d.device_id == *id; });
    if (known != list.devices.end()) {
      // A known device keeps its session manager instead of activating a new one. Taking it out of
      // the old list leaves only the vanished devices there for the log below.
      fresh.push_back(std::move(*known));
      list.devices.erase(known);
      continue;
    }
    auto name = endpoint->friendly_name();
    const std::string label = name ? *name : *id;
    auto manager = endpoint->activate_session_manager();
    if (!manager) {
      log::warn(kTarget, "Meeting detection cannot watch capture device {}: {}", label,
                manager.error());
      // Left out of the list, the device counts as new at the next enumeration and is tried again.
      continue;
    }
    log::info(kTarget, "Meeting detection watching capture device: {}", label);
    fresh.push_back({*id, std::move(*manager)});
  }
  for (const auto& gone : list.devices)
    log::info(kTarget, "Meeting detection stopped watching capture device: {}", gone.device_id);
  list.devices = std::move(fresh);
  return {};
}

std::expected<SessionMap, CollectFailure> collect_capture_sessions(
    WatchedDeviceList& list, os::audio::DeviceEnumerator& enumerator, Clock::TimePoint now) {
  refresh_or_warn(list, enumerator, now);
  bool device_lost = false;
  auto result = collection_pass(list, device_lost);
  if (!device_lost) return result;
  refresh_or_warn(list, enumerator, now);
  // The second pass starts from empty and replaces the first result. A device lost now is not
  // retried in this call, but the cleared refresh time makes the next call enumerate.
  return collection_pass(list, device_lost);
}

}  // namespace murmurscope::platform::meeting_detection
