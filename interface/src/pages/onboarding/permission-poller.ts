// The permissions step's check, once a second: both permissions asked together, each press of
// "Grant access" reported once when its permission is then granted. A tick whose previous
// check is still out is skipped, so slow checks never pile up.
import {
  invokeCheckMicrophonePermission,
  invokeCheckSystemAudioPermission,
  invokeRequestMicrophonePermission,
  invokeRequestSystemAudioPermission,
} from "../../shell";

export type Permission = "microphone" | "system_audio";

export interface PermissionView {
  checking: boolean;
  microphone: boolean;
  systemAudio: boolean;
}

export interface PollerEvents {
  onChange: (view: PermissionView) => void;
  onGranted: (permission: Permission) => void;
  onBothGranted: () => void;
  onError: (error: unknown) => void;
  /** The system could not send the user to the settings; its text says what to do instead. */
  onRequestFailed: (permission: Permission, text: string) => void;
}

export const CHECK_INTERVAL_MS = 1000;

export class PermissionPoller {
  private view: PermissionView = { checking: true, microphone: false, systemAudio: false };
  private requested = { microphone: false, system_audio: false };
  private pending = false;
  private timer: ReturnType<typeof setInterval> | undefined;

  constructor(
    private readonly events: PollerEvents,
    private readonly alreadyGranted: () => boolean,
  ) {}

  start(): void {
    this.timer ??= setInterval(() => void this.tick(), CHECK_INTERVAL_MS);
  }

  stop(): void {
    clearInterval(this.timer);
    this.timer = undefined;
  }

  /** Marks `permission` as asked for, and asks the system. */
  request(permission: Permission): void {
    this.requested[permission] = true;
    const ask = permission === "microphone" ? invokeRequestMicrophonePermission : invokeRequestSystemAudioPermission;
    ask().catch((error: unknown) => this.events.onRequestFailed(permission, String(error)));
  }

  async tick(): Promise<void> {
    if (this.alreadyGranted()) {
      this.stop();
      this.events.onBothGranted();
      return;
    }
    if (this.pending) return;
    this.pending = true;
    try {
      const note = (key: "microphone" | "systemAudio", permission: Permission) => (granted: boolean) => {
        this.view = { ...this.view, checking: false, [key]: granted === true };
        if (granted === true && this.requested[permission]) {
          this.requested[permission] = false;
          this.events.onGranted(permission);
        }
        this.events.onChange(this.view);
      };
      await Promise.all([
        invokeCheckSystemAudioPermission().then(note("systemAudio", "system_audio")),
        invokeCheckMicrophonePermission().then(note("microphone", "microphone")),
      ]);
      if (this.view.microphone && this.view.systemAudio && this.timer !== undefined) this.events.onBothGranted();
    } catch (error) {
      this.events.onError(error);
    } finally {
      this.pending = false;
    }
  }
}
