// The set-up hook: creates the shared services once, in a fixed order, and registers them as
// application state; starts the logging pipeline; registers the deep-link schemes and their
// listener; creates the tray icon; starts meeting detection. The shell runs it once on the main
// thread before the ready event.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "log_pipeline/log_level.h"
#include "os/audio/audio_system.h"
#include "os/processes/process_table.h"
#include "os/secret/token_protector.h"
#include "os/settings_page/settings_page.h"
#include "os/system_info/system_info.h"
#include "platform/meeting_detection/meeting_detector.h"
#include "shell/core/app/app_handle.h"

namespace murmurscope::main {

inline constexpr std::string_view kTrayIconId = "murmurscope-tray-icon";
// Inside the application's resource folder.
inline constexpr std::string_view kTrayIconPath = "resources/icons/tray-icon.png";
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";
// Inside the application's data folder: the journals of running recordings.
inline constexpr std::string_view kJournalFolderName = "recording_journal";

// What the platform hands the hook (main picks the backends).
struct SetupOptions {
  log_pipeline::LogLevel log_level = log_pipeline::LogLevel::Info;
  std::string api_base;  // ends in "/api/v1/"
  std::shared_ptr<os::secret::TokenProtector> token_protector;
  std::shared_ptr<os::audio::AudioSystem> audio_system;
  std::shared_ptr<const os::processes::ProcessTable> process_table;
  std::function<std::unique_ptr<os::system_info::SystemInfoSource>()> system_info;
  std::string stt_host;
  std::optional<std::string> stt_ca_pem;
  platform::meeting_detection::DetectionServices meeting_detection;
  std::optional<std::string> upload_ca_file;  // tests: the uploads trust this CA file
  std::shared_ptr<os::settings_page::SettingsPage> settings_page;  // none: the shell's opener
};

// Errors: "Failed to resolve app log directory: {}", the resource resolver's text, "Failed to load
// tray icon: {}", the shell's text of a tray that cannot be built.
std::expected<void, std::string> setup_app(const shell::AppHandle& app,
                                           const SetupOptions& options);

}  // namespace murmurscope::main
