/*
 * Opens a sound settings program by trying a list in order until one starts. Each name is looked
 * up in the search folders, and the file found is launched through GIO with the user's own
 * environment values put back. A program that is missing or fails to launch only moves the search
 * on; the error text is built once the list is exhausted.
 */
#include "os/settings_page/linux/desktop_sound_settings.h"

#include <cstdlib>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <gio/gio.h>
#include <unistd.h>

#include "base/own_environment.h"

namespace murmurscope::os::settings_page {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> path_folders() {
  std::vector<fs::path> folders;
  const char* path = std::getenv("PATH");
  // The default applies only when PATH is unset; a PATH that is set but empty gives no folders.
  std::istringstream parts(path ? path : "/usr/bin:/bin");
  for (std::string part; std::getline(parts, part, ':');) {
    // Empty parts are skipped rather than read as the current folder: "/usr/bin::/bin" gives two
    // folders.
    if (!part.empty()) folders.emplace_back(part);
  }
  return folders;
}

std::optional<fs::path> find_program(const std::vector<fs::path>& folders,
                                     const std::string& program) {
  for (const auto& folder : folders) {
    auto candidate = folder / program;
    // X_OK also succeeds on a folder that may be searched, so folders are ruled out separately.
    if (::access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate;
  }
  return std::nullopt;
}

// Takes ownership of `error` and frees it, so the message is copied first and the caller must not
// use the pointer again.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::expected<void, std::string> launch(const fs::path& program,
                                        const std::vector<std::string>& args) {
  std::vector<std::string> texts{program.string()};
  texts.insert(texts.end(), args.begin(), args.end());
  // Each word is quoted for the command line that GIO splits back into the same words.
  std::string quoted;
  // A path such as /opt/my tools/mixer stays one word through the quoting. g_shell_quote allocates
  // its result, which is freed in each round.
  for (const auto& text : texts) {
    gchar* one = g_shell_quote(text.c_str());
    if (!quoted.empty()) quoted += ' ';
    quoted += one;
    g_free(one);
  }
  GError* error = nullptr;
  GAppInfo* info =
      g_app_info_create_from_commandline(quoted.c_str(), nullptr, G_APP_INFO_CREATE_NONE, &error);
  if (!info) return std::unexpected(take_error(error));
  GAppLaunchContext* context = g_app_launch_context_new();
  // The changes go into the launch context, not this process: a variable the user had gets the
  // user's value back, and one the user did not have is unset for the child.
  for (const auto& name : base::own_environment_names()) {
    if (auto users = base::users_value(name)) {
      g_app_launch_context_setenv(context, name.c_str(), users->c_str());
    } else {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
  }
  // `error` is still null here, as GLib requires, because a failed creation has already returned.
  // Both objects are released before the result is looked at, so either outcome frees them.
  const bool launched = g_app_info_launch(info, nullptr, context, &error);
  g_object_unref(context);
  g_object_unref(info);
  if (!launched) return std::unexpected(take_error(error));
  return {};
}

}  // namespace

const std::vector<SettingsProgram>& sound_settings_programs() {
  static const std::vector<SettingsProgram> programs{
      {"gnome-control-center", {"sound"}},     // GNOME (also Budgie, Unity)
      {"systemsettings", {"kcm_pulseaudio"}},  // KDE Plasma
      {"systemsettings5", {"kcm_pulseaudio"}},
      {"cinnamon-settings", {"sound"}},
      {"mate-volume-control", {}},
      {"xfce4-settings-manager", {}},
      {"pavucontrol", {"--tab=4"}},  // the input devices of any desktop's sound server
  };
  return programs;
}

DesktopSoundSettings::DesktopSoundSettings(std::vector<fs::path> search_path,
                                           std::vector<SettingsProgram> programs)
    : search_path_(std::move(search_path)), programs_(std::move(programs)) {}

std::expected<void, std::string> DesktopSoundSettings::open_microphone_settings() {
  // With no search path given, PATH is read again at each call.
  const auto folders = search_path_.empty() ? path_folders() : search_path_;
  std::vector<std::string> failures;
  std::vector<std::string> names;
  for (const auto& candidate : programs_) {
    names.push_back(candidate.program);
    auto program = find_program(folders, candidate.program);
    if (!program) continue;
    auto launched = launch(*program, candidate.args);
    if (launched) return {};
    failures.push_back(fmt::format("{}: {}", candidate.program, launched.error()));
  }
  // Launch failures take precedence over missing programs: if even one was found, the text reports
  // why it did not start. The list of names is used only when none was found.
  if (!failures.empty()) {
    return std::unexpected(fmt::format(
        "the desktop's sound settings could not be started ({}). Open your sound settings and "
        "choose and unmute your microphone there.",
        fmt::join(failures, "; ")));
  }
  return std::unexpected(fmt::format(
      "no sound settings program was found (looked for {}). Open your desktop's sound settings "
      "and choose and unmute your microphone there.",
      fmt::join(names, ", ")));
}

}  // namespace murmurscope::os::settings_page
