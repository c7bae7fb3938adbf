// PNG files to and from the shell's RGBA images, through gdk-pixbuf (thread-safe). Any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "shell/core/app/image.h"

namespace murmurscope::shell::gtk {

// Any format gdk-pixbuf reads; images without alpha get an opaque one.
std::expected<Image, std::string> read_image_file(const std::filesystem::path& path);
std::expected<Image, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes);
std::expected<void, std::string> write_png(const Image& image, const std::filesystem::path& path);

}  // namespace murmurscope::shell::gtk
