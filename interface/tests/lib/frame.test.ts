import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { coordsOnMonitor, createWindow, getCurrentPlatform, inferCoordsFromPosition } from "../../src/lib/window";
import { eventProperties } from "../../src/lib/analytics";
import { shouldSend } from "../../src/lib/reporting";
import { logger } from "../../src/lib/logger";
import { Storage } from "../../src/lib/storage";
import { addError } from "../../src/hooks/useErrors";
import { ApiError } from "../../src/api/errors";
import { countdownAt } from "../../src/pages/ApiUnresponsiveScreen";
import { withTimeout } from "../../src/lib/page-helpers";
import { activateAuthStore, AuthStatus, AuthStore, deactivateAuthStore } from "../../src/api/auth-store";
import { currentToasts, dismissToast } from "../../src/lib/toast";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  window.localStorage.clear();
});
afterEach(() => {
  delete window.__MURMURSCOPE_BRIDGE__;
  vi.useRealTimers();
});

describe("window placement", () => {
  const padding = { x: 14, y: 50 };
  it.each([
    ["right", [0, 0, 1920, 1080], { x: 1590, y: 400 }],
    ["left", [0, 0, 1920, 1080], { x: 14, y: 400 }],
    ["top-right", [0, 0, 1920, 1080], { x: 1590, y: 50 }],
    ["top-left", [1920, 0, 2560, 1440], { x: 1934, y: 50 }],
    ["bottom-right", [0, 0, 1920, 1080], { x: 1590, y: 750 }],
    ["bottom-left", [1920, 0, 2560, 1440], { x: 1934, y: 1110 }],
    ["center", [1920, 0, 2560, 1440], { x: 3042, y: 580 }],
  ] as const)("%s on %j", (position, bounds, coords) => {
    expect(coordsOnMonitor([...bounds], position, 316, 280, padding)).toEqual(coords);
  });

  it("refuses an unknown position and a missing monitor", async () => {
    expect(() => coordsOnMonitor([0, 0, 1, 1], "bogus", 1, 1, padding)).toThrow("Invalid position: bogus");
    bridge.answer("get_monitor_bounds_from_window_bounds", []);
    await expect(inferCoordsFromPosition("center", 1, 1, padding)).rejects.toThrow("No monitor found");
  });

  it("creates a window placed by position, with content protection when it is switched on", async () => {
    bridge
      .answer("get_monitor_bounds_from_window_bounds", [0, 0, 1920, 1080])
      .answer("plugin:webview|create_webview_window", null)
      .answer("plugin:window|set_content_protected", null);
    Storage.set("content-protection-enabled", true);
    const onCreated = vi.fn();
    await createWindow({ label: "search", url: "index.html?page=search", position: "top-right", onCreated });
    expect(bridge.callsOf("plugin:webview|create_webview_window")).toEqual([
      { options: { label: "search", url: "index.html?page=search", width: 800, height: 600, x: 1110, y: 10 } },
    ]);
    expect(bridge.callsOf("plugin:window|set_content_protected")).toEqual([{ label: "search", value: true }]);
    expect(onCreated).toHaveBeenCalledTimes(1);

    bridge.answer("plugin:webview|create_webview_window", () => Promise.reject("a window with label `search` already exists"));
    const onError = vi.fn();
    await createWindow({ label: "search", onError });
    expect(onError).toHaveBeenCalledWith("a window with label `search` already exists");
  });

  it.each([
    ["MacIntel", "mac"],
    ["Win32", "win"],
    ["Linux x86_64", "unknown"],
  ])("platform %s is %s", (platform, os) => {
    expect(getCurrentPlatform(platform)).toBe(os);
  });
});

describe("storage", () => {
  it("reads stored JSON, nothing for missing, empty or unreadable entries", () => {
    window.localStorage.setItem("auto-capture-set", "false");
    expect(Storage.get("auto-capture-set")).toBe(false);
    window.localStorage.setItem("auto-start-set", "");
    expect(Storage.get("auto-start-set")).toBeUndefined();
    expect(Storage.get("tray-coachmark-shown")).toBeUndefined();
    window.localStorage.setItem("recording-widget-collapsed", "{oops");
    expect(Storage.get("recording-widget-collapsed")).toBeUndefined();
    expect(bridge.callsOf("plugin:log|log")).toEqual([
      { level: "error", message: expect.stringMatching(/^Error reading from localStorage: /) },
    ]);
  });
});

describe("logger", () => {
  it("writes to the native log, and to the service only while signed in, never failing", async () => {
    const store = new AuthStore();
    activateAuthStore(store);
    const fetch = vi.spyOn(globalThis, "fetch").mockRejectedValue(new TypeError("offline"));
    try {
      logger.info("signed out");
      store.update({ status: AuthStatus.Authenticated });
      logger.warn("signed in");
      await vi.waitFor(() => expect(fetch).toHaveBeenCalled());
      const body = JSON.parse(String((fetch.mock.calls[0][1] as RequestInit).body));
      expect(body).toMatchObject({ title: "warn: signed in", prefix: ["desktop", "linux"] });
      expect(Number.isNaN(Date.parse(body.timestamp))).toBe(false);
      expect(bridge.callsOf("plugin:log|log")).toEqual([
        { level: "info", message: "signed out" },
        { level: "warn", message: "signed in" },
      ]);
      expect(String(fetch.mock.calls[0][0])).toMatch(/\/api\/v1\/user\/events$/);
    } finally {
      deactivateAuthStore(store);
    }
  });
});

describe("addError", () => {
  beforeEach(() => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    for (const toast of currentToasts()) dismissToast(toast.id);
  });

  it("ends the text with the request id of a service error, else with the report's event id", () => {
    addError("Could not save", new ApiError("HTTP error", "11111111-2222-4333-8444-555555555555", 500), 0);
    addError("Could not save", new Error("plain"), 0, true);
    addError("Quiet", new Error("plain"), 0, false);
    const texts = currentToasts().map((t) => t.text);
    expect(texts[0]).toBe("Could not save (Request ID: 11111111-2222-4333-8444-555555555555)");
    expect(texts[1]).toMatch(/^Could not save \(Event ID: [0-9a-f]{32}\)$/);
    expect(texts).toHaveLength(2);
    expect(bridge.callsOf("plugin:log|log")).toHaveLength(3);
  });
});

describe("small helpers", () => {
  it.each([
    [undefined, undefined, {}],
    ["google", undefined, { value: "google" }],
    ["email", { a: 1 }, { value: "email", a: 1 }],
    [{ user_id: "u" }, { ignored: true }, { user_id: "u" }],
  ])("event properties of %j and %j", (value, data, properties) => {
    expect(eventProperties(value, data)).toEqual(properties);
  });

  it.each([
    [{ level: "warning", exception: { values: [{}] } }, true],
    [{ level: "error" }, true],
    [{ level: "fatal" }, true],
    [{ level: "warning" }, false],
    [{ level: "info", exception: { values: [] } }, false],
  ])("error report %j is sent: %s", (event, sent) => {
    expect(shouldSend(event)).toBe(sent);
  });

  it("counts down 30 … 1 and starts again", () => {
    expect([0, 1, 28, 29, 30, 31].map(countdownAt)).toEqual([30, 29, 2, 1, 30, 29]);
  });

  it("withTimeout rejects with the label after the time and clears its timer either way", async () => {
    vi.useFakeTimers();
    const late = withTimeout(new Promise(() => {}), 500, "auth_get_state");
    const expectation = expect(late).rejects.toThrow("auth_get_state timed out after 500ms");
    await vi.advanceTimersByTimeAsync(500);
    await expectation;
    await expect(withTimeout(Promise.resolve(1), 500, "x")).resolves.toBe(1);
    expect(vi.getTimerCount()).toBe(0);
  });
});
