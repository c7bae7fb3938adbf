// Positions, sizes and monitors as the shell reports them. Physical values are device pixels
// (integers); logical values are physical / scale factor. Plain data and pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "shell/core/window_config/window_config.h"  // LogicalPosition

namespace murmurscope::shell {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

using Position = std::variant<PhysicalPosition, LogicalPosition>;
using Size = std::variant<PhysicalSize, LogicalSize>;

// A rectangle whose position and size each carry their unit.
struct Rect {
  Position position;
  Size size;
  bool operator==(const Rect&) const = default;
};

struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
  bool operator==(const PhysicalRect&) const = default;
};

struct Monitor {
  std::optional<std::string> name;
  PhysicalPosition position;  // top-left corner
  PhysicalSize size;
  PhysicalRect work_area;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

PhysicalPosition to_physical(const Position& position, double scale_factor);
PhysicalSize to_physical(const Size& size, double scale_factor);
LogicalPosition to_logical(const Position& position, double scale_factor);
LogicalSize to_logical(const Size& size, double scale_factor);

// Whether `point` lies in the monitor's full bounds (left/top edges inclusive, right/bottom
// exclusive).
bool monitor_contains(const Monitor& monitor, PhysicalPosition point);

// The first monitor whose bounds contain `point`; none when the point is on no monitor (toolkits
// that answer with the nearest monitor instead must not be asked for this).
std::optional<Monitor> monitor_from_point(std::span<const Monitor> monitors,
                                          PhysicalPosition point);

}  // namespace murmurscope::shell
