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
 * Whether a native start error means that native capture already runs. The native half
 * says so as "Failed to start transcriber: Transcription already started".
 */
export function isAlreadyRecordingError(text: string): boolean {
  return text === ALREADY_IN_PROGRESS || text.endsWith("Transcription already started");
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
    try {
      await this.ports.startAudioCapture({
        initiator: initiator || "unknown",
        capture_id: id || "unknown",
        recorder_id: recorderId || "unknown",
        wav_dirname: wavDirname,
        language: language || null,
      });
      this.ports.logger.info(`[Recorder ${id}] start_audio_capture invoke returned successfully`);
    } catch (error) {
      const text = typeof error === "string" ? error : error instanceof Error ? error.message : String(error);
      if (isAlreadyRecordingError(text)) {
        this.ports.report(text, error, id);
        this.ports.logger.warn(`[Recording ${id}] Audio capture is already in progress, ignoring start request`);
        return;
      }
      this.isRecording = false;
      throw new Error(text);
    }
  }

  async stopAudioCapture(): Promise<void> {
    if (!this.isRecording) return;
    this.ports.logger.info(`[Recorder ${this.captureId}] Invoking stop_audio_capture...`);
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
    this.ports.logger.info(`[Recorder ${this.captureId}] stop_audio_capture invoke returned`);
  }
}
