// What a user sees of the recording widget, the meeting cards, the search, notes, feedback and
// integrations windows, compared with reference images.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { CommandError } from "./support/fake-native";
import { ONBOARDED, startApp, USER } from "./support/fixtures";
import type { Harness } from "./support/harness";
import { expectScreenshot, requestedSize, SCREENSHOT_CONTEXT, SCREENSHOT_TIME, settledSize } from "./support/screenshots";

const at = (minutes: number) => new Date(SCREENSHOT_TIME + minutes * 60_000).toISOString();

async function app(storage: Record<string, string> = {}): Promise<Harness> {
  const started = await startApp({ storage, context: SCREENSHOT_CONTEXT });
  started.native.fixedTime = SCREENSHOT_TIME;
  return started;
}

async function signedIn(storage: Record<string, string> = {}, user: Record<string, unknown> = USER): Promise<Harness> {
  const a = await app({ ...ONBOARDED, ...storage });
  a.native.status = "authenticated";
  a.native.token = "T-1";
  a.service.reply("GET", "/api/v1/user", { body: user });
  return a;
}

const shot = async (a: Harness, page: Page, label: string, name: string, fallback: { width: number; height: number }) =>
  expectScreenshot(page, name, await settledSize(a, label, fallback));

describe("the recording widget", () => {
  const CAPTURE = { id: "cap-1", title: "Roadmap review", created_at: at(0), calendar_events: [{ id: "ev-1" }], metadata: {} };
  const NOTES = { id: "a1", kind: "notepad", status: "completed", title: "Notes", metadata: { summary: { content: "- [ ] agenda\n- [x] owners" } } };
  const EVENTS = [
    { id: "ev-1", name: "Roadmap review", start: at(-5), end: at(25), url: "https://meet.google.com/abc", platform_name: "Google Meet" },
    { id: "ev-2", name: "A very long weekly synchronisation of every team in the building", start: at(0), end: at(60), url: null, platform_name: null },
  ];

  async function widget(state: "expanded" | "collapsed" | "starting" | "equalizer" | "picker") {
    const a = await signedIn(state === "collapsed" ? { "recording-widget-collapsed": "true" } : {});
    a.service.reply("POST", "/api/v1/captures", { body: CAPTURE });
    a.service.reply("GET", "/api/v1/captures/cap-1", { body: CAPTURE });
    a.service.reply("PATCH", "/api/v1/captures/cap-1", { body: CAPTURE });
    a.service.reply("GET", "/api/v1/user/calendar_events", { body: EVENTS });
    a.service.on("GET", "/api/v1/chat_threads", (request) => ({
      body:
        request.query.get("subject_id") === "cap-1"
          ? [{ id: "t1", status: "completed", metadata: { kind: "notes" }, messages: [], artifacts: [NOTES] }]
          : [],
    }));
    a.service.reply("GET", "/api/v1/artifacts/a1", { body: NOTES });
    a.service.reply("POST", "/api/v1/user/events", { status: 204 });
    a.native.answer("plugin:path|resolve_directory", () => "/home/ada/.local/share/lumivex");
    a.native.answer("plugin:autostart|enable", () => null);
    a.native.answer("is_update_mandatory", () => false);
    // Starting: native capture answers once the widget is drawn.
    let started = () => {};
    a.native.answer("start_audio_capture", async () => {
      if (state === "starting") return new Promise((resolve) => (started = () => resolve(null)));
      await a.native.emit("microphone-device-setup", { device_name: "Desk mic", device_sample_rate: 48000, device_channels: 1, interleaved: true });
      return null;
    });
    const main = await a.openWindow("main", "/index.html");
    await main.locator('[data-page="idle"]').waitFor({ state: "attached" });
    await a.native.waitForListener("main", "search-start-recording");
    await a.native.emit("search-start-recording", { type: "search-start-recording", origin: "search", payload: {} }, "main");
    if (state === "starting") {
      await main.getByRole("status", { name: "Loading" }).waitFor();
    } else {
      await main.getByTestId("recording-widget").waitFor();
      if (state !== "collapsed") await main.locator(".recording-widget li", { hasText: "owners" }).waitFor();
      await expect.poll(() => main.locator(".recording-title").isEnabled()).toBe(state !== "collapsed");
      await a.native.emit("microphone-audio-level", 0.004);
    }
    // At the window's size before the pointer moves: a later resize would move the page under it.
    await main.setViewportSize(requestedSize(a, "main") ?? { width: 316, height: 280 });
    if (state === "equalizer") {
      await main.getByTestId("equalizer").hover();
      await main.getByText("Desk mic").waitFor();
    }
    if (state === "picker") {
      await main.locator(".recording-title").click();
      await main.getByRole("listbox").waitFor();
    }
    await shot(a, main, "main", `widget-${state}`, { width: 316, height: 280 });
    started();
  }

  it.each(["expanded", "collapsed", "starting", "equalizer", "picker"] as const)("%s", (state) => widget(state));
});

describe("the meeting cards", () => {
  const RECAP = ["Agreed to ship the beta on Friday", "Ada owns the release notes", "Open question: pricing for teams"];
  const PLATFORMS = [
    ["zoom", "Zoom"],
    ["google-meet", "Google Meet"],
    ["teams", "Microsoft Teams"],
    ["slack", "Slack"],
    ["discord", "Discord"],
  ] as const;

  it.each([
    [1, false],
    [1, true],
    [3, false],
    [3, true],
    [5, false],
    [5, true],
  ] as const)("%i card(s), recap %s", async (count, recap) => {
    const a = await app();
    const cards = await a.openWindow("meeting-detected", "/index.html?page=meeting-detected", { clock: "paused" });
    await a.native.waitForListener("meeting-detected", "message");
    await cards.clock.setFixedTime(SCREENSHOT_TIME);
    const send = (payload: Record<string, unknown>) =>
      a.native.emit("message", { type: "message", origin: "main", payload: { type: "setMeetingDetectedData", ...payload } }, "meeting-detected");
    for (const [i, [platform, appName]] of PLATFORMS.slice(0, count).entries()) {
      // The first is the calendar's event (with the recap when there is one), the others ad hoc.
      if (i === 0)
        await send({
          id: "ev-1",
          platform,
          appName,
          title: "Roadmap review",
          startTime: SCREENSHOT_TIME + 5 * 60_000,
          endTime: SCREENSHOT_TIME + 35 * 60_000,
          ...(recap ? { recap: RECAP, recapSourceName: "Roadmap review" } : {}),
        });
      else await send({ id: `pid-${i}`, platform, appName });
    }
    await expect.poll(() => cards.locator(".meeting-card").count()).toBe(count);
    await expect.poll(() => requestedSize(a, "meeting-detected")?.height ?? 0).toBeGreaterThan(0);
    await shot(a, cards, "meeting-detected", `cards-${count}${recap ? "-recap" : ""}`, { width: 400, height: 88 });
  });

  it("a card whose start failed", async () => {
    const a = await app();
    const cards = await a.openWindow("meeting-detected", "/index.html?page=meeting-detected", { clock: "paused" });
    await a.native.waitForListener("meeting-detected", "message");
    await a.native.waitForListener("meeting-detected", "recording-start-result");
    await cards.clock.setFixedTime(SCREENSHOT_TIME);
    a.native.answer("is_update_mandatory", () => false);
    await a.native.emit("message", { type: "message", origin: "main", payload: { type: "setMeetingDetectedData", id: "pid-1", platform: "zoom", appName: "Zoom" } }, "meeting-detected");
    await cards.getByRole("button", { name: "Start capture" }).click();
    // The main window's answer: the start failed, for want of a microphone.
    await expect.poll(() => a.native.callsOf("plugin:event|emit_to", "meeting-detected").filter((c) => c.args.event === "startRecording").length).toBe(1);
    const [request] = a.native.callsOf("plugin:event|emit_to", "meeting-detected").filter((c) => c.args.event === "startRecording");
    const startId = (request.args.payload as { payload: { startId: string } }).payload.startId;
    const notice = "No microphone was found. Connect one, or choose it in your sound settings.";
    await a.native.emit("recording-start-result", { type: "recording-start-result", origin: "main", payload: { startId, started: false, notice } }, "meeting-detected");
    await cards.getByText(notice).waitFor();
    await expect.poll(() => requestedSize(a, "meeting-detected")?.height ?? 0).toBeGreaterThan(88);
    await shot(a, cards, "meeting-detected", "cards-start-failed", { width: 400, height: 88 });
  });
});

describe("the search window", () => {
  const hit = (document: Record<string, unknown>) => ({ document, text_match: 5 });
  const MEETING = { id: "m1", hashid: "meet1", title: "Weekly planning", completed_at: at(-90), timestamp: 200 };
  const ARTIFACT = { id: "a1", hashid: "art1", title: "quarterly-report.md", kind: "document", created_at: at(-3 * 24 * 60), timestamp: 100 };
  const DISMISSED = { "greeting-banners-dismissed": JSON.stringify(["capture", "menu-bar"]) };

  it.each([
    ["empty", "", true],
    ["results", "quarter", true],
    ["no-results", "nothing here", true],
    ["calendar-banner", "", false],
    ["unreachable", "", true],
  ] as const)("%s", async (name, query, synced) => {
    const a = await signedIn(DISMISSED, { ...USER, has_synced_calendar: synced });
    if (name === "unreachable") {
      a.service.reply("GET", "/api/v1/user/search_token", { status: 503, body: "down" });
      a.service.reply("GET", "/up", { status: 503, body: {} });
    }
    a.service.on("POST", "/multi_search", (request) => {
      const q = (request.json() as { searches: Array<{ q: string }> }).searches[0].q;
      if (name === "empty" || q === "nothing here") return { body: { results: [{ hits: [] }, { hits: [] }] } };
      return { body: { results: q === "*" ? [{ hits: [hit(MEETING)] }, { hits: [hit(ARTIFACT)] }] : [{ hits: [] }, { hits: [hit(ARTIFACT)] }] } };
    });
    const page = await a.openWindow("search", "/index.html?page=search");
    await page.getByPlaceholder("Search Murmurscope").waitFor();
    if (query) {
      await page.getByPlaceholder("Search Murmurscope").fill(query);
      await (name === "no-results" ? page.getByText("No results for") : page.locator("mark.search-highlight")).first().waitFor();
    } else if (name === "calendar-banner") {
      await page.locator('[data-banner="connect-calendar"]').waitFor();
    } else if (name === "unreachable") {
      await page.locator(".search-unreachable").waitFor();
    } else {
      await expect.poll(() => page.locator(".search-skeleton").count()).toBe(0);
    }
    await shot(a, page, "search", `search-${name}`, { width: 680, height: 580 });
  });
});

describe("the notes pane", () => {
  it.each([
    ["document", { kind: "document", status: "completed", metadata: { summary: { content: "# Plan\n\nThe **beta** ships on Friday, as [the brief](https://example.test/brief) says.\n\n- [x] agenda\n- [ ] owners\n\n1. Scope\n2. Dates" } } }],
    ["streaming", { kind: "document", status: "streaming", metadata: { summary: { content: "# Fresh\n\nWritten by the stream" } } }],
    ["streaming-empty", { kind: "document", status: "streaming", metadata: {} }],
    ["unknown-kind", { kind: "spreadsheet", status: "completed", metadata: {} }],
  ] as const)("%s", async (name, artifact) => {
    const a = await signedIn();
    a.service.reply("GET", "/api/v1/artifacts/a1", { body: { id: "a1", title: "Notes", ...artifact } });
    const page = await a.openWindow("main", "/e2e/probe/widgets.html?artifact=a1");
    await page.locator('[data-page="notes-probe"]').waitFor();
    if (name === "document") await page.locator(".notes-editor h1", { hasText: "Plan" }).waitFor();
    if (name === "streaming") await page.locator(".notes-editor h1", { hasText: "Fresh" }).waitFor();
    await shot(a, page, "main", `notes-${name}`, { width: 480, height: 360 });
  });
});

describe("the feedback window", () => {
  const LOG_PATH = "/home/ada/.local/share/murmurscope/logs/logs.log";

  it.each(["empty", "sent", "failed"] as const)("%s", async (name) => {
    const a = await signedIn();
    a.service.reply("POST", "/api/v1/desktop/logs_upload_url", { body: { logs_upload_url: "http://api.test/bucket/logs-1" } });
    a.service.reply("PUT", "/bucket/logs-1", { status: 200 });
    a.service.reply("POST", "/api/v1/lumivex/feedback", name === "failed" ? { status: 500, body: { error: "down" } } : { status: 201, body: {} });
    a.native.answer("plugin:path|resolve_directory", (args) => (args.directory === "AppLog" ? LOG_PATH.replace("/logs.log", `/${String(args.path)}`) : ""));
    a.native.answer("plugin:fs|read_text_file", (args) => {
      if (args.path !== LOG_PATH) throw new CommandError("forbidden path");
      return "line one\n";
    });
    const page = await a.openWindow("feedback", "/index.html?page=feedback");
    const area = page.getByPlaceholder("What's working well in Murmurscope? What could be better?");
    await area.waitFor();
    if (name !== "empty") {
      await area.fill("The cards are great");
      await page.getByRole("button", { name: "Send feedback" }).click();
      await page.getByText(name === "sent" ? "Feedback sent, thanks!" : "Failed to send feedback, please try again later.").waitFor();
    }
    await shot(a, page, "feedback", `feedback-${name}`, { width: 600, height: 500 });
  });
});

describe("the integrations window", () => {
  it.each(["waiting", "done"] as const)("%s", async (name) => {
    const a = await signedIn();
    // Waiting: the page has no session token yet to post.
    if (name === "waiting") a.native.answer("auth_get_header", () => null);
    a.service.reply("POST", "/auth/microsoft_graph", {
      body: "<html><body style='font-family: sans-serif'><h1>Outlook connected</h1><p>You can close this window.</p></body></html>",
      headers: { "Content-Type": "text/html" },
    });
    const page = await a.openWindow("integrations", "/index.html?page=integrations&type=microsoft_graph");
    if (name === "waiting") await page.getByRole("progressbar", { name: "Connecting" }).waitFor({ state: "attached" });
    else await page.getByRole("heading", { name: "Outlook connected" }).waitFor();
    await shot(a, page, "integrations", `integrations-${name}`, { width: 600, height: 700 });
  });
});
