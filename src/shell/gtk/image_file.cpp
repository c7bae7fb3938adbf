/*
 * Converts between gdk-pixbuf images and tightly packed RGBA pixels, four bytes each. Both
 * readers, from a file and from bytes in memory, end in to_image(), which takes over their pixbuf.
 * Writing goes the other way, with the pixbuf borrowing the caller's pixels. Failures come back as
 * text.
 */
#include "shell/gtk/image_file.h"

#include <cstring>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/linux/gerror_text.h"

namespace murmurscope::shell::gtk {
namespace {

// Takes the reference to `loaded`.
std::expected<Image, std::string> to_image(GdkPixbuf* loaded) {
  // Makes a new pixbuf even if the source has alpha already, so the source can be released at
  // once.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(loaded, FALSE, 0, 0, 0);
  g_object_unref(loaded);
  if (rgba == nullptr) return std::unexpected("the image cannot be turned into RGBA");
  Image image;
  image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
  image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guint8* pixels = gdk_pixbuf_read_pixels(rgba);
  const std::size_t row = static_cast<std::size_t>(image.width) * 4;
  image.rgba.resize(row * image.height);
  // Rows are copied one by one because the pixbuf may pad them: at width 3 a packed row is 12
  // bytes, while the stride may be larger.
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::memcpy(image.rgba.data() + y * row,
                pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride), row);
  }
  g_object_unref(rgba);
  return image;
}

}  // namespace

std::expected<Image, std::string> read_image_file(const std::filesystem::path& path) {
  GError* error = nullptr;
  GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (loaded == nullptr) return std::unexpected(linux::take_gerror_text(error));
  return to_image(loaded);
}

std::expected<Image, std::string> decode_image_bytes(std::span<const std::uint8_t> bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  // Closing is needed in every case; an error from it after a failed write adds nothing.
  GError* close_error = nullptr;
  // After a failed write no error is asked for, so there is no second one to free.
  bool closed = gdk_pixbuf_loader_close(loader, written ? &close_error : nullptr);
  if (!written || !closed) {
    g_object_unref(loader);
    return std::unexpected(linux::take_gerror_text(written ? close_error : error));
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  if (pixbuf == nullptr) {
    g_object_unref(loader);
    return std::unexpected("the bytes hold no image");
  }
  // The pixbuf belongs to the loader; our own reference must be taken before the loader goes, and
  // to_image() releases it.
  g_object_ref(pixbuf);
  g_object_unref(loader);
  return to_image(pixbuf);
}

std::expected<void, std::string> write_png(const Image& image, const std::filesystem::path& path) {
  // gdk-pixbuf gets a bare pointer without a length, so the size is checked here: 2 by 3 pixels
  // need exactly 24 bytes.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return std::unexpected("the image's size does not match its pixels");
  }
  // Nothing is copied and no release function is given: `image` must outlive the pixbuf, which is
  // released before returning.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(
      image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width * 4), nullptr, nullptr);
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved)
    return std::unexpected(
        fmt::format("cannot write {}: {}", path.string(), linux::take_gerror_text(error)));
  return {};
}

}  // namespace murmurscope::shell::gtk
