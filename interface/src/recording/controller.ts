// The main window's recording state machine: idle → starting → recording → stopping → idle.
// Plain TypeScript over injected ports, so that every road can be driven without React.
import { v4 as uuidv4 } from "uuid";
import type { Capture, CreateCaptureInput } from "../api/types";
import { Store } from "../api/observable-store";
import { withTimeout } from "../lib/page-helpers";
import { buildCableUrl, type CableClient } from "./cable";
import { describeRecordingError, errorText, shortErrorMessage } from "./describe-error";
import { Recorder, type RecorderPorts } from "./recorder";
import { createFailureNotice, nativeStartFailureNotice, noticeOf, StartFailure, type StartOutcome } from "./start-notice";
import { createTitle } from "./title";

export type { StartOutcome };

export type RecordingStatus = "idle" | "starting" | "recording" | "stopping";
export type StopReason = "user_requested" | "meeting_ended" | "startRecording";
export type CaptureStartSource =
  | "sidebar_button"
  | "notification_button"
  | "notification_auto"
  | "menu_bar"
  | "search_window"
  | "calendar_card"
  | "onboarding"
  | "other";

const USER_INITIATED = new Set<CaptureStartSource>([
  "sidebar_button",
  "menu_bar",
  "search_window",
  "calendar_card",
  "notification_button",
]);

export function isUserInitiated(source: CaptureStartSource): boolean {
  return USER_INITIATED.has(source);
}

export interface StartRecordingOptions {
  stopIfRecording?: boolean;
  initiator?: string | null;
  meetingURL?: string | null;
  windowName?: string | null;
  type?: string | null;
  metadata?: Record<string, unknown>;
  onStop?: () => void;
  source?: CaptureStartSource;
}

export interface RecordingState {
  recordingStatus: RecordingStatus;
  recorder: Recorder | null;
  initiator: string | null;
  startTime: number;
  meetingPlatform: string | null;
}

export const CREATE_CAPTURE_TIMEOUT_MS = 10_000;
export const NATIVE_START_TIMEOUT_MS = 10_000;
export const CABLE_TICKET_TIMEOUT_MS = 5000;
export const COMPLETION_TIMEOUT_MS = 20_000;
export const PROCESSING_CHANNEL = "RecordingProcessingChannel";

export interface RecordingPorts extends RecorderPorts {
  createCapture(input: CreateCaptureInput): Promise<Capture>;
  /** Completes the capture at the service, retries included. */
  completeCapture(input: { id: string }): Promise<unknown>;
  createCableTicket(): Promise<{ ticket: string }>;
  hasSessionToken(): Promise<boolean>;
  openCable(url: string): CableClient;
  currentLanguage(): string | null | undefined;
  isMeetingDetectedVisible(): Promise<boolean>;
  hideMeetingDetected(): Promise<void>;
  /** Turns the main window into the recording widget at the capture's route. */
  enterWidget(captureId: string): Promise<void>;
  hideMainWindow(): Promise<void>;
  openWebAppUrl(path: string): Promise<void>;
  logEvent(name: string, properties: Record<string, unknown>): void;
  now(): number;
}

/** One component that starts recordings: its recorder id and its starting flag. */
export interface RecordingCaller {
  readonly recorderId: string;
  starting: boolean;
}

export function newRecordingCaller(): RecordingCaller {
  return { recorderId: uuidv4(), starting: false };
}

const STOP_FIRST = Symbol("stop first");

const INITIAL: RecordingState = {
  recordingStatus: "idle",
  recorder: null,
  initiator: null,
  startTime: 0,
  meetingPlatform: null,
};

export class RecordingController {
  readonly store = new Store<RecordingState>(INITIAL);
  private readonly pendingStops = new Map<string, Promise<void>>();

  constructor(private readonly ports: RecordingPorts) {}

  get state(): RecordingState {
    return this.store.getSnapshot();
  }

  /**
   * Resolves when the start has succeeded or was given up, with what the user is to be told;
   * never rejects. A refused start (one already runs) has no notice: the running one is shown.
   */
  async startRecording(caller: RecordingCaller, options: StartRecordingOptions = { source: "other" }): Promise<StartOutcome> {
    const { logger } = this.ports;
    if (caller.starting) {
      logger.warn("[Recording] startRecording is already in progress, ignoring");
      return { started: false, notice: null };
    }
    logger.info(
      `[Recording] startRecording called, source=${options.source ?? "other"}, type=${options.type ?? "none"}, currentStatus=${this.state.recordingStatus}`,
    );
    // Decided before any wait, so that two starts in one tick see each other.
    let refusal = this.refusal(options);
    if (refusal === STOP_FIRST) {
      this.ports.logger.info("[Recording] Stopping existing recording before starting new one");
      await this.stopRecording("startRecording");
      const after = this.state.recordingStatus;
      refusal = after === "idle" ? null : `Recording is already in status [${after}]`;
    }
    if (refusal !== null) {
      this.failStart(new Error(refusal), undefined);
      return { started: false, notice: null };
    }
    caller.starting = true;
    this.store.update({ recordingStatus: "starting", meetingPlatform: options.type ?? null });
    let captureId: string | undefined;
    let widgetEntered = false;
    let recorder: Recorder | undefined;
    try {
      const capture = await this.createCapture(options);
      const id = capture.id;
      captureId = id;
      logger.info(`[Recording ${id}] Capture created on backend`);
      this.logCaptureStarted(id, options);

      logger.info(`[Recording ${id}] Entering mini recording window...`);
      await this.hideMeetingDetected();
      try {
        await this.ports.enterWidget(id);
      } catch (error) {
        throw new StartFailure(`[Recording ${id}] Failed to enter recording window: ${errorText(error)}`, noticeOf(error), { cause: error });
      }
      widgetEntered = true;

      logger.info(`[Recording ${id}] Initializing recorder`);
      recorder = new Recorder(capture, id, options.onStop, this.ports);
      this.store.update({ recorder, initiator: options.initiator ?? null });
      const language = this.ports.currentLanguage()?.trim() || null;
      logger.info(`[Recording ${id}] Starting audio capture, language=${language ?? "default"}...`);
      await this.startNative(recorder, caller, options.initiator ?? null, language);

      caller.starting = false;
      this.store.update({ startTime: this.ports.now(), recordingStatus: "recording" });
      logger.info(`[Recording ${id}] Recording started successfully`);
      return { started: true, notice: null };
    } catch (error) {
      caller.starting = false;
      recorder?.release();
      this.failStart(error, captureId);
      if (widgetEntered) await this.ports.hideMainWindow().catch(() => {});
      this.store.update({ recordingStatus: "idle", recorder: null, initiator: null });
      if (captureId !== undefined) void this.closeFailedCapture(captureId);
      return { started: false, notice: noticeOf(error) };
    }
  }

  /** Resolves when the first phase of the stop has ended; stops of one capture are merged. */
  stopRecording(reason: StopReason): Promise<void> {
    const { recorder, recordingStatus, startTime, meetingPlatform } = this.state;
    this.ports.logger.info(
      `[Recording ${recorder?.captureId ?? "unknown"}] stopRecording called, reason=${reason}, currentStatus=${recordingStatus}`,
    );
    if (!recorder || !recorder.captureId) return Promise.resolve();
    const id = recorder.captureId;
    const pending = this.pendingStops.get(id);
    if (pending) return pending;
    // Registered before it runs, so that a stop it triggers finds this one.
    const stop: Promise<void> = Promise.resolve()
      .then(() => this.phaseOne(recorder, reason, startTime, meetingPlatform))
      .finally(() => {
        if (this.pendingStops.get(id) === stop) this.pendingStops.delete(id);
      });
    this.pendingStops.set(id, stop);
    return stop;
  }

  private refusal(options: StartRecordingOptions): string | typeof STOP_FIRST | null {
    const { recorder, recordingStatus } = this.state;
    if (recorder && !options.stopIfRecording) return `Recording is already in progress for capture ${recorder.captureId}`;
    // A start in flight has no recorder to stop yet; a second one beside it would share its state.
    if (recordingStatus === "starting") return "Recording is already in status [starting]";
    if (recordingStatus === "idle") return null;
    return options.stopIfRecording ? STOP_FIRST : `Recording is already in status [${recordingStatus}]`;
  }

  private failStart(error: unknown, captureId: string | undefined): void {
    const label = captureId ?? "unknown";
    this.ports.logger.error(`[Recording ${label}] Start failed, cleaning up: ${describeRecordingError(error)}`);
    this.ports.report(`[Recording ${label}] Failed to start recording: ${errorText(error)}`, error);
  }

  // A capture created for a start that then failed would stay open at the service, without
  // audio, for good: it is completed as a stopped recording's is, in the background.
  private async closeFailedCapture(id: string): Promise<void> {
    try {
      await withTimeout(this.ports.completeCapture({ id }), COMPLETION_TIMEOUT_MS, "Complete capture on backend");
      this.ports.logger.info(`[Recording ${id}] Capture of the failed start completed on backend`);
    } catch (error) {
      this.ports.report(`[Recording ${id}] Completing the capture of a failed start failed: ${errorText(error)}`, error, id);
    }
  }

  private async createCapture(options: StartRecordingOptions): Promise<Capture> {
    this.ports.logger.info("[Recording] Creating capture on backend...");
    try {
      const capture = await withTimeout(
        this.ports.createCapture({
          title: options.windowName || createTitle(options.type),
          meeting_url: options.meetingURL ?? null,
          client: options.type ?? null,
          metadata: options.metadata ?? {},
        }),
        CREATE_CAPTURE_TIMEOUT_MS,
        "Create capture",
      );
      if (!capture || typeof capture.id !== "string" || capture.id === "") {
        throw new Error("The service answered without a capture id");
      }
      return capture;
    } catch (error) {
      const text = `[Recording] Failed to create capture: ${describeRecordingError(error)}`;
      this.ports.logger.error(text);
      throw new StartFailure(text, createFailureNotice(error), { cause: error });
    }
  }

  private logCaptureStarted(id: string, options: StartRecordingOptions): void {
    const source = options.source ?? "other";
    try {
      this.ports.logEvent("capture_started", {
        capture_id: id,
        source,
        platform: options.type ?? null,
        user_initiated: isUserInitiated(source),
      });
    } catch (error) {
      this.ports.report(`[Recording ${id}] Failed to log capture start analytics: ${errorText(error)}`, error, id);
    }
  }

  private async hideMeetingDetected(): Promise<void> {
    try {
      if (await this.ports.isMeetingDetectedVisible()) await this.ports.hideMeetingDetected();
    } catch (error) {
      this.ports.report(`Failed to hide meeting detected window: ${errorText(error)}`, error);
      this.ports.logger.error(`Failed to hide meeting detected window: ${errorText(error)}`);
    }
  }

  private async startNative(
    recorder: Recorder,
    caller: RecordingCaller,
    initiator: string | null,
    language: string | null,
  ): Promise<void> {
    const id = recorder.captureId;
    let settled = false;
    try {
      // The native half emits the device during its start, before it answers.
      await recorder.watchMicrophoneDevice();
      const start = recorder.startRecording({ initiator, captureId: id, recorderId: caller.recorderId, language }).finally(() => {
        settled = true;
      });
      start.catch(() => {});
      try {
        await withTimeout(start, NATIVE_START_TIMEOUT_MS, "Start audio capture");
      } catch (error) {
        if (!settled) this.stopWhenLateStartSucceeds(recorder, start);
        throw error;
      }
    } catch (error) {
      const text = `[Recording ${id}] Failed to start audio capture: ${describeRecordingError(error)}`;
      this.ports.logger.error(text);
      throw new StartFailure(text, nativeStartFailureNotice(errorText(error)), { cause: error });
    }
  }

  // The interface has given up on this start; a native capture that starts after all would
  // record with no widget to stop it, and would refuse every later start.
  private stopWhenLateStartSucceeds(recorder: Recorder, start: Promise<void>): void {
    start.then(
      async () => {
        this.ports.logger.warn(
          `[Recording ${recorder.captureId}] Audio capture started after the start was given up; stopping it`,
        );
        await recorder.stopAudioCapture().catch((error: unknown) =>
          this.ports.report(`[Recording ${recorder.captureId}] Failed to stop audio capture: ${errorText(error)}`, error, recorder.captureId),
        );
        recorder.isRecording = false;
      },
      () => {},
    );
  }

  private async phaseOne(
    recorder: Recorder,
    reason: StopReason,
    startTime: number,
    platform: string | null,
  ): Promise<void> {
    const { logger } = this.ports;
    const id = recorder.captureId;
    const duration = Math.floor((this.ports.now() - startTime) / 1000);
    try {
      this.store.update({ recordingStatus: "stopping" });
      this.ports.logEvent("capture_stopped", { capture_id: id, reason, platform, duration_seconds: duration });
      if (recorder.onStop) {
        try {
          recorder.onStop();
        } catch (error) {
          this.ports.report(`[Recording ${id}] onStop callback threw: ${errorText(error)}`, error, id);
        }
      }
      logger.info(`[Recording ${id}] Stopping audio capture...`);
      const nativeStop = recorder.stopAudioCapture();
      nativeStop.catch(() => {});
      try {
        await this.ports.hideMainWindow();
      } catch (error) {
        this.ports.report(`[Recording ${id}] Failed to hide recording window: ${errorText(error)}`, error, id);
      }
      const destinationPath = `/meetings/${id}`;
      logger.info(`[Recording ${id}] Handing off to web: ${destinationPath}`);
      try {
        await this.ports.openWebAppUrl(destinationPath);
        this.ports.logEvent("handoff_to_web", { capture_id: id, destination_path: destinationPath });
      } catch (error) {
        this.ports.logEvent("handoff_to_web_error", {
          capture_id: id,
          destination_path: destinationPath,
          error_message: shortErrorMessage(error),
        });
        this.ports.report(`[Recording ${id}] Failed to open web app at ${destinationPath}: ${errorText(error)}`, error, id);
      }
      // Waited for also after a failed hand-off: the next start must not reach native
      // capture before this stop has returned.
      try {
        await nativeStop;
      } catch (error) {
        this.ports.report(`[Recording ${id}] Failed to stop audio capture: ${errorText(error)}`, error, id);
      }
    } catch (error) {
      this.ports.report(`[Recording ${id}] Unexpected error during phase 1: ${errorText(error)}`, error, id);
    } finally {
      this.store.update({ recorder: null, recordingStatus: "idle", initiator: null });
      void this.phaseTwo(recorder, duration, startTime);
    }
  }

  // Detached: touches no shared state, since the next recording may already run.
  private async phaseTwo(recorder: Recorder, duration: number, startTime: number): Promise<void> {
    const id = recorder.captureId;
    let cable: CableClient | null = null;
    try {
      if (await this.ports.hasSessionToken().catch(() => false)) {
        try {
          const { ticket } = await withTimeout(this.ports.createCableTicket(), CABLE_TICKET_TIMEOUT_MS, "Create cable ticket");
          cable = this.ports.openCable(buildCableUrl(ticket));
          await cable.subscribe(PROCESSING_CHANNEL, { capture_id: id });
          cable.perform("update_step", { step: "processing_audio" });
        } catch (error) {
          this.ports.report(`[Recording ${id}] Cable connection failed: ${errorText(error)}`, error, id);
          cable?.disconnect();
          cable = null;
        }
      }
      cable?.perform("update_step", { step: "finalizing" });
      try {
        await withTimeout(this.ports.completeCapture({ id }), COMPLETION_TIMEOUT_MS, "Complete capture on backend");
        this.ports.logger.info(`[Recording ${id}] Backend capture completed`);
        this.ports.logEvent("capture_completed", {
          capture_id: id,
          duration_seconds: duration,
          processing_seconds: Math.floor((this.ports.now() - startTime) / 1000) - duration,
          sentence_count: 0,
        });
      } catch (error) {
        this.ports.logEvent("capture_error", {
          capture_id: id,
          error_step: "backend_completion",
          error_message: shortErrorMessage(error),
          duration_seconds: duration,
          sentence_count: 0,
        });
        this.ports.report(`[Recording ${id}] Backend capture completion failed: ${errorText(error)}`, error, id);
      }
      recorder.isRecording = false;
      recorder.release();
      this.ports.logger.info(`[Recording ${id}] Stop sequence complete`);
    } catch (error) {
      this.ports.report(`[Recording ${id}] Unexpected error during phase 2: ${errorText(error)}`, error, id);
    } finally {
      cable?.disconnect();
    }
  }
}
