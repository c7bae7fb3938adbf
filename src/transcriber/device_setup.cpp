/*
 * Builds the two callbacks that turn a worker's opened-device report into a JSON event for the
 * sink; the system one first stores the device name in the slot it shares with the stop.
 */
#include "transcriber/device_setup.h"

#include "transcript/transcript_upload.h"

namespace murmurscope::transcriber {

nlohmann::json device_info_json(const platform::audio::DeviceInfo& info) {
  return nlohmann::json::parse(transcript::device_info_to_json(info));
}

platform::audio::manager::DeviceInfoCallback on_microphone_device_setup(EventSink emit) {
  return [emit = std::move(emit)](platform::audio::DeviceInfo info) {
    if (emit) (void)emit("microphone-device-setup", device_info_json(info));
  };
}

platform::audio::manager::DeviceInfoCallback on_system_device_setup(
    EventSink emit, std::shared_ptr<DeviceNameSlot> slot) {
  return [emit = std::move(emit), slot = std::move(slot)](platform::audio::DeviceInfo info) {
    {
      // The lock covers only the assignment and is released before the emit, so a slow sink cannot
      // hold up a reader of the name.
      std::lock_guard lock(slot->mutex);
      slot->name = info.device_name;
    }
    if (emit) (void)emit("system-device-setup", device_info_json(info));
  };
}

}  // namespace murmurscope::transcriber
