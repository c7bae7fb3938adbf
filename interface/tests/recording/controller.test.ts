import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { newRecordingCaller, RecordingController, type CaptureStartSource } from "../../src/recording/controller";
import { HealthCheckError } from "../../src/api/errors";
import { START_NOTICES } from "../../src/recording/start-notice";
import { capture, deferred, FakeRecordingPorts } from "./fake-ports";

let ports: FakeRecordingPorts;
let controller: RecordingController;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 16, 9, 5, 0));
  ports = new FakeRecordingPorts();
  controller = new RecordingController(ports);
});
afterEach(() => vi.useRealTimers());

const flush = () => vi.advanceTimersByTimeAsync(0);

async function startRecording(options = {}) {
  const caller = newRecordingCaller();
  const outcome = await controller.startRecording(caller, options);
  return Object.assign(caller, { outcome });
}

describe("starting a recording", () => {
  it("creates the capture, enters the widget and starts native capture with the exact arguments", async () => {
    const caller = await startRecording({ type: "zoom", meetingURL: "https://zoom.us/j/1?pwd=x", initiator: "https://zoom.us/j/1", source: "notification_button" });

    expect(ports.created).toEqual([{ title: "Zoom at 09:05 AM", meeting_url: "https://zoom.us/j/1?pwd=x", client: "zoom", metadata: {} }]);
    expect(ports.steps).toEqual(["createCapture", "hideMeetingDetected", "enterWidget cap-1", "start_audio_capture"]);
    expect(ports.invoked[0].args).toEqual({
      initiator: "https://zoom.us/j/1",
      capture_id: "cap-1",
      recorder_id: caller.recorderId,
      wav_dirname: "/data/recordings",
      language: "en-US",
    });
    expect(caller.outcome).toEqual({ started: true, notice: null });
    expect(controller.state).toMatchObject({ recordingStatus: "recording", initiator: "https://zoom.us/j/1", meetingPlatform: "zoom", startTime: ports.clock });
    expect(controller.state.recorder?.deviceInfo?.device_name).toBe("Desk mic");
    expect(ports.eventsNamed("capture_started")).toEqual([{ capture_id: "cap-1", source: "notification_button", platform: "zoom", user_initiated: true }]);
    expect(ports.linesAt("info")).toContain("[Recording cap-1] Starting audio capture, language=en-US...");
  });

  it("leaves a hidden meeting-detected window alone, sends no blank language and titles a capture without platform", async () => {
    ports.meetingDetectedVisible = false;
    ports.language = "   ";
    await startRecording();
    expect(ports.steps).not.toContain("hideMeetingDetected");
    expect(ports.created[0].title).toBe("Meeting at 09:05 AM");
    expect(ports.invoked[0].args).toMatchObject({ initiator: "unknown", language: null });
    expect(ports.linesAt("info")).toContain("[Recording cap-1] Starting audio capture, language=default...");
    expect(ports.eventsNamed("capture_started")[0]).toMatchObject({ source: "other", platform: null, user_initiated: false });
  });

  it.each<[CaptureStartSource, boolean]>([
    ["sidebar_button", true],
    ["notification_button", true],
    ["menu_bar", true],
    ["search_window", true],
    ["calendar_card", true],
    ["notification_auto", false],
    ["onboarding", false],
    ["other", false],
  ])("counts source %s as user-initiated: %s", async (source, expected) => {
    await startRecording({ source });
    expect(ports.eventsNamed("capture_started")[0].user_initiated).toBe(expected);
  });

  it("registers the microphone listener before the native start and removes it after the recording", async () => {
    await startRecording();
    expect(ports.listening("microphone-device-setup")).toBe(1);
    await controller.stopRecording("user_requested");
    await flush();
    expect(ports.listening("microphone-device-setup")).toBe(0);
  });
});

describe("refused starts", () => {
  it("refuses a second start while recording and keeps the running recording stoppable", async () => {
    await startRecording();
    // The running capture is what the user sees; a refusal has nothing to add.
    expect((await startRecording({ source: "menu_bar" })).outcome).toEqual({ started: false, notice: null });
    expect(ports.count("createCapture")).toBe(1);
    expect(ports.linesAt("error")).toContain(
      "[Recording unknown] Start failed, cleaning up: Error: Recording is already in progress for capture cap-1",
    );
    expect(ports.reports).toContainEqual({ message: "[Recording unknown] Failed to start recording: Recording is already in progress for capture cap-1" });
    expect(controller.state.recordingStatus).toBe("recording");
    await controller.stopRecording("user_requested");
    expect(ports.count("stop_audio_capture")).toBe(1);
  });

  it("ignores a start from a component whose own start is still running", async () => {
    const pending = deferred<ReturnType<typeof capture>>();
    ports.createAnswer = () => pending.promise;
    const caller = newRecordingCaller();
    const first = controller.startRecording(caller, {});
    await controller.startRecording(caller, { stopIfRecording: true });
    expect(ports.linesAt("warn")).toContain("[Recording] startRecording is already in progress, ignoring");
    pending.resolve(capture("cap-1"));
    await first;
    expect(ports.count("createCapture")).toBe(1);
  });

  it("refuses a start of another component while one is starting, also with stopIfRecording", async () => {
    const pending = deferred<ReturnType<typeof capture>>();
    ports.createAnswer = () => pending.promise;
    const first = controller.startRecording(newRecordingCaller(), {});
    await startRecording({ stopIfRecording: true, source: "notification_auto" });
    expect(ports.reports.map((r) => r.message)).toContain("[Recording unknown] Failed to start recording: Recording is already in status [starting]");
    pending.resolve(capture("cap-1"));
    await first;
    expect(ports.count("createCapture")).toBe(1);
    expect(controller.state.recordingStatus).toBe("recording");
  });

  it("with stopIfRecording stops the running recording with reason startRecording before creating the next", async () => {
    await startRecording();
    await startRecording({ stopIfRecording: true, source: "notification_auto" });
    expect(ports.steps.indexOf("stop_audio_capture")).toBeLessThan(ports.steps.lastIndexOf("createCapture"));
    expect(ports.eventsNamed("capture_stopped")).toMatchObject([{ capture_id: "cap-1", reason: "startRecording" }]);
    expect(controller.state.recorder?.captureId).toBe("cap-2");
    expect(controller.state.recordingStatus).toBe("recording");
  });
});

describe("failed starts", () => {
  const unreachable = new HealthCheckError("API health check failed", new TypeError("Load failed"));
  const rows: Array<[string, (p: FakeRecordingPorts) => void, { entered: boolean; text: string; notice: string }]> = [
    ["the service refuses the capture", (p) => (p.createAnswer = () => Promise.reject(new Error("boom"))), { entered: false, text: "[Recording] Failed to create capture: Error: boom", notice: START_NOTICES.other }],
    ["the service can't be reached", (p) => (p.createAnswer = () => Promise.reject(unreachable)), { entered: false, text: "[Recording] Failed to create capture: HealthCheckError: API health check failed", notice: START_NOTICES.unreachable }],
    ["the service answers without an id", (p) => (p.createAnswer = async () => ({}) as never), { entered: false, text: "[Recording] Failed to create capture: Error: The service answered without a capture id", notice: START_NOTICES.other }],
    ["the widget cannot be entered", (p) => (p.enter = () => Promise.reject(new Error("no window"))), { entered: false, text: "[Recording cap-1] Failed to enter recording window: no window", notice: START_NOTICES.other }],
    ["native capture fails", (p) => (p.nativeStart = () => Promise.reject("Failed to start transcriber: boom")), { entered: true, text: "[Recording cap-1] Failed to start audio capture: Error: Failed to start transcriber: boom", notice: START_NOTICES.other }],
    [
      "there is no microphone",
      (p) => (p.nativeStart = () => Promise.reject("Failed to start transcriber: Audio device unavailable: No default input device found.")),
      { entered: true, text: "[Recording cap-1] Failed to start audio capture: Error: Failed to start transcriber: Audio device unavailable: No default input device found.", notice: START_NOTICES.noMicrophone },
    ],
  ];

  it.each(rows)("when %s it ends idle, without recorder, says why, and hides the window only if the widget was entered", async (_name, script, expected) => {
    script(ports);
    const { outcome } = await startRecording();
    expect(outcome).toEqual({ started: false, notice: expected.notice });
    expect(controller.state).toMatchObject({ recordingStatus: "idle", recorder: null, initiator: null });
    expect(ports.steps.includes("hideMain")).toBe(expected.entered);
    const label = expected.text.startsWith("[Recording]") ? "unknown" : "cap-1";
    expect(ports.reports.map((r) => r.message)).toContain(`[Recording ${label}] Failed to start recording: ${expected.text}`);
    expect(ports.listening("microphone-device-setup")).toBe(0);
    // A capture the service created is completed, so none is left open without audio.
    await flush();
    expect(ports.count("completeCapture")).toBe(expected.text.startsWith("[Recording]") ? 0 : 1);
  });

  it("reports a capture of a failed start that cannot be completed, and nothing else changes", async () => {
    ports.nativeStart = () => Promise.reject("Failed to start transcriber: Audio device unavailable: No default input device found.");
    ports.complete = () => Promise.reject(new Error("offline"));
    await startRecording();
    await flush();
    expect(ports.reports).toContainEqual({ message: "[Recording cap-1] Completing the capture of a failed start failed: offline", captureId: "cap-1" });
    expect(controller.state.recordingStatus).toBe("idle");
    expect(ports.count("stop_audio_capture")).toBe(0);
  });

  it("gives up a capture the service does not create within 10 s", async () => {
    ports.createAnswer = () => new Promise(() => {});
    const start = startRecording();
    await vi.advanceTimersByTimeAsync(10_000);
    expect((await start).outcome).toEqual({ started: false, notice: START_NOTICES.unreachable });
    expect(ports.reports.map((r) => r.message)).toContain(
      "[Recording unknown] Failed to start recording: [Recording] Failed to create capture: Error: Create capture timed out after 10000ms",
    );
    expect(ports.steps).toEqual(["createCapture"]);
  });

  it("takes the answer \"Audio capture is already in progress\" as a running capture", async () => {
    ports.nativeStart = () => Promise.reject("Audio capture is already in progress");
    await startRecording();
    expect(controller.state.recordingStatus).toBe("recording");
    expect(ports.linesAt("warn")).toContain("[Recording cap-1] Audio capture is already in progress, ignoring start request");
    await controller.stopRecording("user_requested");
    expect(ports.count("stop_audio_capture")).toBe(1);
  });

  // Native capture that still records an earlier capture is stopped (which uploads it), and this
  // capture starts: a widget never shows a recording that records nothing.
  it.each([
    ["starts again", "Transcription already started", null, "recording"],
    ["the native half's long form starts again", "Failed to start transcriber: Transcription already started", null, "recording"],
    ["still refused after the stop gives up the start", "Transcription already started", "Transcription already started", "idle"],
  ])("a native capture of an earlier capture: %s", async (_name, first, second, status) => {
    const answers = [first, second];
    ports.nativeStart = () => {
      const refusal = answers.shift();
      return refusal ? Promise.reject(refusal) : Promise.resolve(null);
    };
    await startRecording();
    expect(ports.steps.filter((step) => step.endsWith("_audio_capture"))).toEqual(["start_audio_capture", "stop_audio_capture", "start_audio_capture"]);
    expect(ports.invoked.filter((call) => call.cmd === "start_audio_capture").map((call) => call.args.capture_id)).toEqual(["cap-1", "cap-1"]);
    expect(ports.linesAt("warn")).toContain("[Recorder cap-1] Native capture still runs for an earlier capture; stopping it and starting again");
    expect(controller.state.recordingStatus).toBe(status);
    expect(ports.steps.includes("hideMain")).toBe(status === "idle");
  });

  it("stops a native capture that starts after the 10 s limit, so nothing records unseen", async () => {
    const late = deferred<unknown>();
    ports.nativeStart = () => late.promise;
    const start = startRecording();
    await vi.advanceTimersByTimeAsync(10_000);
    await start;
    expect(controller.state.recordingStatus).toBe("idle");
    expect(ports.count("stop_audio_capture")).toBe(0);
    late.resolve(null);
    await flush();
    expect(ports.invoked.at(-1)).toEqual({ cmd: "stop_audio_capture", args: { wav_dirname: "/data/recordings" } });
    expect(ports.linesAt("warn")).toContain("[Recording cap-1] Audio capture started after the start was given up; stopping it");
  });
});

describe("stopping a recording", () => {
  it("stops native capture, hides, hands off and then completes the capture over the cable", async () => {
    await startRecording({ type: "zoom" });
    ports.steps.length = 0;
    ports.clock += 65_000;
    await controller.stopRecording("user_requested");
    expect(controller.state).toMatchObject({ recordingStatus: "idle", recorder: null });
    await flush();
    expect(ports.steps).toEqual([
      "stop_audio_capture",
      "hideMain",
      "openWeb /meetings/cap-1",
      "createCableTicket",
      "openCable wss://api.murmurscope.com/cable?token=t%2B1",
      'subscribe RecordingProcessingChannel {"capture_id":"cap-1"}',
      'perform update_step {"step":"processing_audio"}',
      'perform update_step {"step":"finalizing"}',
      "completeCapture",
      "disconnect",
    ]);
    expect(ports.eventsNamed("capture_stopped")).toEqual([{ capture_id: "cap-1", reason: "user_requested", platform: "zoom", duration_seconds: 65 }]);
    expect(ports.eventsNamed("handoff_to_web")).toEqual([{ capture_id: "cap-1", destination_path: "/meetings/cap-1" }]);
    expect(ports.eventsNamed("capture_completed")).toEqual([{ capture_id: "cap-1", duration_seconds: 65, processing_seconds: 0, sentence_count: 0 }]);
    expect(ports.linesAt("info")).toContain("[Recording cap-1] Stop sequence complete");
  });

  it("merges two stops of one tick into one native stop and one capture_stopped", async () => {
    const onStop = vi.fn();
    await startRecording({ onStop });
    const first = controller.stopRecording("user_requested");
    const second = controller.stopRecording("meeting_ended");
    expect(second).toBe(first);
    await Promise.all([first, second]);
    expect(ports.count("stop_audio_capture")).toBe(1);
    expect(ports.eventsNamed("capture_stopped")).toHaveLength(1);
    expect(onStop).toHaveBeenCalledTimes(1);
  });

  it("after a failed hand-off still waits for the native stop before the next start can run", async () => {
    await startRecording();
    const nativeStop = deferred<unknown>();
    ports.nativeStop = () => nativeStop.promise;
    ports.openWeb = () => Promise.reject(new Error("no browser"));
    let ended = false;
    const stop = controller.stopRecording("user_requested").then(() => (ended = true));
    await flush();
    expect(ports.eventsNamed("handoff_to_web_error")).toEqual([{ capture_id: "cap-1", destination_path: "/meetings/cap-1", error_message: "no browser" }]);
    expect(ended).toBe(false);
    expect(controller.state.recordingStatus).toBe("stopping");
    nativeStop.resolve("{}");
    await stop;
    expect(controller.state.recordingStatus).toBe("idle");
  });

  it("reports a native stop that does not answer within 5 s and still finishes the stop", async () => {
    await startRecording();
    ports.nativeStop = () => new Promise(() => {});
    const stop = controller.stopRecording("meeting_ended");
    await vi.advanceTimersByTimeAsync(5000);
    await stop;
    expect(ports.linesAt("warn")).toContain("Timeout Error: stop_audio_capture");
    expect(ports.reports.map((r) => r.message)).toContain(
      "[Recording cap-1] Failed to stop audio capture: [Recorder cap-1] stop_audio_capture invoke timed out after 5000ms",
    );
    expect(controller.state.recordingStatus).toBe("idle");
  });

  it("completes without a cable when signed out, and when the cable fails", async () => {
    ports.token = false;
    await startRecording();
    await controller.stopRecording("user_requested");
    await flush();
    expect(ports.steps).not.toContain("createCableTicket");
    expect(ports.count("completeCapture")).toBe(1);

    ports.token = true;
    ports.cable.subscribe = () => Promise.reject(new Error("rejected"));
    await startRecording();
    await controller.stopRecording("user_requested");
    await flush();
    expect(ports.reports).toContainEqual({ message: "[Recording cap-2] Cable connection failed: rejected", captureId: "cap-2" });
    expect(ports.count("completeCapture")).toBe(2);
    expect(ports.steps.filter((s) => s.startsWith("perform"))).toEqual([]);
  });

  it("reports a completion that takes more than 20 s as capture_error, while the next recording runs", async () => {
    await startRecording();
    ports.complete = () => new Promise(() => {});
    await controller.stopRecording("user_requested");
    await startRecording();
    await vi.advanceTimersByTimeAsync(20_000);
    expect(ports.eventsNamed("capture_error")).toEqual([
      { capture_id: "cap-1", error_step: "backend_completion", error_message: "Complete capture on backend timed out after 20000ms", duration_seconds: 0, sentence_count: 0 },
    ]);
    expect(controller.state.recorder?.captureId).toBe("cap-2");
  });
});
