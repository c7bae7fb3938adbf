import { describe, expect, it } from "vitest";
import type { Harness } from "./support/harness";
import { ONBOARDED, startApp, USER } from "./support/fixtures";

const TRAY = [
  ["Preferences", ["Capture Meetings Automatically", "Launch at Startup", "Hide While Screen Sharing (not available on Linux)"]],
  "---",
  "Version 2.3.6",
  "Install Update",
  "---",
  "Murmurscope Help",
  "Sign Out",
  "---",
  "Quit",
];

async function signedIn(user: Record<string, unknown> = USER): Promise<Harness> {
  const app = await startApp({ storage: ONBOARDED });
  app.native.status = "authenticated";
  app.native.token = "T-1";
  app.service.reply("GET", "/api/v1/user", { body: user });
  const main = await app.openWindow("main", "/index.html");
  await main.locator('[data-page="idle"]').waitFor();
  const menus = app.native.shell.menus;
  await expect.poll(() => menus.outline(menus.trayMenu).length).toBeGreaterThan(0);
  await expect.poll(() => menus.outline(menus.appMenu).length).toBeGreaterThan(0);
  return app;
}

const emittedTo = (app: Harness, target: string, event: string) =>
  app.native.callsOf("plugin:event|emit_to").filter((c) => c.args.target === target && c.args.event === event).map((c) => c.args.payload);

describe("the menus in the signed-in main window", () => {
  it("builds the tray menu and the menu bar, opens the search window, and their items invoke their commands", async () => {
    const app = await signedIn();
    const menus = app.native.shell.menus;
    expect(menus.outline(menus.trayMenu)).toEqual(TRAY);
    expect(menus.outline(menus.appMenu).map((m) => m[0])).toEqual(["File", "Edit", "Window", "Help"]);
    await expect.poll(() => app.native.created.map((o) => o.label)).toEqual(["search"]);

    await app.native.chooseMenu("tray", ["Install Update"]);
    await expect.poll(() => app.native.shell.dialogs).toEqual([
      { message: "You're already on the latest version of Murmurscope: 2.3.6", title: "No update available", kind: "info" },
    ]);
    await expect.poll(() => menus.find(menus.trayMenu, ["Install Update"]).enabled).toBe(true);

    app.native.shell.updateVersion = "2.4.0";
    await app.native.chooseMenu("app", ["Help", "Install update"]);
    await expect.poll(() => app.native.callsOf("install_pending_update")).toHaveLength(1);

    await app.native.chooseMenu("tray", ["Quit"]);
    await app.native.chooseMenu("app", ["File", "Quit Murmurscope"]);
    await expect.poll(() => app.native.callsOf("confirm_quit")).toHaveLength(2);

    await app.native.chooseMenu("tray", ["Murmurscope Help"]);
    await expect.poll(() => app.native.opened).toEqual(["https://help.murmurscope.com"]);
    expect(app.errors()).toEqual([]);
  });

  it("a preference change is stored and sent; the service's new administrator flag rebuilds the menus", async () => {
    const app = await signedIn();
    const menus = app.native.shell.menus;
    app.service.reply("PATCH", "/api/v1/user", { body: { ...USER, admin: true } });
    app.service.reply("GET", "/api/v1/user", { body: { ...USER, admin: true } });
    const main = app.native.page("main");

    await app.native.chooseMenu("tray", ["Preferences", "Capture Meetings Automatically"]);
    await expect.poll(() => main.evaluate(() => localStorage.getItem("auto-capture-set"))).toBe("true");
    await expect.poll(() => app.service.received("PATCH", "/api/v1/user").map((r) => r.json())).toEqual([{ facets: { desktop_capture_setting: true } }]);
    await expect.poll(() => menus.outline(menus.trayMenu).some((entry) => Array.isArray(entry) && entry[0] === "Development")).toBe(true);
    // The new menus read the stored value.
    expect(menus.find(menus.trayMenu, ["Preferences", "Capture Meetings Automatically"]).checked).toBe(true);

    await app.native.chooseMenu("tray", ["Preferences", "Launch at Startup"]);
    await expect.poll(() => app.native.shell.autostart).toBe(true);
    await app.native.chooseMenu("tray", ["Preferences", "Launch at Startup"]);
    await expect.poll(() => app.native.shell.autostart).toBe(false);
  });

  it("the development menu sends its window messages, opens the fixed folders and resets onboarding", async () => {
    const app = await signedIn({ ...USER, admin: true });
    const main = app.native.page("main");
    await main.evaluate(() => localStorage.setItem("tray-coachmark-shown", "true"));
    app.service.reply("PATCH", "/api/v1/user", { body: { ...USER, needs_onboarding: true } });

    await app.native.chooseMenu("tray", ["Development", "Open DevTools"]);
    await expect.poll(() => emittedTo(app, "main", "message")).toEqual([{ type: "message", payload: { type: "openDevTools" }, origin: "main" }]);

    await app.native.chooseMenu("tray", ["Development", "Get logs"]);
    await app.native.chooseMenu("tray", ["Development", "Get audio files"]);
    await expect.poll(() => app.native.shell.openedPaths).toEqual([
      "/home/ada/.local/share/com.murmurscope.app/logs",
      "/home/ada/.local/share/com.murmurscope.app/recordings",
    ]);

    await app.native.chooseMenu("tray", ["Development", "Notifications", "Test update available notification"]);
    await expect.poll(() => app.native.callsOf("show_update_notification").map((c) => c.args)).toEqual([{ kind: "available", version: "0.21.2" }]);

    await app.native.chooseMenu("tray", ["Development", "Show greeting: new user"]);
    await expect
      .poll(() => emittedTo(app, "search", "message"))
      .toEqual([{ type: "message", payload: { type: "showGreetingBanners", userType: "new" }, origin: "main" }]);

    await app.native.chooseMenu("tray", ["Development", "Reset onboarding state"]);
    await main.locator('[data-page="onboarding"][data-step="welcome"]').waitFor();
    expect(new URL(main.url()).pathname).toBe("/onboarding/welcome");
    expect(await main.evaluate(() => localStorage.getItem("tray-coachmark-shown"))).toBeNull();
    await expect
      .poll(() => app.service.received("PATCH", "/api/v1/user").map((r) => r.json()))
      .toEqual([{ needs_onboarding: true, facets: { desktop_onboarding_completed: false } }]);
    // The signed-in frame went away: no stale menu is left.
    await expect.poll(() => app.native.shell.menus.trayMenu).toBeNull();
    expect(app.native.shell.menus.outline(app.native.shell.menus.appMenu)).toEqual([]);
  });

  it("each of the development menu's Notifications items raises its card or notice", async () => {
    const app = await startApp({ storage: ONBOARDED });
    app.native.status = "authenticated";
    app.native.token = "T-1";
    app.service.reply("GET", "/api/v1/user", { body: { ...USER, admin: true, has_synced_calendar: true } });
    const soon = Date.now() + 3 * 60 * 60_000;
    const NEXT = {
      id: "ev-next",
      name: "Planning sync",
      start: new Date(soon).toISOString(),
      end: new Date(soon + 30 * 60_000).toISOString(),
      url: "https://zoom.us/j/77",
      platform_name: "Zoom",
      is_blocked_from_capture: false,
      calendar_event_recap: { content: ["Budget approved"], source_meeting_name: "Planning sync", source_meeting_date: new Date(soon - 7 * 86_400_000).toISOString() },
    };
    app.service.reply("POST", "/api/v1/user/events", { status: 204 });
    // The monitor's 15 minutes hold nothing; the next 24 hours hold one event.
    app.service.on("GET", "/api/v1/user/calendar_events", (request) => {
      const span = Date.parse(request.query.get("to")!) - Date.parse(request.query.get("from")!);
      return { body: span === 24 * 60 * 60_000 ? [NEXT] : [] };
    });
    const cards = await app.openWindow("meeting-detected", "/index.html?page=meeting-detected");
    await app.native.waitForListener("meeting-detected", "message");
    const main = await app.openWindow("main", "/index.html", { clock: true });
    await main.locator('[data-page="idle"]').waitFor();
    const menus = app.native.shell.menus;
    await expect.poll(() => menus.outline(menus.trayMenu).some((entry) => Array.isArray(entry) && entry[0] === "Development")).toBe(true);
    const notify = (item: string) => app.native.chooseMenu("tray", ["Development", "Notifications", item]);
    const cardIds = () => cards.locator(".meeting-card").evaluateAll((list) => list.map((element) => element.getAttribute("data-card-id")));

    await notify("Test next event with recap");
    await cards.locator('[data-card-id="ev-next"]').getByText("Budget approved").waitFor();
    expect(await cards.locator('[data-card-id="ev-next"]').textContent()).toContain("Planning sync");

    // Test events start one to two minutes ahead and are offered 70 s before they start.
    await notify("Test calendar notification");
    await notify("Test overlapping calendar notifications");
    await main.clock.fastForward(60_000);
    await expect.poll(cardIds).toEqual(expect.arrayContaining(["test-event-1", "test-event-2", "test-event-3"]));
    await expect.poll(() => cardIds().then((ids) => ids.filter((id) => id?.startsWith("test-event-")).length)).toBe(4);
    expect(await cards.getByText("Debug Meeting - Starting Soon 2").count()).toBe(1);

    // Room for the ad-hoc cards: five is the most the window shows.
    for (const id of ["test-event-1", "test-event-2"]) await cards.locator(`[data-card-id="${id}"]`).getByRole("button", { name: "Close" }).click();
    await notify("Test meeting detected notification");
    await notify("Test meeting detected notification without platform");
    await expect.poll(() => cardIds().then((ids) => ids.filter((id) => id?.startsWith("test-meeting-")).length)).toBe(2);
    const adHoc = cards.locator('[data-card-id^="test-meeting-"]');
    expect(await adHoc.locator(".meeting-card-subtitle").allTextContents()).toEqual(["Google Meet", "Dia"]);

    await notify("Test update available notification");
    await notify("Test update installed notification");
    await expect.poll(() => app.native.callsOf("show_update_notification").map((c) => c.args)).toEqual([
      { kind: "available", version: "0.21.2" },
      { kind: "installed", version: "0.21.2" },
    ]);
    // The clock's jump reaches every window; the search window's search then times out.
    expect([...app.errors("main"), ...app.errors("meeting-detected")]).toEqual([]);
  });

  it("the tray's click opens the search window; its footer's pop-up tells the search window it is open", async () => {
    const app = await signedIn();
    const menus = app.native.shell.menus;
    await expect.poll(() => app.native.windowLabels().includes("search")).toBe(true);
    await app.native.waitForListener("search", "search-popup-menu");
    app.native.shell.focused.add("search");
    await app.native.emit("tray-icon-left-click", null, "main");
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "main").length).toBeGreaterThan(0);
    await expect.poll(() => app.native.callsOf("plugin:window|set_focus").filter((c) => c.args.label === "search").length).toBeGreaterThan(0);

    await app.native.emit("show-tray-menu", null);
    await expect.poll(() => menus.popups).toEqual([menus.trayMenu]);
    await expect.poll(() => app.native.callsOf("plugin:event|emit").map((c) => c.args)).toContainEqual({ event: "search-popup-menu", payload: { open: true } });
    // Losing the focus to the pop-up does not hide the search window.
    await app.native.focus("search", false);
    menus.closePopup?.();
    await expect.poll(() => app.native.callsOf("plugin:event|emit").map((c) => c.args)).toContainEqual({ event: "search-popup-menu", payload: { open: false } });
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "main").some((c) => c.args.label === "search")).toBe(true);
  });

  it("Sign Out signs out from the tray, hides the search window, replaces the history entry and takes the menus down", async () => {
    const app = await signedIn();
    const main = app.native.page("main");
    await expect.poll(() => app.native.isVisible("search")).toBe(true);
    const entries = await main.evaluate(() => window.history.length);
    await app.native.chooseMenu("tray", ["Sign Out"]);
    await main.getByRole("heading", { name: "Sign in or create an account to continue" }).waitFor();
    expect(app.native.isVisible("search")).toBe(false);
    // Back does not lead into the signed-in frame.
    expect(await main.evaluate(() => window.history.length)).toBe(entries);
    await expect.poll(() => app.native.shell.menus.trayMenu).toBeNull();
    expect(app.native.status).toBe("anonymous");
  });
});
