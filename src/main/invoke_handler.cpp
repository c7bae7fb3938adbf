/*
 * Routes a page's call by its command name to a function in a constant table and answers it
 * through the call's resolver. Commands that may wait go through spawn_command, which takes over
 * the Invoke and runs a coroutine on the runtime; the others answer before they return. Handlers
 * fetch injected state and page arguments before the work, and the first one that fails becomes
 * the rejection. A handler returns true because it took the call, even when the answer is an
 * error; false comes only from invoke_handler, for a name the table lacks.
 */
#include "main/invoke_handler.h"

#include <algorithm>
#include <array>
#include <exception>
#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "auth_manager/auth_manager.h"
#include "auth_manager/commands.h"
#include "base/error.h"
#include "config/settings.h"
#include "log_pipeline/log.h"
#include "main/app_event_emitter.h"
#include "main/quit.h"
#include "oauth/commands.h"
#include "os/audio/audio_system.h"
#include "os/settings_page/settings_page.h"
#include "platform/audio/commands/recording_commands.h"
#include "platform/permissions/permissions.h"
#include "shell/core/app/state_map.h"
#include "update_manager/commands.h"
#include "update_manager/update_check.h"
#include "update_manager/update_manager.h"
#include "update_manager/update_window.h"
#include "utils/window_placement.h"

namespace murmurscope::main {
namespace {

using nlohmann::json;
using Answer = std::expected<json, std::string>;
using OrderedAnswer = std::expected<nlohmann::ordered_json, std::string>;

// The two overloads let spawn_command answer either result type. The ordered one exists because
// plain json sorts object keys, while ordered_json keeps them as they were inserted.
void respond(const shell::Resolver& resolver, const Answer& answer) { resolver.respond(answer); }
void respond(const shell::Resolver& resolver, const OrderedAnswer& answer) {
  if (answer) {
    resolver.resolve_ordered(*answer);
  } else {
    resolver.reject(json(answer.error()));
  }
}

// ---- injected arguments -----------------------------------------------------------------------

template <typename T>
std::expected<std::shared_ptr<T>, std::string> injected(const shell::Invoke& invoke,
                                                        std::string_view key) {
  // The state is found by its type alone; the key serves only the text of the rejection, where the
  // page's developer sees which argument was missing.
  if (auto value = invoke.app.try_state<T>()) return value;
  return std::unexpected(invoke.args().missing_state(key, shell::type_name(typeid(T))).display());
}

// The handle is part of the call and not of the state map, so the check is for validity instead of
// a lookup, with the same kind of missing-state text on failure.
std::expected<shell::AppHandle, std::string> app_handle(const shell::Invoke& invoke,
                                                        std::string_view key) {
  if (invoke.app.valid()) return invoke.app;
  return std::unexpected(invoke.args().missing_state(key, "AppHandle").display());
}

// ---- tasks --------------------------------------------------------------------------------------

// Runs `body` on the runtime and answers with its result; whatever it throws is answered as a
// rejection, so the page never waits for a task that died.
template <typename Body>
void spawn_command(shell::Invoke& invoke, Body body) {
  // Copied before the next line moves the invoke away, after which `invoke` must not be read, here
  // or in the handler that called.
  shell::AppHandle app = invoke.app;
  // Shared, because the handler returns while the command may still be running: the coroutine's
  // copy keeps the call and its resolver alive until the answer is sent.
  auto call = std::make_shared<shell::Invoke>(std::move(invoke));
  // The lambda captures nothing on purpose. Its closure object dies when spawn_command returns,
  // and a coroutine would be left with dangling captures; parameters taken by value are moved into
  // the coroutine frame and live as long as it does. `work` stays there too while its own
  // coroutine runs.
  auto task = [](std::shared_ptr<shell::Invoke> pending, Body work) -> runtime::Task<void> {
    std::string failure;
    try {
      auto answer = co_await work(*pending);
      respond(pending->resolver, answer);
      co_return;
    } catch (...) {
      // The text is taken while the exception is still current, since std::current_exception gives
      // nothing once the handler is left.
      failure = base::describe_exception(std::current_exception());
    }
    pending->resolver.reject(json(failure));
  };
  app.spawn(task(call, std::move(body)), call->command);
}

// Auth commands: inject "manager", then (auth_set_token) read "token", then run.
template <auto Body>
bool auth_command(shell::Invoke& invoke) {
  // Body is a template argument and not a capture, so each command gets a plain function whose
  // address fits the table. The lambda's parameter refers to the Invoke that spawn_command keeps
  // alive, which makes it good across suspensions.
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<Answer> {
    auto manager = injected<auth_manager::AuthManager>(call, "manager");
    if (!manager) co_return std::unexpected(manager.error());
    co_return co_await Body(*manager);
  });
  return true;
}

bool auth_set_token_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<Answer> {
    auto manager = injected<auth_manager::AuthManager>(call, "manager");
    if (!manager) co_return std::unexpected(manager.error());
    // Read after the manager, so a call that lacks both is rejected for the manager.
    auto token = call.args().string("token");
    if (!token) co_return std::unexpected(token.error().display());
    // The argument is turned into a string of its own, so the sign-in does not depend on the
    // call's storage.
    co_return co_await auth_manager::auth_set_token(*manager, std::string(*token));
  });
  return true;
}

// start_google_oauth: inject "app", then read "request", then run the browser sign-in. The
// request may be the object or the array of its four values.
class ShellUrlOpener final : public oauth::UrlOpener {
 public:
  // Keeps a handle of its own, as the sign-in holds this opener through a shared pointer and may
  // use it after the first suspension.
  explicit ShellUrlOpener(shell::AppHandle app) : app_(std::move(app)) {}
  std::expected<void, std::string> open_url(std::string_view url) override {
    return app_.opener().open_url(url);
  }

 private:
  shell::AppHandle app_;
};

// Built anew for each sign-in from the settings. The https scheme is put in front of web_domain
// here, so that setting has to be a bare domain.
oauth::GoogleOAuthConfig google_oauth_config() {
  const auto& settings = config::settings();
  oauth::GoogleOAuthConfig config;
  config.authorize_endpoint = settings.oauth_authorize_url;
  config.site_url = "https://" + settings.web_domain;
  return config;
}

// Fails in three steps, each with a text the page can show: the key cannot be read, the value is
// neither an object nor an array, or the reader refuses its content.
std::expected<oauth::GoogleSignInRequest, std::string> google_sign_in_request(
    const shell::Invoke& call) {
  constexpr std::string_view kKey = "request";
  auto args = call.args();
  auto value = args.value(kKey);
  if (!value) return std::unexpected(value.error().display());
  const auto& given = value->get();
  // Strings, numbers, booleans and null stop here with the type error, so the reader below is
  // handed only the two shapes it is meant for.
  if (!given.is_object() && !given.is_array()) {
    return std::unexpected(args.invalid_type(kKey, given, "struct GoogleSignInRequest").display());
  }
  auto request = oauth::read_google_sign_in_request(given);
  if (!request) {
    // The reader's message knows nothing of the call, so it is wrapped in an ArgError that adds
    // the command and the key, as for the other argument failures.
    return std::unexpected(shell::ArgError{shell::ArgError::Kind::kInvalidType,
                                           std::string(call.command), std::string(kKey),
                                           request.error()}
                               .display());
  }
  return request;
}

bool start_google_oauth_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<OrderedAnswer> {
    auto app = app_handle(call, "app");
    if (!app) co_return std::unexpected(app.error());
    auto request = google_sign_in_request(call);
    if (!request) co_return std::unexpected(request.error());
    // The opener and the emitter each get a copy of the handle, and the request is moved in, as it
    // is not needed here again.
    co_return co_await oauth::start_google_oauth(
        app->runtime(), google_oauth_config(), std::make_shared<ShellUrlOpener>(*app),
        std::make_shared<AppEventEmitter>(*app), std::move(*request));
  });
  return true;
}

// Audio permissions. The probe needs the audio system the set-up hook registered; without one
// there is no microphone to open.
bool check_microphone_permission_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<Answer> {
    auto audio = call.app.try_state<os::audio::AudioSystem>();
    // A missing audio system is logged and answered as false, not rejected, so the page handles it
    // like a microphone it may not use.
    if (!audio) {
      log::error(platform::permissions::kTarget,
                 "Failed to probe Windows microphone permission: {}", "no audio system");
      co_return json(false);
    }
    co_return json(
        co_await platform::permissions::check_microphone_permission(call.app.runtime(), *audio));
  });
  return true;
}

bool check_system_audio_permission_command(shell::Invoke& invoke) {
  // Nothing is awaited here, yet going through spawn_command still turns anything thrown into a
  // rejection.
  spawn_command(invoke, [](shell::Invoke&) -> runtime::Task<Answer> {
    co_return json(platform::permissions::check_system_audio_permission());
  });
  return true;
}

bool request_microphone_permission_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<Answer> {
    shell::AppHandle app = call.app;
    auto page = app.try_state<os::settings_page::SettingsPage>();
    auto audio = app.try_state<os::audio::AudioSystem>();
    // Stays true when there is no audio system to ask, so the request is not treated as one
    // without a microphone. When there is one, the blocking task may refer to the local `audio`,
    // because this coroutine stays suspended until that task is done.
    bool present = true;
    // Asked off the command thread: a device list may wait on the audio server.
    if (audio)
      present = co_await app.runtime().spawn_blocking(
          [&audio] { return platform::permissions::has_microphone(*audio); });
    auto opened = platform::permissions::request_microphone_permission(
        [&]() -> std::expected<void, std::string> {
          // A registered settings page takes precedence; otherwise the shell's opener is given the
          // settings URI. Both report failure the same way, so the caller need not know which was
          // used.
          if (page) return page->open_microphone_settings();
          return app.opener().open_url(platform::permissions::kMicrophoneSettingsUri);
        },
        present);
    if (!opened) co_return std::unexpected(opened.error());
    co_return json(nullptr);
  });
  return true;
}

bool request_system_audio_permission_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke&) -> runtime::Task<Answer> {
    platform::permissions::request_system_audio_permission();
    co_return json(nullptr);
  });
  return true;
}

// Recording: "app_handle" is injected; the start reads its page arguments in the order given.
bool start_audio_capture_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<Answer> {
    auto app = app_handle(call, "app_handle");
    if (!app) co_return std::unexpected(app.error());
    auto args = call.args();
    // Filled completely before the capture starts, so a bad argument leaves no half-started
    // recording behind.
    platform::audio::commands::StartAudioCaptureArgs start;
    for (auto [key, field] :
         {std::pair{"initiator", &start.initiator}, std::pair{"capture_id", &start.capture_id},
          std::pair{"recorder_id", &start.recorder_id},
          std::pair{"wav_dirname", &start.wav_dirname}}) {
      // The loop stops at the first key it cannot read, so the order of the list decides the
      // message: if capture_id and wav_dirname are both bad, the rejection speaks of capture_id.
      // The pointers refer to `start`, which outlives the loop.
      auto text = args.string(key);
      if (!text) co_return std::unexpected(text.error().display());
      *field = std::string(*text);
    }
    auto language = args.optional_string("language");
    // Two levels: a failed read is a rejection, while an absent language is fine and leaves
    // start.language at its default. Hence the double dereference on the next line.
    if (!language) co_return std::unexpected(language.error().display());
    if (*language) start.language = std::string(**language);
    auto started = co_await platform::audio::commands::start_audio_capture(*app, std::move(start));
    if (!started) co_return std::unexpected(started.error());
    co_return json(nullptr);
  });
  return true;
}

bool stop_audio_capture_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<OrderedAnswer> {
    auto app = app_handle(call, "app_handle");
    if (!app) co_return std::unexpected(app.error());
    auto body = co_await platform::audio::commands::stop_audio_capture(*app);
    if (!body) co_return std::unexpected(body.error());
    // The body arrives as JSON text. Parsing it into ordered_json keeps its key order for the
    // page, and text that does not parse throws, which spawn_command answers as a rejection.
    co_return nlohmann::ordered_json::parse(*body);
  });
  return true;
}

bool check_for_updates_now_command(shell::Invoke& invoke) {
  spawn_command(invoke, [](shell::Invoke& call) -> runtime::Task<Answer> {
    auto manager = injected<update_manager::UpdateManager>(call, "updateManager");
    if (!manager) co_return std::unexpected(manager.error());
    auto found = co_await update_manager::check_for_updates_now((*manager)->clone());
    if (!found) co_return std::unexpected(found.error());
    // Three outcomes reach the page: a failed check is a rejection, a check that found nothing is
    // null, and a found update is its JSON form.
    co_return *found ? json(**found) : json(nullptr);
  });
  return true;
}

// ---- at-once commands
// -------------------------------------------------------------------------

void answer(const shell::Invoke& invoke, const Answer& result) { invoke.resolver.respond(result); }

bool confirm_quit_command(shell::Invoke& invoke) {
  auto app = app_handle(invoke, "appHandle");
  // The comma runs the answer first and then returns true: the call was taken, although it failed.
  // Returning false here would tell the caller that the command is unknown after it has been
  // answered. The other at-once commands use the same form.
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  confirm_quit(*app);
  answer(invoke, json(nullptr));
  return true;
}

bool open_dev_tools_command(shell::Invoke& invoke) {
  auto app = app_handle(invoke, "app");
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  // This command is rejected even with a valid handle; the handle is checked first only so that
  // its own error comes before this text.
  answer(invoke, std::unexpected(std::string(kDevToolsDisabledText)));
  return true;
}

bool show_tray_coachmark_command(shell::Invoke& invoke) {
  auto app = app_handle(invoke, "appHandle");
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  auto shown = utils::show_tray_coachmark(*app);
  // Both branches are wrapped in Answer because the conditional operator needs one common type,
  // which json and std::unexpected do not have.
  answer(invoke, shown ? Answer(json(nullptr)) : Answer(std::unexpected(shown.error())));
  return true;
}

bool get_pending_update_version_command(shell::Invoke& invoke) {
  auto manager = injected<update_manager::UpdateManager>(invoke, "updateManager");
  if (!manager) return answer(invoke, std::unexpected(manager.error())), true;
  auto version = (*manager)->get_pending_update_version();
  // No pending update is a normal answer, null, and not a rejection.
  answer(invoke, version ? json(*version) : json(nullptr));
  return true;
}

bool is_update_mandatory_command(shell::Invoke& invoke) {
  auto manager = injected<update_manager::UpdateManager>(invoke, "updateManager");
  if (!manager) return answer(invoke, std::unexpected(manager.error())), true;
  answer(invoke, json((*manager)->is_update_mandatory()));
  return true;
}

bool install_pending_update_command(shell::Invoke& invoke) {
  auto manager = injected<update_manager::UpdateManager>(invoke, "updateManager");
  if (!manager) return answer(invoke, std::unexpected(manager.error())), true;
  // The handle is not passed on, but a call without a valid one is refused before the installation
  // begins.
  auto app = app_handle(invoke, "appHandle");
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  // The namespace picks the update manager's function, which shares its name with this handler.
  // The null answer follows once it returns.
  update_manager::install_pending_update_command(**manager);
  answer(invoke, json(nullptr));
  return true;
}

bool show_update_notification_command(shell::Invoke& invoke) {
  auto app = app_handle(invoke, "appHandle");
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  auto manager = injected<update_manager::UpdateManager>(invoke, "updateManager");
  if (!manager) return answer(invoke, std::unexpected(manager.error())), true;
  // Both texts are read before anything is shown, so a bad version cannot leave a notification
  // with only its kind applied.
  auto args = invoke.args();
  auto kind = args.optional_string("kind");
  if (!kind) return answer(invoke, std::unexpected(kind.error().display())), true;
  auto version = args.optional_string("version");
  if (!version) return answer(invoke, std::unexpected(version.error().display())), true;
  // Turns an optional view into an optional string of its own and keeps absent apart from empty:
  // an absent text gives nullopt, an empty one gives an empty string.
  auto owned = [](std::optional<std::string_view> text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
  };
  update_manager::show_update_notification(*app, **manager, owned(*kind), owned(*version));
  answer(invoke, json(nullptr));
  return true;
}

// Update window commands: `run` gets the application and answers null.
template <void (*Run)(const shell::AppHandle&)>
bool update_window_command(shell::Invoke& invoke) {
  auto app = app_handle(invoke, "appHandle");
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  // Run returns nothing, so null tells the page only that the function was called and returned.
  Run(*app);
  answer(invoke, json(nullptr));
  return true;
}

bool convert_search_window_to_panel_command(shell::Invoke& invoke) {
  auto app = app_handle(invoke, "app");
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  // No window is changed; a valid handle is enough for the page to get its null.
  answer(invoke, json(nullptr));
  return true;
}

bool get_monitor_bounds_command(shell::Invoke& invoke) {
  auto app = app_handle(invoke, "app_handle");
  if (!app) return answer(invoke, std::unexpected(app.error())), true;
  auto bounds = utils::get_monitor_bounds_from_window_bounds(*app);
  if (!bounds) return answer(invoke, std::unexpected(bounds.error())), true;
  // Sent as a plain array of four values, in the order in which utils returns them, so the page
  // has to read them by position.
  answer(invoke, json::array({(*bounds)[0], (*bounds)[1], (*bounds)[2], (*bounds)[3]}));
  return true;
}

// ---- the table
// --------------------------------------------------------------------------------

struct Command {
  std::string_view name;
  // Returns true once it has taken the call. A handler may move the Invoke away, so the caller
  // must not read it afterwards.
  bool (*run)(shell::Invoke&);
};

// Shortest first. Commands of subsystems still to come are added with their bodies.
constexpr std::array kCommands = {
    Command{"auth_clear", &auth_command<&auth_manager::auth_clear>},
    Command{"confirm_quit", &confirm_quit_command},
    Command{"auth_sign_out", &auth_command<&auth_manager::auth_sign_out>},
    Command{"auth_get_state", &auth_command<&auth_manager::auth_get_state>},
    Command{"auth_set_token", &auth_set_token_command},
    Command{"open_dev_tools", &open_dev_tools_command},
    Command{"auth_get_header", &auth_command<&auth_manager::auth_get_header>},
    Command{"start_google_oauth", &start_google_oauth_command},
    Command{"stop_audio_capture", &stop_audio_capture_command},
    Command{"start_audio_capture", &start_audio_capture_command},
    Command{"is_update_mandatory", &is_update_mandatory_command},
    Command{"show_tray_coachmark", &show_tray_coachmark_command},
    Command{"reveal_update_window", &update_window_command<&update_manager::reveal_update_window>},
    Command{"check_for_updates_now", &check_for_updates_now_command},
    Command{"install_pending_update", &install_pending_update_command},
    Command{"show_update_notification", &show_update_notification_command},
    Command{"get_pending_update_version", &get_pending_update_version_command},
    Command{"check_microphone_permission", &check_microphone_permission_command},
    Command{"dismiss_update_notification",
            &update_window_command<&update_manager::dismiss_update_notification>},
    Command{"check_system_audio_permission", &check_system_audio_permission_command},
    Command{"request_microphone_permission", &request_microphone_permission_command},
    Command{"convert_search_window_to_panel", &convert_search_window_to_panel_command},
    Command{"request_system_audio_permission", &request_system_audio_permission_command},
    Command{"get_monitor_bounds_from_window_bounds", &get_monitor_bounds_command},
};

// Computed from the table at compile time, so the list of names cannot drift from what is
// dispatched: a new entry in kCommands appears here by itself.
constexpr auto kCommandNames = [] {
  std::array<std::string_view, kCommands.size()> names{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) names[i] = kCommands[i].name;
  return names;
}();

}  // namespace

// The span points at a constant with static storage, so callers may keep it.
std::span<const std::string_view> dispatched_commands() { return kCommandNames; }

bool invoke_handler(shell::Invoke& invoke) {
  // A view into the invoke's own string. It is not read after run, which may have moved that
  // string away.
  const std::string_view name = invoke.command;
  for (const auto& command : kCommands) {
    // A cheap length check before the text is compared. It does not decide alone: auth_get_state,
    // auth_set_token and open_dev_tools all have 14 characters. The scan skips and never stops
    // early on length, so a wrongly placed entry is still found; of two equal names the first
    // would win.
    if (command.name.size() != name.size()) continue;
    if (command.name == name) return command.run(invoke);
  }
  // Nothing matched, so the invoke is neither moved nor answered, and the caller still has it
  // whole.
  return false;
}

}  // namespace murmurscope::main
