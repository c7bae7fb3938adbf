// Scriptable ports for the recording controller, with one ordered log of what it did.
import type { Capture, CreateCaptureInput } from "../../src/api/types";
import type { CableClient } from "../../src/recording/cable";
import type { RecordingPorts } from "../../src/recording/controller";
import type { DeviceInfo, StartAudioCaptureArgs } from "../../src/shell";

type Handler = (payload: unknown) => void;

export class FakeRecordingPorts implements RecordingPorts {
  steps: string[] = [];
  lines: Array<{ level: string; text: string }> = [];
  reports: Array<{ message: string; captureId?: string }> = [];
  events: Array<{ name: string; properties: Record<string, unknown> }> = [];
  invoked: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  created: CreateCaptureInput[] = [];
  listeners = new Map<number, { event: string; handler: Handler }>();
  language: string | null = "  en-US ";
  meetingDetectedVisible = true;
  token = true;
  clock = 1_000_000;
  private nextId = 1;
  private captures = 0;

  // Each may be replaced by a test.
  createAnswer: (input: CreateCaptureInput) => Promise<Capture> = async () => capture(`cap-${++this.captures}`);
  nativeStart: (args: Record<string, unknown>) => Promise<unknown> = async () => null;
  nativeStop: () => Promise<unknown> = async () => "{}";
  complete: () => Promise<unknown> = async () => ({});
  enter: (id: string) => Promise<void> = async () => {};
  openWeb: (path: string) => Promise<void> = async () => {};
  cable: CableClient = fakeCable(this.steps);

  logger = {
    info: (text: string) => this.lines.push({ level: "info", text }),
    warn: (text: string) => this.lines.push({ level: "warn", text }),
    error: (text: string) => this.lines.push({ level: "error", text }),
  };

  report = (message: string, _error: unknown, captureId?: string) => {
    this.reports.push(captureId === undefined ? { message } : { message, captureId });
  };

  startAudioCapture = (args: StartAudioCaptureArgs) => this.invoke("start_audio_capture", { ...args });
  stopAudioCapture = (args: { wav_dirname: string }) => this.invoke("stop_audio_capture", { ...args });
  onMicrophoneDeviceSetup = (handler: (device: DeviceInfo) => void) => this.listen("microphone-device-setup", handler);

  private invoke = async (cmd: string, args: Record<string, unknown>) => {
    this.invoked.push({ cmd, args });
    this.steps.push(cmd);
    if (cmd === "start_audio_capture") {
      this.deliver("microphone-device-setup", { device_name: "Desk mic", device_sample_rate: 48000, device_channels: 1, interleaved: true });
      return this.nativeStart(args);
    }
    if (cmd === "stop_audio_capture") return this.nativeStop();
    throw new Error(`unexpected ${cmd}`);
  };

  listen = async <T,>(event: string, handler: (payload: T) => void) => {
    const id = this.nextId++;
    this.listeners.set(id, { event, handler: handler as Handler });
    return () => {
      this.listeners.delete(id);
    };
  };

  deliver(event: string, payload: unknown): void {
    for (const entry of [...this.listeners.values()]) if (entry.event === event) entry.handler(payload);
  }

  listening(event: string): number {
    return [...this.listeners.values()].filter((entry) => entry.event === event).length;
  }

  recordingsDir = async () => "/data/recordings";
  createCapture = (input: CreateCaptureInput) => {
    this.created.push(input);
    this.steps.push("createCapture");
    return this.createAnswer(input);
  };
  completeCapture = () => {
    this.steps.push("completeCapture");
    return this.complete();
  };
  createCableTicket = async () => {
    this.steps.push("createCableTicket");
    return { ticket: "t+1" };
  };
  hasSessionToken = async () => this.token;
  openCable = (url: string) => {
    this.steps.push(`openCable ${url}`);
    return this.cable;
  };
  currentLanguage = () => this.language;
  isMeetingDetectedVisible = async () => this.meetingDetectedVisible;
  hideMeetingDetected = async () => {
    this.steps.push("hideMeetingDetected");
  };
  enterWidget = (id: string) => {
    this.steps.push(`enterWidget ${id}`);
    return this.enter(id);
  };
  hideMainWindow = async () => {
    this.steps.push("hideMain");
  };
  openWebAppUrl = (path: string) => {
    this.steps.push(`openWeb ${path}`);
    return this.openWeb(path);
  };
  logEvent = (name: string, properties: Record<string, unknown>) => {
    this.events.push({ name, properties });
  };
  now = () => this.clock;

  eventsNamed(name: string) {
    return this.events.filter((event) => event.name === name).map((event) => event.properties);
  }
  linesAt(level: string) {
    return this.lines.filter((line) => line.level === level).map((line) => line.text);
  }
  count(step: string) {
    return this.steps.filter((s) => s === step).length;
  }
}

export function capture(id: string): Capture {
  return { id, title: "t", created_at: "2026-12-16T09:05:00Z", calendar_events: [], metadata: {} };
}

function fakeCable(steps: string[]): CableClient {
  return {
    subscribe: async (channel: string, params: Record<string, unknown>) => {
      steps.push(`subscribe ${channel} ${JSON.stringify(params)}`);
    },
    perform: (action: string, data: Record<string, unknown>) => {
      steps.push(`perform ${action} ${JSON.stringify(data)}`);
    },
    disconnect: () => {
      steps.push("disconnect");
    },
  } as unknown as CableClient;
}

/** A promise and its settle functions. */
export function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
