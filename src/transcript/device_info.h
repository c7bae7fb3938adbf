// The capture device description that the capture workers fill at every start; the payload of
// the device set-up events and the "device_info" of the upload body. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace murmurscope::transcript {

struct DeviceInfo {
  std::string device_name;
  std::uint32_t device_sample_rate = 0;  // Hz
  std::uint64_t device_channels = 0;
  bool interleaved = false;
  bool operator==(const DeviceInfo&) const = default;
};

// {"device_name":…,"device_sample_rate":…,"device_channels":…,"interleaved":…}, compact.
void append_device_info_json(std::string& out, const DeviceInfo& info);
std::string device_info_to_json(const DeviceInfo& info);

}  // namespace murmurscope::transcript
