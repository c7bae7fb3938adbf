// The device set-up callbacks of the two capture workers: they tell the interface which device
// a worker opened ("microphone-device-setup", "system-device-setup"), and the system one keeps
// the device name for the stop's diagnostics. Called on the capture workers' threads.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/audio/manager/capture_worker.h"
#include "transcriber/recording_environment.h"

namespace murmurscope::transcriber {

// The system-audio device's name, shared by the callback and the stop.
struct DeviceNameSlot {
  std::mutex mutex;
  std::optional<std::string> name;
  std::optional<std::string> get() {
    std::lock_guard lock(mutex);
    return name;
  }
};

nlohmann::json device_info_json(const platform::audio::DeviceInfo& info);

platform::audio::manager::DeviceInfoCallback on_microphone_device_setup(EventSink emit);
platform::audio::manager::DeviceInfoCallback on_system_device_setup(
    EventSink emit, std::shared_ptr<DeviceNameSlot> slot);

}  // namespace murmurscope::transcriber
