// The capture device description that the capture workers fill at every start; the payload of
// the device set-up events and the "device_info" of the upload body. A plain value.
#pragma once

#include <cstdint>
#include <string>

namespace murmurscope::platform::audio {

struct DeviceInfo {
  std::string device_name;
  std::uint32_t device_sample_rate = 0;  // Hz
  std::uint64_t device_channels = 0;
  bool interleaved = false;
  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace murmurscope::platform::audio
