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

std::optional<SessionMap> collection_pass(WatchedDeviceList& list, bool& shrank) {
  Collection collection;
  const auto before = list.devices.size();
  std::erase_if(list.devices, [&](WatchedCaptureDevice& device) {
    return !read_device_sessions(device, collection);
  });
  shrank = list.devices.size() < before;
  if (shrank) list.last_refresh.reset();
  if (before == 0 || collection.some_device_read) return std::move(collection.map);
  return std::nullopt;
}

void refresh_or_warn(WatchedDeviceList& list, os::audio::DeviceEnumerator& enumerator,
                     Clock::TimePoint now) {
  if (auto refreshed = refresh_capture_devices(list, enumerator, now); !refreshed)
    log::warn(kTarget, "Failed to list capture devices: {}", refreshed.error());
}

}  // namespace

std::expected<void, std::string> refresh_capture_devices(WatchedDeviceList& list,
                                                         os::audio::DeviceEnumerator& enumerator,
                                                         Clock::TimePoint now) {
  if (list.last_refresh) {
    auto elapsed = std::max(now - *list.last_refresh, Clock::Duration::zero());
    if (std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() == 0) return {};
  }
  list.last_refresh = now;
  auto endpoints = enumerator.active_capture_endpoints();
  if (!endpoints) return std::unexpected(endpoints.error());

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

std::optional<SessionMap> collect_capture_sessions(WatchedDeviceList& list,
                                                   os::audio::DeviceEnumerator& enumerator,
                                                   Clock::TimePoint now) {
  refresh_or_warn(list, enumerator, now);
  bool shrank = false;
  auto result = collection_pass(list, shrank);
  if (!shrank) return result;
  refresh_or_warn(list, enumerator, now);
  return collection_pass(list, shrank);
}

}  // namespace murmurscope::platform::meeting_detection
