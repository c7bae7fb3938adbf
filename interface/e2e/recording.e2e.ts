import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { API_HOST } from "./support/hosts";
import type { Harness } from "./support/harness";
import { CommandError } from "./support/fake-native";
import { ONBOARDED, startApp, USER, UUID_V4 } from "./support/fixtures";

const ZOOM = { id: "4242", appName: "Zoom", bundleId: null, timestamp: 1_700_000_000, platformId: "zoom", meetingUrl: "https://zoom.us/j/981?pwd=s3cret" };
const CAPTURE = { id: "cap-1", title: "Zoom capture", created_at: new Date().toISOString(), calendar_events: [], metadata: {} };

/** A signed-in app with the main and meeting-detected windows, and a native half that records. */
async function signedIn({ user = USER, storage = {} as Record<string, string>, clock = false } = {}) {
  const app = await startApp({ storage: { ...ONBOARDED, ...storage } });
  app.native.status = "authenticated";
  app.native.token = "T-1";
  app.service.reply("GET", "/api/v1/user", { body: user });
  app.service.reply("POST", "/api/v1/captures", { body: CAPTURE });
  app.service.reply("GET", "/api/v1/captures/cap-1", { body: CAPTURE });
  app.service.reply("PATCH", "/api/v1/captures/cap-1", { body: CAPTURE });
  app.service.reply("POST", "/api/v1/cable_tickets", { body: { ticket: "tick+et" } });
  app.service.reply("POST", "/api/v1/desktop/token", { body: { auth_token: "short" } });
  app.service.reply("GET", "/api/v1/user/calendar_events", { body: [] });
  app.service.reply("GET", "/api/v1/chat_threads", { body: [] });
  app.service.reply("POST", "/api/v1/user/events", { status: 204 });
  app.native.answer("plugin:path|resolve_directory", () => "/home/ada/.local/share/lumivex");
  app.native.answer("plugin:autostart|enable", () => null);
  app.native.answer("is_update_mandatory", () => false);
  app.native.answer("start_audio_capture", async () => {
    await app.native.emit("microphone-device-setup", { device_name: "Desk mic", device_sample_rate: 48000, device_channels: 1, interleaved: true });
    return null;
  });
  app.native.answer("stop_audio_capture", () => JSON.stringify({ sentences: [] }));
  const cards = await app.openWindow("meeting-detected", "/index.html?page=meeting-detected", { clock });
  const main = await app.openWindow("main", "/index.html");
  await main.locator('[data-page="idle"]').waitFor({ state: "attached" });
  await app.native.waitForListener("main", "meeting-started");
  await app.native.waitForListener("meeting-detected", "message");
  return { app, main, cards };
}

/** The cable: welcome, confirm, and a record of what the page sent. */
async function routeCable(main: Page): Promise<unknown[]> {
  const sent: unknown[] = [];
  await main.routeWebSocket(`ws://${API_HOST}/cable?token=*`, (socket) => {
    socket.send(JSON.stringify({ type: "welcome" }));
    socket.onMessage((text) => {
      const message = JSON.parse(String(text));
      sent.push(message);
      if (message.command === "subscribe") socket.send(JSON.stringify({ type: "confirm_subscription", identifier: message.identifier }));
    });
  });
  return sent;
}

const windowCalls = (app: Harness, op: string, label: string) =>
  app.native.callsOf(`plugin:window|${op}`).filter((c) => c.args.label === label || (c.label === label && c.args.label === undefined));

describe("a detected meeting, end to end", () => {
  it("becomes a card, a click records it, and the stop completes it at the service", async () => {
    const { app, main, cards } = await signedIn();
    const cable = await routeCable(main);

    await app.native.emit("meeting-started", ZOOM);
    await cards.getByText("Meeting detected").waitFor();
    await cards.getByText("Zoom", { exact: true }).waitFor();
    await expect.poll(() => app.native.isVisible("meeting-detected")).toBe(true);
    await expect.poll(() => windowCalls(app, "set_position", "meeting-detected").length).toBe(1);
    expect(windowCalls(app, "set_size", "meeting-detected").map((c) => c.args.value)).toEqual([{ type: "Logical", width: 400, height: 88 }]);
    expect(windowCalls(app, "set_position", "meeting-detected")[0].args.value).toEqual({ type: "Logical", x: 1520, y: 0 });
    expect(app.native.log.map((l) => l.message).join("\n")).not.toContain("s3cret");

    await cards.getByRole("button", { name: "Start capture" }).click();
    await main.getByTestId("recording-widget").waitFor();
    const [created] = app.service.received("POST", "/api/v1/captures");
    expect(created.json()).toEqual({ title: expect.stringMatching(/^Zoom at \d\d:\d\d [AP]M$/), meeting_url: ZOOM.meetingUrl, client: "zoom", metadata: {} });
    const [start] = app.native.callsOf("start_audio_capture");
    expect(start.label).toBe("main");
    expect(start.args).toEqual({
      initiator: "https://zoom.us/j/981",
      capture_id: "cap-1",
      recorder_id: expect.stringMatching(UUID_V4),
      wav_dirname: "/home/ada/.local/share/lumivex/recordings",
      language: "en-US",
    });
    await expect.poll(() => app.native.isVisible("main")).toBe(true);
    expect(app.native.isVisible("meeting-detected")).toBe(false);
    expect(new URL(main.url()).pathname).toBe("/recording/cap-1");
    expect(windowCalls(app, "set_size", "main").at(-1)?.args.value).toEqual({ type: "Logical", width: 316, height: 280 });

    await app.native.emit("microphone-audio-level", 0.004);
    await main.getByTestId("equalizer").hover();
    await main.getByText("Desk mic").waitFor();
    await expect.poll(() => main.locator(".equalizer > .equalizer-bars > span").nth(3).getAttribute("data-level")).toBe("0.22");

    await main.getByRole("button", { name: "Stop capture" }).dblclick();
    await expect.poll(() => app.service.received("PATCH", "/api/v1/captures/cap-1").length).toBe(1);
    expect(app.native.callsOf("stop_audio_capture").map((c) => c.args)).toEqual([{ wav_dirname: "/home/ada/.local/share/lumivex/recordings" }]);
    const patch = app.service.received("PATCH", "/api/v1/captures/cap-1")[0].json() as Record<string, unknown>;
    expect(Object.keys(patch).sort()).toEqual(["completed_at", "id"]);
    expect(Date.parse(String(patch.completed_at))).not.toBeNaN();
    expect(app.native.opened.at(-1)).toMatch(/\/auth\/token\?token=short&redirect_to=%2Fmeetings%2Fcap-1$/);
    expect(app.native.isVisible("main")).toBe(false);
    const identifier = JSON.stringify({ channel: "RecordingProcessingChannel", capture_id: "cap-1" });
    expect(cable).toEqual([
      { command: "subscribe", identifier },
      { command: "message", identifier, data: JSON.stringify({ action: "update_step", step: "processing_audio" }) },
      { command: "message", identifier, data: JSON.stringify({ action: "update_step", step: "finalizing" }) },
    ]);
    expect(app.errors()).toEqual([]);
  });


  it("hides the tray coachmark before the first card shows, as both take the top-right corner", async () => {
    const { app, cards } = await signedIn();
    await app.openWindow("tray-coachmark", "/index.html?page=tray-coachmark");
    await app.native.handle("tray-coachmark", { cmd: "plugin:window|show", args: {} });
    await app.native.emit("meeting-started", ZOOM);
    await cards.getByText("Zoom", { exact: true }).waitFor();
    await expect.poll(() => app.native.isVisible("meeting-detected")).toBe(true);
    expect(app.native.isVisible("tray-coachmark")).toBe(false);
    const order = app.native.calls.map((call) => call.cmd);
    const hidden = app.native.calls.findIndex((c) => c.cmd === "plugin:window|hide" && (c.args.label ?? c.label) === "tray-coachmark");
    const shown = app.native.calls.findIndex((c) => c.cmd === "plugin:window|show" && (c.args.label ?? c.label) === "meeting-detected");
    expect(hidden, order.join(", ")).toBeGreaterThanOrEqual(0);
    expect(hidden).toBeLessThan(shown);
    expect(app.errors()).toEqual([]);
  });
  it.each([
    ["on", "true"],
    ["off", "false"],
  ])("an ad-hoc card acts after 15 s with auto-capture %s", async (_name, stored) => {
    const { app, cards } = await signedIn({ clock: true, storage: { "auto-capture-set": stored } });
    await app.native.emit("meeting-started", ZOOM);
    await cards.getByRole("button", { name: "Start capture" }).waitFor();
    const reloaded = cards.waitForEvent("load");
    await cards.clock.runFor(15_000);
    await reloaded;
    expect(app.native.isVisible("meeting-detected")).toBe(false);
    const lines = () => app.native.log.map((line) => line.message);
    if (stored === "true") {
      await expect.poll(() => app.service.received("POST", "/api/v1/captures").length).toBe(1);
      expect(lines()).toContain(
        "[App] Received startRecording message: source=notification_auto, platform=zoom, hasMeetingURL=true, initiator=https://zoom.us/j/981, stopIfRecording=true",
      );
    } else {
      expect(lines()).toContain("[MeetingDetected] Auto behavior fired: id=4242, autoCaptureEnabled=false, platform=zoom, hasMeetingURL=true, hasStartTime=false");
      expect(app.service.received("POST", "/api/v1/captures")).toHaveLength(0);
    }
  });

  it("a mandatory update blocks the capture and shows the update card", async () => {
    const { app, cards } = await signedIn();
    app.native.answer("is_update_mandatory", () => true);
    app.native.answer("show_update_notification", () => null);
    await app.native.emit("meeting-started", ZOOM);
    await cards.getByRole("button", { name: "Start capture" }).click();
    await expect.poll(() => app.native.callsOf("show_update_notification").map((c) => c.args)).toEqual([{}]);
    await cards.waitForEvent("load");
    expect(app.service.received("POST", "/api/v1/captures")).toHaveLength(0);
  });
});

describe("the recording widget", () => {
  const NOTES = { id: "a1", kind: "notepad", status: "completed", title: "Notes", metadata: { summary: { content: "- [ ] agenda" } } };

  it("shows a spinner while native capture starts, then the capture's notes, which take typing and are saved", async () => {
    const { app, main } = await signedIn();
    app.service.on("GET", "/api/v1/chat_threads", (request) => ({
      body:
        request.query.get("subject_type") === "capture" && request.query.get("subject_id") === "cap-1"
          ? [
              { id: "t0", status: "completed", metadata: { kind: "chat" }, messages: [], artifacts: [{ id: "a0", kind: "document", metadata: {} }] },
              { id: "t1", status: "completed", metadata: { kind: "notes" }, messages: [], artifacts: [NOTES] },
            ]
          : [],
    }));
    app.service.reply("GET", "/api/v1/artifacts/a1", { body: NOTES });
    app.service.on("PATCH", "/api/v1/artifacts/a1", (request) => ({ body: request.json() }));
    let started!: () => void;
    const nativeStarted = new Promise<void>((resolve) => (started = resolve));
    app.native.answer("start_audio_capture", () => nativeStarted);

    await app.native.emit("search-start-recording", { type: "search-start-recording", origin: "search", payload: {} }, "main");
    const loader = main.getByRole("status", { name: "Loading" });
    await loader.waitFor();
    await expect.poll(() => app.native.callsOf("start_audio_capture").length).toBe(1);
    const style = await loader.evaluate((element) => {
      const { width, height, animationName } = getComputedStyle(element);
      return { width, height, animationName };
    });
    expect(style).toEqual({ width: "24px", height: "24px", animationName: expect.not.stringMatching(/^none$/) });
    started();

    const editor = main.locator(".recording-widget");
    await editor.locator("li", { hasText: "agenda" }).waitFor();
    // The window's focus puts the cursor into the notes.
    await app.native.focus("main");
    await expect.poll(() => main.evaluate(() => document.activeElement?.classList.contains("recording-widget"))).toBe(true);
    await main.keyboard.press("Control+End");
    await main.keyboard.press("Enter");
    await main.keyboard.type("Decide the scope", { delay: 20 });
    await expect.poll(() => app.service.received("PATCH", "/api/v1/artifacts/a1").length).toBe(1);
    expect(app.service.received("PATCH", "/api/v1/artifacts/a1")[0].json()).toEqual({
      ...NOTES,
      metadata: { summary: { content: "- [ ] agenda\n- [ ] Decide the scope" } },
    });
    expect(app.errors()).toEqual([]);
  });
});

describe("a start while native capture still records an earlier capture", () => {
  it("stops that capture first, then records the new one, which the widget shows", async () => {
    const { app, main } = await signedIn();
    // As the native half: one recording at a time, still running for a capture whose widget is gone.
    let recording: unknown = "cap-0";
    app.native.answer("start_audio_capture", (args) => {
      if (recording !== null) throw new CommandError("Transcription already started");
      recording = args.capture_id;
      return null;
    });
    app.native.answer("stop_audio_capture", () => {
      recording = null;
      return JSON.stringify({ sentences: [] });
    });

    await app.native.emit("search-start-recording", { type: "search-start-recording", origin: "search", payload: {} }, "main");
    await main.getByTestId("recording-widget").waitFor();
    await expect.poll(() => recording).toBe("cap-1");
    const native = () => app.native.calls.filter((c) => c.cmd.endsWith("_audio_capture")).map((c) => `${c.cmd} ${String(c.args.capture_id ?? "")}`.trim());
    expect(native()).toEqual(["start_audio_capture cap-1", "stop_audio_capture", "start_audio_capture cap-1"]);
    expect(app.native.log.map((l) => l.message)).toContain("[Recording cap-1] Recording started successfully");

    await main.getByRole("button", { name: "Stop capture" }).click();
    await expect.poll(() => recording).toBeNull();
    await expect.poll(() => app.native.isVisible("main")).toBe(false);
  });
});

describe("the main window's messages", () => {
  it("announces the recording state, starts from the search window and ignores unknown messages", async () => {
    const { app, main } = await signedIn();
    const announced = () =>
      app.native.callsOf("plugin:event|emit", "main").filter((c) => c.args.event === "recording-status-changed").map((c) => c.args.payload);
    await expect.poll(() => announced().length).toBeGreaterThan(0);
    const onMount = announced().length;
    expect(announced()).toContainEqual({ isRecording: false });
    await app.native.emit("request-recording-status", { type: "request-recording-status", origin: "search", payload: {} }, "main");
    await expect.poll(() => announced().length).toBe(onMount + 1);
    expect(announced().at(-1)).toEqual({ isRecording: false });

    app.native.answer("open_dev_tools", () => {
      throw new Error("not available");
    });
    await app.native.emit("message", { type: "message", origin: "main", payload: { type: "somethingElse" } }, "main");
    await app.native.emit("message", { type: "message", origin: "main", payload: { type: "openDevTools" } }, "main");
    await expect.poll(() => app.native.callsOf("open_dev_tools").length).toBe(1);
    await expect.poll(() => app.native.log.some((l) => l.level === "error" && l.message.startsWith("Failed to open devtools:"))).toBe(true);
    expect(await main.locator(".toast").count()).toBe(0);

    await app.native.emit("search-start-recording", { type: "search-start-recording", origin: "search", payload: {} }, "main");
    await main.getByTestId("recording-widget").waitFor();
    await expect.poll(announced).toContainEqual({ isRecording: true });
    await app.native.emit("meeting-ended", ZOOM);
    await expect.poll(() => app.native.callsOf("stop_audio_capture").length).toBe(1);
    expect(app.native.log.map((l) => l.message)).toContain("[Recording cap-1] stopRecording called, reason=meeting_ended, currentStatus=recording");
  });
});

describe("a start that fails", () => {
  it("from the search window says the service can't be reached there, and the window stays", async () => {
    const { app, main } = await signedIn();
    app.service.reply("GET", "/api/v1/user/search_token", { body: { token: "search-key" } });
    app.service.reply("POST", "/multi_search", { body: { results: [{ hits: [] }, { hits: [] }] } });
    // The main window makes the search window once its tray menu is up, as in the program: a
    // window the test opened too could be replaced by that one under the test's hands.
    await expect.poll(() => app.native.hasWindow("search"), { timeout: 20_000 }).toBe(true);
    const search = app.native.page("search");
    await app.native.waitForListener("search", "recording-start-result");
    // The service goes down: the capture is refused and its health check fails too.
    app.service.reply("POST", "/api/v1/captures", { status: 503, body: "down" });
    app.service.reply("GET", "/up", { status: 503, body: {} });

    await search.getByText("New capture").click();
    await search.getByText("Couldn't start the capture: the service can't be reached. Check your connection and try again.").waitFor();
    expect(app.native.callsOf("plugin:window|hide", "search")).toHaveLength(0);
    expect(app.native.isVisible("search")).toBe(true);
    expect(await main.getByTestId("recording-widget").count()).toBe(0);
    expect(app.native.callsOf("start_audio_capture")).toHaveLength(0);
    await search.getByText("New capture").waitFor();
  });

  it("from a card without a microphone says so on the card, which stays to try again", async () => {
    const { app, cards } = await signedIn();
    app.native.answer("start_audio_capture", () => {
      throw new CommandError("Failed to start transcriber: Audio device unavailable: No default input device found.");
    });
    await app.native.emit("meeting-started", ZOOM);
    await cards.getByRole("button", { name: "Start capture" }).click();
    await cards.getByText("No microphone was found. Connect one, or choose it in your sound settings.").waitFor();
    await expect.poll(() => app.native.isVisible("meeting-detected")).toBe(true);
    await expect(cards.getByRole("button", { name: "Start capture" }).isEnabled()).resolves.toBe(true);
    // The capture the service made for it is completed, not left open without audio.
    await expect.poll(() => app.service.received("PATCH", "/api/v1/captures/cap-1").map((r) => Object.keys(r.json() as object))).toContainEqual(
      expect.arrayContaining(["id", "completed_at"]),
    );
    expect(app.native.callsOf("stop_audio_capture")).toHaveLength(0);
    await expect.poll(() => app.native.isVisible("main")).toBe(false);
  });
});

describe("the calendar", () => {
  it("offers an event about to start as a scheduled card whose Join opens it and records it", async () => {
    const start = Date.now() + 50_000;
    const event = {
      id: "ev-1",
      name: "Design review",
      start: new Date(start).toISOString(),
      end: new Date(start + 30 * 60_000).toISOString(),
      url: "https://meet.google.com/abc-defg-hij",
      platform_name: "Google Meet",
      is_blocked_from_capture: false,
      calendar_event_recap: null,
    };
    const app = await startApp({ storage: ONBOARDED });
    app.native.status = "authenticated";
    app.native.token = "T-1";
    app.service.reply("GET", "/api/v1/user", { body: { ...USER, has_synced_calendar: true } });
    app.service.reply("GET", "/api/v1/user/calendar_events", { body: [event] });
    app.service.reply("POST", "/api/v1/captures", { status: 500, body: { error: "down" } });
    app.native.answer("is_update_mandatory", () => false);
    app.native.answer("plugin:autostart|enable", () => null);
    const cards = await app.openWindow("meeting-detected", "/index.html?page=meeting-detected");
    await app.native.waitForListener("meeting-detected", "message");
    await app.openWindow("main", "/index.html");

    await cards.getByText("Design review").waitFor();
    await cards.getByText("in 1 min").waitFor();
    const [fetch] = app.service.received("GET", "/api/v1/user/calendar_events");
    expect(Date.parse(fetch.query.get("to")!) - Date.parse(fetch.query.get("from")!)).toBe(15 * 60_000);
    await cards.getByRole("button", { name: "Join" }).click();
    await expect.poll(() => app.service.received("POST", "/api/v1/captures").length).toBe(1);
    expect(app.native.opened).toEqual(["https://meet.google.com/abc-defg-hij"]);
    expect(app.service.received("POST", "/api/v1/captures")[0].json()).toMatchObject({ meeting_url: event.url, client: "google-meet" });
    // The refused capture is told on the card, which stays to try again; it is offered once while
    // the offered set lasts.
    await cards.getByText("Couldn't start the capture: the service can't be reached. Check your connection and try again.").waitFor();
    await new Promise((resolve) => setTimeout(resolve, 3500));
    expect(await cards.locator(".meeting-card").count()).toBe(1);
  });
});
