/*
 * Builds the application's services from the set-up options and hands them to the application's
 * managed state, where later code looks them up by type. Helper functions prepare the parts that
 * need wiring: sign-in hooks, the token probe, the tray, the recording environment and the
 * detection services. The order matters, since later steps use what earlier ones registered, and
 * callbacks may run before set-up has finished. Callbacks that outlive the call hold weak handles
 * and do nothing once the application is gone. Some failures end set-up with an error text, others
 * are only logged.
 */
#include "main/setup_app.h"

#include <fmt/format.h>

#include "api/api_client.h"
#include "auth_manager/auth_manager.h"
#include "auth_manager/state_change.h"
#include "config/settings.h"
#include "error_reporting/error_reporting.h"
#include "log_pipeline/log.h"
#include "logging/meeting_log.h"
#include "main/app_event_emitter.h"
#include "main/init_logging.h"
#include "main/log_target.h"
#include "main/tray_entry.h"
#include "net/http_client/http_client.h"
#include "platform/meeting_detection/meeting_detection.h"
#include "shell/core/app/context.h"
#include "shell/core/app/path_resolver.h"
#include "shell/core/app/window.h"
#include "shell/plugins/deep_link/deep_link_plugin.h"
#include "transcriber/transcriber.h"
#include "transcript_uploader/interrupted_recordings.h"
#include "transcript_uploader/transcript_uploader.h"
#include "update_manager/update_check.h"
#include "update_manager/update_manager.h"

namespace murmurscope::main {
namespace {

// These hooks end up in the auth manager, which the application itself manages. The lambdas
// therefore capture a weak handle; a strong one would form a cycle that keeps the application
// alive.
auth_manager::AuthStateChangeHooks auth_state_hooks(const shell::AppHandle& app) {
  shell::WeakAppHandle weak = app.downgrade();
  auth_manager::AuthStateChangeHooks hooks;
  hooks.set_update_signed_in = [weak](bool signed_in) {
    shell::AppHandle live = weak.upgrade();
    if (!live.valid()) return;
    // The auth manager is registered before the update manager, so a sign-in change can arrive
    // while there is none yet; try_state lets that change pass without effect.
    if (auto manager = live.try_state<update_manager::UpdateManager>())
      manager->set_signed_in(signed_in);
  };
  hooks.emitter = std::make_shared<AppEventEmitter>(app);
  // The window calls are posted to the main thread, because a sign-in change may be reported from
  // another one. The posted task holds a strong handle, so the application lives until it has run.
  hooks.show_main_window = [weak] {
    shell::AppHandle live = weak.upgrade();
    if (!live.valid()) return;
    (void)live.run_on_main([live] {
      if (auto main = live.get_window("main")) {
        (void)main->show();
        (void)main->set_focus();
      }
    });
  };
  return hooks;
}

// Reads the token at each call instead of capturing it, so a later sign-in or sign-out is seen. It
// uses state, not try_state: the auth manager must be registered before the probe is first called.
update_manager::SessionTokenProbe session_token_probe(const shell::AppHandle& app) {
  shell::WeakAppHandle weak = app.downgrade();
  return [weak]() -> std::optional<std::string> {
    shell::AppHandle live = weak.upgrade();
    if (!live.valid()) return std::nullopt;
    return live.state<auth_manager::AuthManager>()->auth_token();
  };
}

void register_deep_links(const shell::AppHandle& app) {
  auto* plugin = shell::plugins::deep_link::find_deep_link_plugin(app);
  // A failed registration is logged and set-up goes on; the application then runs without its link
  // schemes.
  std::expected<void, std::string> registered =
      plugin ? plugin->register_schemes(app)
             : std::unexpected(std::string("the deep-link plugin is not registered"));
  if (!registered)
    log::error(kTarget, "Failed to register deep link schemes: {}", registered.error());
}

// Resolves the icon's path, loads the image, then builds the tray. The first step that fails
// returns its text, and setup_app passes it on as its own failure.
std::expected<void, std::string> create_tray_icon(const shell::AppHandle& app) {
  auto path = app.path().resolve_resource(std::string(kTrayIconPath));
  if (!path) return std::unexpected(path.error().display());
  auto image = app.load_image(*path);
  if (!image)
    return std::unexpected(fmt::format("Failed to load tray icon: {}", image.error().display()));
  shell::TrayConfig config;
  config.id = std::string(kTrayIconId);
  config.icon = std::move(*image);
  config.on_event = &on_tray_icon_event;
  config.fallback_menu = tray_fallback_menu();
  config.on_fallback_activate = [weak = app.downgrade()](std::uint64_t token) {
    shell::AppHandle live = weak.upgrade();
    if (!live.valid()) return;
    // Out of the toolkit's menu signal: the question runs a loop of its own.
    (void)live.run_on_main([live, token] { on_tray_fallback_choice(live, token); });
  };
  auto tray = app.create_tray(std::move(config));
  if (!tray) return std::unexpected(tray.error().display());
  return {};
}

// The streams' token requests use a client of their own: the attempt's limit bounds them.
transcriber::RecordingEnvironment recording_environment(const shell::AppHandle& app,
                                                        const SetupOptions& options) {
  transcriber::RecordingEnvironment environment;
  environment.audio = options.audio_system;
  environment.processes = options.process_table;
  environment.system_info = options.system_info;
  environment.app_version = app.context().version;
  platform::stt::RealtimeConfig realtime;
  realtime.api_base = options.api_base;
  realtime.realtime_host = options.stt_host;
  realtime.ca_pem = options.stt_ca_pem;
  if (auto http = net::make_http_client({})) {
    realtime.http = *http;
  } else {
    // Not fatal: realtime.http keeps its default value and the rest of the application still
    // starts.
    log::error(kTarget, "Failed to create the speech-to-text HTTP client: {}",
               http.error().display());
  }
  // Executor and configuration are captured by value, so the factory does not depend on the
  // options or the handle passed in here. Each call returns a fresh environment.
  environment.stt = [executor = app.runtime().executor(), realtime] {
    platform::stt::SttEnvironment stt;
    stt.executor = executor;
    stt.realtime = realtime;
    return stt;
  };
  return environment;
}

platform::meeting_detection::DetectionServices meeting_detection_services(
    const SetupOptions& options) {
  // Works on a copy and fills only the gaps: a service the caller supplied stays, a missing audio
  // system falls back to the one used for recording, and a missing URL matcher is built from the
  // configured hosts.
  auto services = options.meeting_detection;
  if (!services.audio) services.audio = options.audio_system;
  if (!services.meeting_urls) {
    const auto& settings = config::settings();
    services.meeting_urls =
        std::make_shared<platform::tabs::MeetingUrlMatcher>(platform::tabs::MeetingHosts{
            settings.meet_host, settings.zoom_web_host, settings.teams_personal_host});
  }
  return services;
}

}  // namespace

std::expected<void, std::string> setup_app(const shell::AppHandle& app,
                                           const SetupOptions& options) {
  auto log_dir = app.path().app_log_dir();
  if (!log_dir)
    return std::unexpected(
        fmt::format("Failed to resolve app log directory: {}", log_dir.error().display()));

  auto meeting_logs =
      std::make_shared<logging::MeetingLogManager>(logging::MeetingLogManager::create());
  // Taken before the manager is moved into the application's state, after which meeting_logs is
  // empty.
  logging::MeetingLogWriter meeting_log_writer = meeting_logs->writer();
  app.manage(std::move(meeting_logs));

  // Comes before the other services are created, so that what they log reaches the pipeline. The
  // reporting client is looked up once, here.
  init_logging(*log_dir, options.log_level, std::move(meeting_log_writer),
               error_reporting::current_client());

  auto store_folder = app.path().app_data_dir();
  if (!store_folder) return std::unexpected(store_folder.error().display());
  auto api_client = std::make_shared<api::ApiClient>(options.api_base);
  // The listener can be called from here on, while the services below do not exist yet; its hooks
  // have to cope with that.
  app.manage(auth_manager::setup_auth_manager(
      app.runtime(), api_client, *store_folder, options.token_protector,
      auth_manager::make_auth_state_listener(auth_state_hooks(app))));

  // What a recording that never stopped left behind is queued before any new recording starts.
  const std::filesystem::path journal_folder = *store_folder / kJournalFolderName;
  transcript_uploader::TranscriptUploader uploader(
      app, {.api_base = options.api_base, .ca_file = options.upload_ca_file});
  transcript_uploader::queue_interrupted_recordings(uploader, journal_folder);
  app.manage(std::make_shared<transcript_uploader::SharedTranscriptUploader>(std::move(uploader)));

  transcriber::RecordingEnvironment recording = recording_environment(app, options);
  // The same folder that was searched for interrupted recordings above; both must agree, or
  // journals left by this run would not be found at the next start.
  recording.journal_folder = journal_folder;
  app.manage(std::make_shared<transcriber::SharedTranscriber>(std::move(recording)));
  // An absent optional service is not registered at all, so state never holds a null pointer for
  // it.
  if (options.audio_system) app.manage(options.audio_system);
  if (options.settings_page) app.manage(options.settings_page);

  // The probes are attached before the clone is made, so the loop's copy and the registered one
  // both carry them.
  auto updates = update_manager::UpdateManager(app, update_manager::kCheckInterval,
                                               update_manager::kInitialDelay,
                                               update_manager::recording_probe(app))
                     .with_upload_pending_check(update_manager::pending_uploads_probe(app))
                     .with_upload_pending_age(update_manager::pending_uploads_age_probe(app))
                     .build_update_manifest_url(options.api_base, session_token_probe(app));
  // The clone must be taken before the next line moves the original into the application's state.
  app.spawn(update_manager::run_update_loop(updates.clone()), "run_update_loop");
  app.manage(std::make_shared<update_manager::UpdateManager>(std::move(updates)));

  register_deep_links(app);

  shell::WeakAppHandle weak = app.downgrade();
  auto listening = app.listen(kDeepLinkEvent, [weak](const shell::Event& event) {
    shell::AppHandle live = weak.upgrade();
    if (live.valid()) on_deep_link_url(live, event.payload);
  });
  // Unlike a failed scheme registration, a listener that cannot be added ends set-up.
  if (!listening) return std::unexpected(listening.error().display());

  if (auto tray = create_tray_icon(app); !tray) return tray;

  // Last, so detection starts only when each step that can fail has succeeded and the transcriber
  // and uploader are registered.
  app.spawn(platform::meeting_detection::start_meeting_detection(
                app, meeting_detection_services(options)),
            "start_meeting_detection");
  return {};
}

}  // namespace murmurscope::main
