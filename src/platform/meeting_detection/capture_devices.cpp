#include "platform/meeting_detection/capture_devices.h"

#include <algorithm>
#include <chrono>

#include "log_pipeline/log.h"
#include "platform/meeting_detection/log_target.h"

namespace murmurscope::platform::meeting_detection {
namespace {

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

struct Collection {
  SessionMap map;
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
    if (!state || !session.pid) continue;
    auto [it, added] = collection.map.emplace(*session.pid, *state);
    if (!added) it->second = std::min(it->second, *state);
  }
  return true;
}

// What one poll tried and saw.
struct PollAttempts {
  bool listing_failed = false;  // an enumeration ran and failed
  bool device_lost = false;     // a watched device could not be read
};

std::expected<SessionMap, CollectFailure> collection_pass(WatchedDeviceList& list,
                                                          PollAttempts& attempts) {
  Collection collection;
  const auto before = list.devices.size();
  std::erase_if(list.devices, [&](WatchedCaptureDevice& device) {
    return !read_device_sessions(device, collection);
  });
  if (list.devices.size() < before) {
    list.last_refresh.reset();
    attempts.device_lost = true;
  }
  if (before > 0) {
    if (collection.some_device_read) return std::move(collection.map);
    return std::unexpected(CollectFailure::Failed);
  }
  // No device watched: that is a reading only when the enumeration says so. While it fails, a
  // poll that tried the server and got nothing counts as failed, so a server that stays away
  // ends the detector instead of passing for a machine without microphones.
  if (list.listing_failures == 0) return std::move(collection.map);
  if (attempts.listing_failed || attempts.device_lost)
    return std::unexpected(CollectFailure::Failed);
  return std::unexpected(CollectFailure::Waiting);
}

void refresh_or_warn(WatchedDeviceList& list, os::audio::DeviceEnumerator& enumerator,
                     Clock::TimePoint now, PollAttempts& attempts) {
  if (auto refreshed = refresh_capture_devices(list, enumerator, now); !refreshed) {
    attempts.listing_failed = true;
    log::warn(kTarget, "Failed to list capture devices: {}", refreshed.error());
  }
}

}  // namespace

std::expected<void, std::string> refresh_capture_devices(WatchedDeviceList& list,
                                                         os::audio::DeviceEnumerator& enumerator,
                                                         Clock::TimePoint now) {
  if (list.last_refresh) {
    auto elapsed = std::max(now - *list.last_refresh, Clock::Duration::zero());
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() == 0) return {};
  }
  if (list.next_listing && now < *list.next_listing) return {};
  list.last_refresh = now;
  auto endpoints = enumerator.active_capture_endpoints();
  if (!endpoints) {
    ++list.listing_failures;
    // 1 s, then 2, 4 and at most 8 s, so an audio server that is down is not asked at every
    // poll.
    list.next_listing = now + std::chrono::seconds(1 << std::min(list.listing_failures - 1, 3));
    return std::unexpected(std::move(endpoints.error()));
  }
  list.listing_failures = 0;
  list.next_listing.reset();

  std::vector<WatchedCaptureDevice> fresh;
  fresh.reserve(list.devices.size());
  for (const auto& endpoint : *endpoints) {
    if (!endpoint) continue;
    auto id = endpoint->id();
    if (!id) continue;
    auto known = std::find_if(list.devices.begin(), list.devices.end(),
                              [&](const WatchedCaptureDevice& d) { return d.device_id == *id; });
    if (known != list.devices.end()) {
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
  PollAttempts attempts;
  refresh_or_warn(list, enumerator, now, attempts);
  auto result = collection_pass(list, attempts);
  if (!attempts.device_lost) return result;
  refresh_or_warn(list, enumerator, now, attempts);
  return collection_pass(list, attempts);
}

}  // namespace murmurscope::platform::meeting_detection
