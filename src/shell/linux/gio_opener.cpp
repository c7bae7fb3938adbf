/*
 * Hands URIs to GIO, which finds the user's default program for them. open_url passes its text
 * straight on, while the two path methods first check that the item exists and turn a path into a
 * file URI; launch_default does the launch for all three.
 */
#include "shell/linux/gio_opener.h"

#include <fmt/format.h>
#include <gio/gio.h>

#include "shell/linux/gerror_text.h"
#include "shell/linux/own_environment.h"

namespace murmurscope::shell::linux {
namespace {

std::expected<void, std::string> launch_default(const char* uri) {
  GAppLaunchContext* context = g_app_launch_context_new();
  // Has to come before the launch, because the new program's environment is taken from the
  // context.
  keep_own_environment_from(context);
  GError* error = nullptr;
  const bool launched = g_app_info_launch_default_for_uri(uri, context, &error);
  g_object_unref(context);
  if (!launched) return std::unexpected(take_gerror_text(error));
  return {};
}

std::expected<void, std::string> open_file(const std::filesystem::path& path) {
  std::error_code error_code;
  if (!std::filesystem::exists(path, error_code)) {
    return std::unexpected(fmt::format("{} does not exist", path.string()));
  }
  GFile* file = g_file_new_for_path(path.c_str());
  // GIO escapes the path here, so a space in a name becomes %20.
  gchar* uri = g_file_get_uri(file);
  auto result = launch_default(uri);
  g_free(uri);
  g_object_unref(file);
  return result;
}

}  // namespace

std::expected<void, std::string> GioOpener::open_url(std::string_view url) {
  return launch_default(std::string(url).c_str());
}

std::expected<void, std::string> GioOpener::open_path(const std::filesystem::path& path) {
  return open_file(path);
}

std::expected<void, std::string> GioOpener::reveal_item_in_dir(const std::filesystem::path& path) {
  // A bare name such as notes.txt has no parent of its own, so the path is made absolute first.
  auto absolute = std::filesystem::absolute(path).lexically_normal();
  if (!absolute.has_parent_path())
    return std::unexpected(fmt::format("{} has no folder", path.string()));
  std::error_code error_code;
  if (!std::filesystem::exists(absolute, error_code)) {
    return std::unexpected(fmt::format("{} does not exist", path.string()));
  }
  return open_file(absolute.parent_path());
}

}  // namespace murmurscope::shell::linux
