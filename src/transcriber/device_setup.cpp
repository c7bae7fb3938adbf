#include "transcriber/device_setup.h"

namespace murmurscope::transcriber {

nlohmann::json device_info_json(const transcript::DeviceInfo& info) {
  return nlohmann::json::parse(transcript::device_info_to_json(info));
}

platform::audio::manager::DeviceInfoCallback on_microphone_device_setup(EventSink emit) {
  return [emit = std::move(emit)](transcript::DeviceInfo info) {
    if (emit) (void)emit("microphone-device-setup", device_info_json(info));
  };
}

platform::audio::manager::DeviceInfoCallback on_system_device_setup(
    EventSink emit, std::shared_ptr<DeviceNameSlot> slot) {
  return [emit = std::move(emit), slot = std::move(slot)](transcript::DeviceInfo info) {
    {
      std::lock_guard lock(slot->mutex);
      slot->name = info.device_name;
    }
    if (emit) (void)emit("system-device-setup", device_info_json(info));
  };
}

}  // namespace murmurscope::transcriber
