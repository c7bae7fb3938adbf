// The audio permission commands: whether the system gives us the microphone (by opening it for
// a moment) and system audio (always), and sending the user to the sound settings.
//
// Threads: the commands run as tasks on the runtime; the probe runs on its blocking pool, each
// probe with a microphone source of its own, so overlapping checks share nothing.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "os/audio/audio_system.h"
#include "runtime/runtime.h"

namespace murmurscope::platform::permissions {

inline constexpr std::string_view kTarget = "Murmurscope::platform::permissions::windows";
inline constexpr std::size_t kProbeRingSamples = 96'000;
// What the shell's opener is given where no settings page was handed in (the headless shell of
// tests); the program hands in the desktop's sound settings (os/settings_page).
inline constexpr std::string_view kMicrophoneSettingsUri = "settings://sound";

// Opens the place where the user grants the microphone; on failure a text the user can act on.
using SettingsLauncher = std::function<std::expected<void, std::string>()>;

// True when a microphone input stream could be started (and it has been stopped again).
bool probe_microphone(os::audio::AudioSystem& audio);

// Never fails: a probe that cannot run answers false. `audio` must outlive the task.
runtime::Task<bool> check_microphone_permission(runtime::Runtime& runtime,
                                                os::audio::AudioSystem& audio);
inline bool check_system_audio_permission() { return true; }
inline constexpr std::string_view kNoMicrophoneText =
    "No microphone was found. Connect one, or choose it in your sound settings.";
// "Failed to open the microphone settings: {}" around the launcher's text, which the page shows.
// Without a microphone at all the settings are still opened (that is where one is chosen), and
// the answer says first that none was found, since no grant can help then.
std::expected<void, std::string> request_microphone_permission(const SettingsLauncher& open,
                                                               bool microphone_present = true);
// Whether the audio system has an input device to take as the microphone.
bool has_microphone(os::audio::AudioSystem& audio);
inline void request_system_audio_permission() {}

}  // namespace murmurscope::platform::permissions
