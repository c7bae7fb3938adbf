/*
 * Asks GTK for the clipboard's image and starts a timer beside the request, so that the caller
 * hears back even when the clipboard's owner stays silent. Both callbacks hold their own
 * heap-allocated share of one request, and the first to arrive takes the answer out of it. An
 * image that comes in time cancels the timer and is made a PNG inside GTK's callback; one that
 * comes late is dropped.
 */
#include "shell/gtk/gtk_clipboard.h"

#include <memory>
#include <utility>

#include <fmt/format.h>
#include <gtk/gtk.h>

namespace murmurscope::shell::gtk {
namespace {

// Shared by GTK's answer and the bound's timer; whichever comes first answers.
struct ImageRequest {
  std::function<void(ClipboardPng)> answer;
  guint timer = 0;

  // Empties the field before calling, so that a second finish, even one made from inside the
  // answer, does nothing.
  void finish(ClipboardPng result) {
    if (!answer) return;
    auto once = std::move(answer);
    answer = nullptr;
    once(std::move(result));
  }
};

using SharedRequest = std::shared_ptr<ImageRequest>;

ClipboardPng encode_png(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)) {
    std::string text = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(fmt::format("the clipboard's image could not be made a PNG: {}", text));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
  std::vector<std::uint8_t> png(bytes, bytes + size);
  g_free(buffer);
  return png;
}

void on_image(GtkClipboard* /*clipboard*/, GdkPixbuf* pixbuf, gpointer data) {
  // Takes over this callback's share, which is thus freed on every return; removing the timer
  // below frees the timer's share.
  std::unique_ptr<SharedRequest> request(static_cast<SharedRequest*>(data));
  auto& state = **request;
  if (!state.answer) return;  // the bound answered already
  if (state.timer != 0) {
    g_source_remove(state.timer);
    state.timer = 0;
  }
  // No image is a success that holds an empty optional, not an error.
  if (pixbuf == nullptr) return state.finish(std::optional<std::vector<std::uint8_t>>());
  state.finish(encode_png(pixbuf));
}

}  // namespace

void request_clipboard_png(std::function<void(ClipboardPng)> answer,
                           std::chrono::milliseconds bound) {
  auto request = std::make_shared<ImageRequest>();
  request->answer = std::move(answer);
  request->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
      [](gpointer data) -> gboolean {
        auto& state = **static_cast<SharedRequest*>(data);
        state.timer = 0;
        state.finish(std::unexpected(
            std::string("the clipboard's owner did not hand over its image in time")));
        return G_SOURCE_REMOVE;
      },
      new SharedRequest(request), [](gpointer data) { delete static_cast<SharedRequest*>(data); });
  gtk_clipboard_request_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), on_image,
                              new SharedRequest(request));
}

}  // namespace murmurscope::shell::gtk
