// The application's own native commands, one typed wrapper each. A command's name, arguments and
// answer are written here only, so a renamed command or a changed argument fails the type check
// of every caller. Each wrapper rejects with the native error value as it came (usually a text).
import { invoke } from "./bridge";

/** The native sign-in state as the auth commands answer it; the pages check `status` themselves. */
export interface NativeAuthState {
  status: string;
}

/** {Authorization: "Bearer {token}"}, or null while the native half is not signed in. */
export interface AuthHeader {
  Authorization: string;
}

export function invokeAuthGetState(): Promise<NativeAuthState> {
  return invoke("auth_get_state");
}

export function invokeAuthGetHeader(): Promise<AuthHeader | null> {
  return invoke("auth_get_header");
}

export function invokeAuthSetToken(args: { token: string }): Promise<NativeAuthState> {
  return invoke("auth_set_token", { ...args });
}

/** Local sign-out, for a token the service already refused. */
export function invokeAuthClear(): Promise<NativeAuthState> {
  return invoke("auth_clear");
}

/** The user's sign-out; the native half also ends the session at the service. */
export function invokeAuthSignOut(): Promise<NativeAuthState> {
  return invoke("auth_sign_out");
}

export interface GoogleSignInRequest {
  client_id: string;
  scope: string;
  include_granted_scopes: boolean;
  /** The attempt's nonce; the code comes back in the event "message" with it. */
  state: string;
}

/** Resolves once the browser flow has ended; the code itself arrives as an event. */
export function invokeStartGoogleOauth(args: { request: GoogleSignInRequest }): Promise<{ success: boolean; error: string | null }> {
  return invoke("start_google_oauth", { ...args });
}

export interface StartAudioCaptureArgs {
  initiator: string;
  capture_id: string;
  recorder_id: string;
  wav_dirname: string;
  language: string | null;
}

export function invokeStartAudioCapture(args: StartAudioCaptureArgs): Promise<void> {
  return invoke("start_audio_capture", { ...args });
}

/** Resolves with the recording's closing record once native capture has stopped. */
export function invokeStopAudioCapture(args: { wav_dirname: string }): Promise<unknown> {
  return invoke("stop_audio_capture", { ...args });
}

export function invokeCheckMicrophonePermission(): Promise<boolean> {
  return invoke("check_microphone_permission");
}

export function invokeCheckSystemAudioPermission(): Promise<boolean> {
  return invoke("check_system_audio_permission");
}

export function invokeRequestMicrophonePermission(): Promise<void> {
  return invoke("request_microphone_permission");
}

export function invokeRequestSystemAudioPermission(): Promise<void> {
  return invoke("request_system_audio_permission");
}

/** The version an update check found and staged, or null when there is none. */
export function invokeCheckForUpdatesNow(): Promise<string | null> {
  return invoke("check_for_updates_now");
}

export function invokeGetPendingUpdateVersion(): Promise<string | null> {
  return invoke("get_pending_update_version");
}

export function invokeInstallPendingUpdate(): Promise<void> {
  return invoke("install_pending_update");
}

export function invokeIsUpdateMandatory(): Promise<boolean> {
  return invoke("is_update_mandatory");
}

export type UpdateNotificationKind = "available" | "installed";

/** Shows the update card; without arguments the native half fills in the pending update. */
export function invokeShowUpdateNotification(args: { kind?: UpdateNotificationKind; version?: string } = {}): Promise<void> {
  return invoke("show_update_notification", { ...args });
}

export function invokeRevealUpdateWindow(): Promise<void> {
  return invoke("reveal_update_window");
}

export function invokeDismissUpdateNotification(): Promise<void> {
  return invoke("dismiss_update_notification");
}

/** Asks the user, then quits (a running recording is stopped first). */
export function invokeConfirmQuit(): Promise<void> {
  return invoke("confirm_quit");
}

export function invokeOpenDevTools(): Promise<void> {
  return invoke("open_dev_tools");
}

export function invokeShowTrayCoachmark(): Promise<void> {
  return invoke("show_tray_coachmark");
}

export function invokeConvertSearchWindowToPanel(): Promise<void> {
  return invoke("convert_search_window_to_panel");
}

/** [x, y, width, height] of the main window's monitor in logical pixels, or null without one. */
export function invokeGetMonitorBoundsFromWindowBounds(): Promise<number[] | null> {
  return invoke("get_monitor_bounds_from_window_bounds");
}
