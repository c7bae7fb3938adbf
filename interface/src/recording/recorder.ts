// One recording's native side: start and stop of native capture and the microphone the
// native half picked for it.
import type { DeviceInfo, StartAudioCaptureArgs, Subscribe, UnlistenFn } from "../shell";
import type { Capture } from "../api/types";
import { withTimeout } from "../lib/page-helpers";

export const NATIVE_STOP_TIMEOUT_MS = 5000;
export const ALREADY_IN_PROGRESS = "Audio capture is already in progress";

export type { DeviceInfo };

export interface RecorderLog {
  info(message: string): void;
  warn(message: string): void;
  error(message: string): void;
}

export interface RecorderPorts {
  startAudioCapture(args: StartAudioCaptureArgs): Promise<unknown>;
  stopAudioCapture(args: { wav_dirname: string }): Promise<unknown>;
  onMicrophoneDeviceSetup: Subscribe<DeviceInfo>;
  recordingsDir(): Promise<string>;
  logger: RecorderLog;
  report(message: string, error: unknown, captureId?: string): void;
}

/**
 * Whether a native start error says that native capture already runs, for an earlier capture
 * whose stop has not reached it. The native half says "Transcription already started".
 */
export function isCaptureStillRunningError(text: string): boolean {
  return text.endsWith("Transcription already started");
}

function errorText(error: unknown): string {
  return typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
}

export interface RecorderStartOptions {
  initiator?: string | null;
  captureId?: string;
  recorderId?: string;
  language?: string | null;
}

export class Recorder {
  deviceInfo: DeviceInfo | null = null;
  isRecording = false;
  private unlistenDevice: UnlistenFn | null = null;
  private wavDirname: string | null = null;

  constructor(
    readonly capture: Capture,
    readonly captureId: string,
    readonly onStop: (() => void) | undefined,
    private readonly ports: RecorderPorts,
  ) {}

  /** Listens to the device the native start picks; awaited before the start, which emits it. */
  async watchMicrophoneDevice(): Promise<void> {
    if (this.unlistenDevice) return;
    this.unlistenDevice = await this.ports.onMicrophoneDeviceSetup((payload) => {
      const name = (payload as Partial<DeviceInfo> | null)?.device_name;
      try {
        this.deviceInfo = payload;
        this.ports.logger.info(`[Recorder ${this.captureId}] Microphone device: ${String(name)}`);
      } catch (error) {
        this.ports.logger.error(`Failed to handle microphone device setup "${String(name)}": ${String(error)}`);
      }
    });
  }

  /** Stops listening to the device; the recording's own logs end with it. */
  release(): void {
    this.unlistenDevice?.();
    this.unlistenDevice = null;
  }

  async startRecording({ initiator, captureId, recorderId, language }: RecorderStartOptions): Promise<void> {
    const id = captureId || this.captureId;
    this.ports.logger.info(
      `[Recorder ${id}] startRecording: initiator=${initiator || "unknown"}, recorderId=${recorderId || "unknown"}, language=${language || "default"}`,
    );
    this.isRecording = true;
    const wavDirname = await this.ports.recordingsDir();
    this.wavDirname = wavDirname;
    this.ports.logger.info(`[Recorder ${id}] Invoking start_audio_capture, wavDir=${wavDirname}`);
    const args = {
      initiator: initiator || "unknown",
      capture_id: id || "unknown",
      recorder_id: recorderId || "unknown",
      wav_dirname: wavDirname,
      language: language || null,
    };
    try {
      try {
        await this.ports.startAudioCapture(args);
      } catch (error) {
        const text = errorText(error);
        if (text === ALREADY_IN_PROGRESS) {
          this.ports.report(text, error, id);
          this.ports.logger.warn(`[Recording ${id}] Audio capture is already in progress, ignoring start request`);
          return;
        }
        if (!isCaptureStillRunningError(text)) throw error;
        // Native capture still records an earlier capture, whose widget is gone: counting that as
        // this recording would show one that records nothing. Its stop uploads what it holds;
        // then this capture starts.
        this.ports.logger.warn(`[Recorder ${id}] Native capture still runs for an earlier capture; stopping it and starting again`);
        await this.invokeStop().catch(() => {});
        await this.ports.startAudioCapture(args);
      }
      this.ports.logger.info(`[Recorder ${id}] start_audio_capture invoke returned successfully`);
    } catch (error) {
      this.isRecording = false;
      throw new Error(errorText(error));
    }
  }

  private async invokeStop(): Promise<void> {
    try {
      const wavDirname = this.wavDirname ?? (await this.ports.recordingsDir());
      await withTimeout(
        this.ports.stopAudioCapture({ wav_dirname: wavDirname }),
        NATIVE_STOP_TIMEOUT_MS,
        `[Recorder ${this.captureId}] stop_audio_capture invoke`,
      );
    } catch (error) {
      this.ports.logger.warn("Timeout Error: stop_audio_capture");
      throw error;
    }
  }

  async stopAudioCapture(): Promise<void> {
    if (!this.isRecording) return;
    this.ports.logger.info(`[Recorder ${this.captureId}] Invoking stop_audio_capture...`);
    await this.invokeStop();
    this.ports.logger.info(`[Recorder ${this.captureId}] stop_audio_capture invoke returned`);
  }
}
