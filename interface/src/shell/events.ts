// The events pages listen to, one typed wrapper each: those the native half sends, and those one
// page sends the others. An event's name and payload are written here only. Each `on…` resolves
// with the function that stops listening; the handler gets the event's payload.
import { emit, emitTo, listen, type UnlistenFn } from "./bridge";
import type { NativeAuthState } from "./commands";

export type PayloadHandler<T> = (payload: T) => void;
/** What every `on…` wrapper is; `useShellEvent` takes one. */
export type Subscribe<T> = (handler: PayloadHandler<T>) => Promise<UnlistenFn>;

function subscriber<T>(event: string): Subscribe<T> {
  return (handler) => listen<T>(event, (received) => handler(received.payload));
}

// ---- sent by the native half

/** The native sign-in state changed. */
export const onAuthChanged: Subscribe<NativeAuthState> = subscriber("auth:changed");

/** A sign-in deep link was applied; the payload is the link's payload text (a JSON list of URLs). */
export const onDeepLinkReceived: Subscribe<string> = subscriber("deep-link-received");

export interface MeetingEvent {
  id: string;
  appName: string;
  bundleId?: string | null;
  timestamp?: number;
  platformId: string | null;
  meetingUrl?: string | null;
}

export const onMeetingStarted: Subscribe<MeetingEvent> = subscriber("meeting-started");
export const onMeetingEnded: Subscribe<MeetingEvent> = subscriber("meeting-ended");

/** A capture device the native half opened for a recording. */
export interface DeviceInfo {
  device_name: string;
  device_sample_rate: number;
  device_channels: number;
  interleaved: boolean;
}

/** The microphone a native start picked; sent before the start answers. */
export const onMicrophoneDeviceSetup: Subscribe<DeviceInfo> = subscriber("microphone-device-setup");

/** The recording's input levels, from 0 to 1, several times a second. */
export const onMicrophoneAudioLevel: Subscribe<number> = subscriber("microphone-audio-level");
export const onSystemAudioLevel: Subscribe<number> = subscriber("system-audio-level");

/** Whether a source's speech reaches the transcription service during the recording. */
export interface SourceTranscriptionStatus {
  /** Nothing of the source has reached the service for 10 s: it is reconnecting. */
  paused: boolean;
  /** Some of its audio waited too long and was dropped; stays until the stop. */
  audio_lost: boolean;
}

/** Both sources' transcription states, sent whenever one of them changes. */
export interface TranscriptionStatus {
  microphone: SourceTranscriptionStatus;
  system: SourceTranscriptionStatus;
}

export const onTranscriptionStatus: Subscribe<TranscriptionStatus> = subscriber("transcription-status");

/** How many stopped recordings' transcripts are held in memory only (the disk took none): a quit loses them. */
export const onUnsavedTranscripts: Subscribe<{ count: number }> = subscriber("unsaved-transcripts");

/** A click on the tray icon (the middle click on Linux). */
export const onTrayIconLeftClick: Subscribe<unknown> = subscriber("tray-icon-left-click");

/**
 * The event "message": the native half sends the Google sign-in code in it
 * ({type: "google_oauth_code", payload: {code, redirect_uri, state}}), and pages send their
 * window messages of that type in it too, so its payload is checked by whoever reads it.
 */
export const onMessageEvent: Subscribe<unknown> = subscriber("message");

// ---- sent by one page to the others

/** The main window's recording state, announced whenever it changes or is asked for. */
export interface RecordingStatus {
  isRecording: boolean;
}

export const onRecordingStatusChanged: Subscribe<RecordingStatus> = subscriber("recording-status-changed");

export function emitRecordingStatusChanged(status: RecordingStatus): Promise<void> {
  return emit("recording-status-changed", status);
}

/** Whether the tray menu is popped up over the search window (which must not hide then). */
export const onSearchPopupMenu: Subscribe<{ open: boolean }> = subscriber("search-popup-menu");

export function emitSearchPopupMenu(state: { open: boolean }): Promise<void> {
  return emit("search-popup-menu", state);
}

/** The search window's footer asks the main window for the tray menu over it. */
export const onShowTrayMenu: Subscribe<unknown> = subscriber("show-tray-menu");

export function emitShowTrayMenu(): Promise<void> {
  return emit("show-tray-menu");
}

/** The search window was opened again in the run that completed onboarding. */
export const onSearchFreshInstall: Subscribe<unknown> = subscriber("search-fresh-install");

export function emitSearchFreshInstall(target: string): Promise<void> {
  return emitTo(target, "search-fresh-install");
}

/** The search window shows itself again (after the feedback window closed). */
export const onReopenSearch: Subscribe<unknown> = subscriber("reopen-search");

export function emitReopenSearch(target: string): Promise<void> {
  return emitTo(target, "reopen-search");
}

/** Another window met an unavailable service: the main window shows its outage page. */
export const onApiUnresponsive: Subscribe<unknown> = subscriber("api-unresponsive");

export function emitApiUnresponsive(target: string): Promise<void> {
  return emitTo(target, "api-unresponsive");
}
