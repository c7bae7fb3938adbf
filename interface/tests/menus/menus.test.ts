import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { appMenuSpec } from "../../src/menus/app-menu";
import { installUpdate, TRAY_INSTALL_TEXTS, APP_MENU_INSTALL_TEXTS } from "../../src/menus/install-update";
import { createMenus, destroyMenusController, syncMenus } from "../../src/menus/menu-controller";
import type { MenuRuntime } from "../../src/menus/menu-runtime";
import { outline, separator, type MenuSpec } from "../../src/menus/menu-spec";
import { HELD_REQUEST_MS, trayMenuSpec } from "../../src/menus/tray-menu";
import { resetTrayMenuRequests } from "../../src/search/tray-menu-requests";
import { createSearchWindow, forgetSearchWindow, hideSearchWindow } from "../../src/search/search-window";
import { createMenuEntry, MENU_EVENT } from "../../src/shell";
import { FakeBridge } from "../support/fake-bridge";
import { FakeMenus } from "../support/fake-menus";

class MenuBridge extends FakeBridge {
  menus = new FakeMenus();
  override invoke(cmd: string, args: any): Promise<unknown> {
    const answer = this.menus.handle(cmd, args ?? {});
    if (answer === undefined) return super.invoke(cmd, args);
    this.calls.push({ cmd, args });
    return Promise.resolve(answer).then((a) => ("error" in a ? Promise.reject(a.error) : a.value));
  }
  async choose(rid: number | null, path: string[]) {
    this.deliver(MENU_EVENT, { id: this.menus.click(rid, path) });
    await settle();
  }
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0)).then(() => new Promise((r) => setTimeout(r, 0)));

let bridge: MenuBridge;

function runtime(): MenuRuntime & Record<string, ReturnType<typeof vi.fn>> {
  return {
    logout: vi.fn(),
    startRecording: vi.fn(),
    stopRecording: vi.fn(),
    logEvent: vi.fn(),
    updateCurrentUser: vi.fn(async () => ({})),
    createTestCalendarNotification: vi.fn(),
    createTestCalendarNotificationWithRecap: vi.fn(async () => null),
    createOverlappingTestCalendarNotifications: vi.fn(),
    createTestMeetingDetectedNotification: vi.fn(),
  } as never;
}

beforeEach(() => {
  bridge = new MenuBridge();
  bridge
    .answer("plugin:app|version", "2.3.6")
    .answer("plugin:autostart|is_enabled", false)
    .answer("plugin:window|is_visible", true)
    .answer("plugin:window|is_focused", false)
    .answer("get_monitor_bounds_from_window_bounds", [0, 0, 1920, 1080])
    .answer("plugin:webview|create_webview_window", null)
    .answer("convert_search_window_to_panel", null);
  for (const op of ["show", "hide", "set_focus", "set_position", "unminimize", "set_content_protected"]) bridge.answer(`plugin:window|${op}`, null);
  window.__MURMURSCOPE_BRIDGE__ = bridge;
  window.localStorage.clear();
  resetTrayMenuRequests();
  forgetSearchWindow();
});
afterEach(async () => {
  await destroyMenusController();
  delete window.__MURMURSCOPE_BRIDGE__;
  vi.restoreAllMocks();
});

const DEVELOPMENT = [
  "Development",
  [
    "Open DevTools",
    "Get logs",
    [
      "Notifications",
      [
        "Test calendar notification",
        "Test next event with recap",
        "Test overlapping calendar notifications",
        "Test meeting detected notification",
        "Test meeting detected notification without platform",
        "Test update available notification",
        "Test update installed notification",
      ],
    ],
    "Get audio files",
    "Reset onboarding state",
    "Throw an error",
    "Clear localStorage",
    "Show greeting: new user",
    "Show greeting: existing user",
  ],
];

const PREFERENCES: MenuSpec = { kind: "submenu", text: "Preferences", items: [] };
const context = (os: "win" | "mac" = "win") => ({
  version: "2.3.6",
  os,
  preferences: PREFERENCES,
  state: () => ({ isRecording: false }),
  entry: () => undefined,
});
const enabledOf = (items: MenuSpec[], text: string) => {
  const found = items.find((s) => s.kind === "item" && s.text === text);
  return found && found.kind === "item" ? (found.enabled ?? true) : undefined;
};

describe("the menus as data", () => {
  it.each([
    ["signed in", false, false],
    ["recording", false, true],
    ["admin", true, false],
  ])("the tray menu of a user %s", (_name, admin, recording) => {
    const items = trayMenuSpec({ includeDevelopmentMenu: admin, isRecording: recording }, context());
    const development = admin ? [DEVELOPMENT, "---"] : [];
    expect(outline(items)).toEqual([
      ["Preferences", []],
      "---",
      "Version 2.3.6",
      "Install Update",
      "---",
      "Murmurscope Help",
      "Sign Out",
      "---",
      ...development,
      "Quit",
    ]);
    expect(enabledOf(items, "Version 2.3.6")).toBe(false);
    expect(enabledOf(items, "Install Update")).toBe(!recording);
    expect(enabledOf(items, "Sign Out")).toBe(!recording);
  });

  it("the application menu in its Windows and macOS forms, idle and recording", () => {
    const win = appMenuSpec({ isRecording: false }, { ...context(), mainVisible: true });
    expect(outline(win)).toEqual([
      ["File", ["New Capture", "Search...", "---", ["Preferences", []], "---", "Sign Out", "Close", "Quit Murmurscope"]],
      ["Edit", ["Undo", "Redo", "---", "Copy", "Cut", "Paste", "SelectAll"]],
      ["Window", ["Minimize", "Zoom", "Enter Full Screen"]],
      ["Help", ["Help Center", "---", "About Murmurscope", "Version 2.3.6", "Install update"]],
    ]);
    const file = (items: MenuSpec[]) => (items[0].kind === "submenu" ? items[0].items : []);
    expect(file(win)[0]).toMatchObject({ text: "New Capture", accelerator: "Ctrl+Shift+N" });
    const recording = file(appMenuSpec({ isRecording: true }, { ...context(), mainVisible: false }));
    expect(recording[0]).toMatchObject({ text: "Open Capture" });
    expect(recording[0]).not.toHaveProperty("accelerator");
    expect(recording.find((s) => s.kind === "item" && s.text === "Close")).toMatchObject({ enabled: false, accelerator: "Ctrl+W" });

    const mac = appMenuSpec({ isRecording: false }, { ...context("mac"), mainVisible: true });
    expect(outline(mac).map((entry) => (Array.isArray(entry) ? entry[0] : entry))).toEqual(["Murmurscope", "File", "Edit", "Window", "Help"]);
    expect(outline([mac[1]])).toEqual([["File", ["New Capture", "Search...", "---", "Close"]]]);
    expect(file(mac)).toContainEqual(expect.objectContaining({ text: "Quit Murmurscope", accelerator: "Command+Q" }));
  });

  it("a separator is a predefined item", () => {
    expect(separator).toEqual({ kind: "predefined", item: "Separator" });
  });
});

describe("the menu controller", () => {
  it("builds once, updates by state, rebuilds for a new administrator and detaches at destroy", async () => {
    const run = runtime();
    await syncMenus({ runtime: run, state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    await syncMenus({ runtime: run, state: { isRecording: true }, structure: { includeDevelopmentMenu: false } });
    const menus = bridge.menus;
    expect(bridge.callsOf("plugin:tray|set_menu")).toHaveLength(1);
    expect(menus.find(menus.trayMenu, ["Sign Out"]).enabled).toBe(false);
    expect(menus.find(menus.trayMenu, ["Install Update"]).enabled).toBe(false);
    expect(menus.find(menus.appMenu, ["File", "Open Capture"])).toBeTruthy();

    await syncMenus({ runtime: run, state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    expect(menus.find(menus.trayMenu, ["Sign Out"]).enabled).toBe(true);
    expect(menus.find(menus.appMenu, ["File", "New Capture"])).toBeTruthy();

    const oldTray = menus.trayMenu;
    await syncMenus({ runtime: run, state: { isRecording: false }, structure: { includeDevelopmentMenu: true } });
    await syncMenus({ runtime: run, state: { isRecording: false }, structure: { includeDevelopmentMenu: true } });
    expect(menus.trayMenu).not.toBe(oldTray);
    expect(menus.entries.has(oldTray!)).toBe(false);
    expect(menus.outline(menus.trayMenu)).toContainEqual(expect.arrayContaining(["Development"]));

    await destroyMenusController();
    expect(menus.trayMenu).toBeNull();
    expect(menus.outline(menus.appMenu)).toEqual([]);
  });

  it("a destroy during the build still takes down what the build made", async () => {
    const controller = createMenus({ isRecording: false, includeDevelopmentMenu: false });
    await controller.destroy();
    expect(bridge.menus.trayMenu).toBeNull();
    expect(bridge.menus.outline(bridge.menus.appMenu)).toEqual([]);
    await controller.update({ isRecording: true });
    expect(bridge.callsOf("plugin:menu|set_enabled")).toEqual([]);
  });

  it("without a tray icon only the application menu is made, and that is no error", async () => {
    bridge.menus.trayPresent = false;
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await createMenus({ isRecording: false, includeDevelopmentMenu: false }).update({});
    expect(error).not.toHaveBeenCalled();
    expect(bridge.menus.trayMenu).toBeNull();
    expect(bridge.menus.outline(bridge.menus.appMenu)).toHaveLength(4);
  });

  it("menu actions call the latest runtime", async () => {
    const first = runtime();
    const second = runtime();
    await syncMenus({ runtime: first, state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    await syncMenus({ runtime: second, state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    await bridge.choose(bridge.menus.trayMenu, ["Sign Out"]);
    await bridge.choose(bridge.menus.appMenu, ["File", "New Capture"]);
    expect(first.logout).not.toHaveBeenCalled();
    expect(second.logout).toHaveBeenCalledOnce();
    expect(second.startRecording).toHaveBeenCalledWith({ source: "menu_bar" });
  });
});

describe("the search window's gear", () => {
  // Onboarding's page opens the search window without having loaded the code that builds the
  // tray menu: the ask must be heard all the same.
  it("is heard from the search window's opening on, with only its own module loaded", async () => {
    vi.resetModules();
    const search = await import("../../src/search/search-window");
    await search.createSearchWindow();
    expect(bridge.listens("show-tray-menu")).toBe(true);
  });

  // Onboarding's end opens the search window before the main window's page builds the tray menu.
  it.each([
    { name: "answered once the menu is built", focused: true, later: 0, popups: 1 },
    { name: "dropped when the search window lost the focus meanwhile", focused: false, later: 0, popups: 0 },
    { name: "dropped when it was asked too long before", focused: true, later: HELD_REQUEST_MS, popups: 0 },
  ])("a click before the tray menu exists is $name", async ({ focused, later, popups }) => {
    bridge.answer("plugin:window|is_focused", focused);
    let now = 1_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    await createSearchWindow();
    await vi.waitFor(() => expect(bridge.listens("show-tray-menu")).toBe(true));
    bridge.deliver("show-tray-menu", null);
    now += later;
    await syncMenus({ runtime: runtime(), state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    await settle();
    expect(bridge.menus.popups).toHaveLength(popups);

    // Once the menu exists, each click pops it up at once.
    bridge.answer("plugin:window|is_focused", true);
    bridge.deliver("show-tray-menu", null);
    await vi.waitFor(() => expect(bridge.menus.popups).toHaveLength(popups + 1));
  });
});

describe("the search window at a tray menu build", () => {
  // Onboarding's end may have opened it, and the user put it away, before the first build.
  it.each([
    { name: "is made when the run has none", exists: false, creates: 1, shows: 0 },
    { name: "stays as the user left it when it exists", exists: true, creates: 0, shows: 0 },
  ])("$name", async ({ exists, creates, shows }) => {
    bridge.answer("plugin:window|is_visible", () => (exists ? false : Promise.reject("no window search")));
    await syncMenus({ runtime: runtime(), state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    await settle();
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toHaveLength(creates);
    expect(bridge.callsOf("plugin:window|show")).toHaveLength(shows);
  });
});

describe("hiding the search window", () => {
  // A sign-out hides it; an opening still in flight would show it again afterwards.
  it("waits for an opening in flight, so that it stays hidden", async () => {
    let created: () => void = () => {};
    bridge.answer("plugin:window|is_visible", () => Promise.reject("no window search"));
    bridge.answer("plugin:webview|create_webview_window", () => new Promise<void>((resolve) => (created = resolve)));
    const opening = createSearchWindow();
    await vi.waitFor(() => expect(bridge.callsOf("plugin:webview|create_webview_window")).toHaveLength(1));
    const hidden = hideSearchWindow();
    created();
    await Promise.all([opening, hidden]);
    const order = bridge.calls.map((call) => call.cmd).filter((cmd) => ["plugin:window|set_focus", "plugin:window|hide"].includes(cmd));
    expect(order).toEqual(["plugin:window|set_focus", "plugin:window|hide"]);
  });
});

describe("preferences", () => {
  it("stores, reports and sends each change once; a click that leaves the state sends nothing", async () => {
    const run = runtime();
    bridge.answer("plugin:window|get_all_windows", ["main", "search"]).answer("plugin:autostart|enable", null);
    bridge.os = { ...bridge.os, os_type: "windows" };
    await syncMenus({ runtime: run, state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    const menus = bridge.menus;
    await bridge.choose(menus.trayMenu, ["Preferences", "Capture Meetings Automatically"]);
    expect(window.localStorage.getItem("auto-capture-set")).toBe("true");
    expect(run.logEvent).toHaveBeenCalledWith("preference_changed", { preference: "auto_capture", enabled: true });
    expect(run.updateCurrentUser).toHaveBeenCalledWith({ facets: { desktop_capture_setting: true } });

    // The menu bar's own item still shows off: checking it applies on again.
    await bridge.choose(menus.appMenu, ["File", "Preferences", "Capture Meetings Automatically"]);
    expect(run.updateCurrentUser).toHaveBeenCalledTimes(2);
    // A choice whose checked state is what the item applied last sends nothing.
    menus.find(menus.trayMenu, ["Preferences", "Capture Meetings Automatically"]).checked = false;
    await bridge.choose(menus.trayMenu, ["Preferences", "Capture Meetings Automatically"]);
    expect(run.updateCurrentUser).toHaveBeenCalledTimes(2);

    await bridge.choose(menus.trayMenu, ["Preferences", "Launch at Startup"]);
    expect(bridge.callsOf("plugin:autostart|enable")).toHaveLength(1);
    expect(run.logEvent).toHaveBeenCalledWith("preference_changed", { preference: "launch_at_startup", enabled: true });

    await bridge.choose(menus.trayMenu, ["Preferences", "Hide While Screen Sharing"]);
    expect(window.localStorage.getItem("content-protection-enabled")).toBe("true");
    expect(bridge.callsOf("plugin:window|set_content_protected")).toEqual([
      { value: true }, // this window, "main"
      { label: "search", value: true },
    ]);
  });

  it("reads the stored values and, on Linux, keeps content protection but says it is not available", async () => {
    window.localStorage.setItem("auto-capture-set", "true");
    window.localStorage.setItem("content-protection-enabled", "true");
    bridge.answer("plugin:autostart|is_enabled", true);
    await syncMenus({ runtime: runtime(), state: { isRecording: false }, structure: { includeDevelopmentMenu: false } });
    const menus = bridge.menus;
    const items = menus.find(menus.trayMenu, ["Preferences"]).items.map((rid) => menus.entries.get(rid)!);
    expect(items.map(({ text, checked, enabled }) => ({ text, checked, enabled }))).toEqual([
      { text: "Capture Meetings Automatically", checked: true, enabled: true },
      { text: "Launch at Startup", checked: true, enabled: true },
      { text: "Hide While Screen Sharing (not available on Linux)", checked: true, enabled: false },
    ]);
    expect(menus.find(menus.appMenu, ["File", "Preferences", "Launch at Startup"]).checked).toBe(true);
    // One build asks the autostart state once for both menus.
    expect(bridge.callsOf("plugin:autostart|is_enabled")).toHaveLength(1);
  });
});

describe("Install update", () => {
  it.each([
    ["tray, found", TRAY_INSTALL_TEXTS, "2.4.0", true, true, false],
    ["tray, none", TRAY_INSTALL_TEXTS, null, false, true, true],
    ["tray, recording", TRAY_INSTALL_TEXTS, "Recording in progress", false, false, false],
    ["menu bar, recording", APP_MENU_INSTALL_TEXTS, "Recording in progress", false, true, false],
    ["menu bar, uploads", APP_MENU_INSTALL_TEXTS, "Transcript upload pending", false, true, false],
  ] as const)("%s", async (_name, texts, answer, installs, enabledAfter, dialog) => {
    const rejects = answer !== null && !answer.startsWith("2.");
    const texts_seen: string[] = [];
    bridge.answer("check_for_updates_now", () => (rejects ? Promise.reject(answer) : answer));
    bridge.answer("install_pending_update", null).answer("plugin:dialog|message", null);
    const entry = await createMenuEntry("MenuItem", { text: texts.idle });
    const original = entry.setText.bind(entry);
    entry.setText = (text: string) => (texts_seen.push(text), original(text));
    await installUpdate(entry, texts, "2.3.6", () => enabledAfter);
    expect(texts_seen).toEqual(installs ? [texts.checking, texts.installing, texts.idle] : [texts.checking, texts.idle]);
    expect(bridge.callsOf("install_pending_update")).toHaveLength(installs ? 1 : 0);
    expect(bridge.menus.entries.get(entry.rid)).toMatchObject({ text: texts.idle, enabled: enabledAfter });
    expect(bridge.callsOf("plugin:dialog|message")).toEqual(
      dialog ? [{ message: "You're already on the latest version of Murmurscope: 2.3.6", title: "No update available", kind: "info" }] : [],
    );
  });
});
