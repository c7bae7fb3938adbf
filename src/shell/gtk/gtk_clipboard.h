// The clipboard's image, read without a nested main loop: GTK's request answers through the
// loop, and a bound of our own answers first when the clipboard's owner never does. Main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace murmurscope::shell::gtk {

// PNG bytes, nothing when the clipboard holds no image, or the reason it could not be read.
using ClipboardPng = std::expected<std::optional<std::vector<std::uint8_t>>, std::string>;

inline constexpr std::chrono::milliseconds kClipboardImageBound{5000};

// `answer` runs once, on the main thread, within `bound`.
void request_clipboard_png(std::function<void(ClipboardPng)> answer,
                           std::chrono::milliseconds bound = kClipboardImageBound);

}  // namespace murmurscope::shell::gtk
