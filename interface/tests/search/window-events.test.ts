import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isFreshInstallPage } from "../../src/lib/fresh-install";
import {
  HAND_OFF_MS,
  isPopupMenuOpen,
  resetSearchWindowEvents,
  startSearchWindowEvents,
} from "../../src/search/search-window-events";
import { SEARCH_AFTER_SIGN_IN } from "../../src/search/search-window";
import { FOCUS_CHANGED_EVENT } from "../../src/shell/windows";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge().answer("show_tray_coachmark", null);
  window.localStorage.clear();
  window.sessionStorage.clear();
  resetSearchWindowEvents();
});
afterEach(() => {
  delete window.__MURMURSCOPE_BRIDGE__;
  vi.restoreAllMocks();
});

describe("the search window's events", () => {
  it("keeps one popup and one fresh-install state, read by the hiding rule and the page alike", async () => {
    startSearchWindowEvents();
    await vi.waitFor(() => expect(bridge.listens(FOCUS_CHANGED_EVENT)).toBe(true));
    const loseFocus = () => bridge.deliver(FOCUS_CHANGED_EVENT, false);

    bridge.deliver("search-popup-menu", { open: true });
    expect(isPopupMenuOpen()).toBe(true);
    loseFocus();
    expect(bridge.callsOf("plugin:window|hide")).toHaveLength(0);

    bridge.deliver("search-popup-menu", { open: false });
    expect(isPopupMenuOpen()).toBe(false);
    loseFocus();
    expect(bridge.callsOf("plugin:window|hide")).toHaveLength(1);
    expect(bridge.callsOf("show_tray_coachmark")).toHaveLength(0);

    expect(isFreshInstallPage()).toBe(false);
    bridge.deliver("search-fresh-install", null);
    expect(isFreshInstallPage()).toBe(true);
    loseFocus();
    await vi.waitFor(() => expect(bridge.callsOf("show_tray_coachmark")).toHaveLength(1));
  });

  // A sign-in's browser may take the focus back just after the window came forward for it.
  it.each([
    { name: "the browser settling after a sign-in", signIn: true, use: false, later: 0, kept: true },
    { name: "the user leaving after working in it", signIn: true, use: true, later: 0, kept: false },
    // On a busy machine the window's focus gain can reach the page after the user's first key.
    { name: "a key that came before the focus gain", signIn: true, use: "first", later: 0, kept: false },
    { name: "a loss after the hand-off's time", signIn: true, use: false, later: HAND_OFF_MS, kept: false },
    { name: "an ordinary showing", signIn: false, use: false, later: 0, kept: false },
  ])("a focus loss after $name: kept $kept", async ({ signIn, use, later, kept }) => {
    let now = 1_000;
    vi.spyOn(Date, "now").mockImplementation(() => now);
    startSearchWindowEvents();
    await vi.waitFor(() => expect(bridge.listens(FOCUS_CHANGED_EVENT)).toBe(true));
    const hides = () => bridge.callsOf("plugin:window|hide").length;
    const focuses = () => bridge.callsOf("plugin:window|set_focus").length;

    if (signIn) bridge.deliver(SEARCH_AFTER_SIGN_IN, { type: SEARCH_AFTER_SIGN_IN, origin: "main", payload: {} });
    if (use === "first") document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    bridge.deliver(FOCUS_CHANGED_EVENT, true);
    if (use === true) document.dispatchEvent(new KeyboardEvent("keydown", { key: "a" }));
    now += later;
    bridge.deliver(FOCUS_CHANGED_EVENT, false);
    expect([hides(), focuses()]).toEqual(kept ? [0, 1] : [1, 0]);
    // Kept once only: the next loss is the user's.
    bridge.deliver(FOCUS_CHANGED_EVENT, false);
    expect(hides()).toBe(kept ? 1 : 2);
  });
});
