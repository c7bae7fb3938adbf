/*
 * Converts positions and sizes between device pixels and logical units, and finds the monitor
 * under a point. A value already in the wanted unit comes back unchanged, whatever the scale
 * factor; to_logical otherwise divides by the factor, which must not be zero.
 */
#include "shell/core/app/geometry.h"

#include <cmath>

namespace murmurscope::shell {

PhysicalPosition to_physical(const Position& position, double scale_factor) {
  if (const auto* physical = std::get_if<PhysicalPosition>(&position)) return *physical;
  const auto& logical = std::get<LogicalPosition>(position);
  // lround takes halves away from zero: 7 at scale 1.5 is 10.5 and gives 11, -7 gives -11.
  return {static_cast<std::int32_t>(std::lround(logical.x * scale_factor)),
          static_cast<std::int32_t>(std::lround(logical.y * scale_factor))};
}

PhysicalSize to_physical(const Size& size, double scale_factor) {
  if (const auto* physical = std::get_if<PhysicalSize>(&size)) return *physical;
  const auto& logical = std::get<LogicalSize>(size);
  auto scaled = [&](double value) {
    // Negative lengths become 0 before the cast, which would otherwise wrap them to huge unsigned
    // values.
    return static_cast<std::uint32_t>(std::lround(std::max(0.0, value * scale_factor)));
  };
  return {scaled(logical.width), scaled(logical.height)};
}

LogicalPosition to_logical(const Position& position, double scale_factor) {
  if (const auto* logical = std::get_if<LogicalPosition>(&position)) return *logical;
  const auto& physical = std::get<PhysicalPosition>(position);
  return {physical.x / scale_factor, physical.y / scale_factor};
}

LogicalSize to_logical(const Size& size, double scale_factor) {
  if (const auto* logical = std::get_if<LogicalSize>(&size)) return *logical;
  const auto& physical = std::get<PhysicalSize>(size);
  return {physical.width / scale_factor, physical.height / scale_factor};
}

bool monitor_contains(const Monitor& monitor, PhysicalPosition point) {
  // 64 bits keep the sums signed and free of overflow: a monitor at x -1920, 1920 wide, ends at 0,
  // and x 0 is outside it.
  const std::int64_t left = monitor.position.x;
  const std::int64_t top = monitor.position.y;
  const std::int64_t right = left + monitor.size.width;
  const std::int64_t bottom = top + monitor.size.height;
  return point.x >= left && point.x < right && point.y >= top && point.y < bottom;
}

std::optional<Monitor> monitor_from_point(std::span<const Monitor> monitors,
                                          PhysicalPosition point) {
  for (const auto& monitor : monitors) {
    if (monitor_contains(monitor, point)) return monitor;
  }
  return std::nullopt;
}

}  // namespace murmurscope::shell
