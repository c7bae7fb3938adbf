import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { isFreshInstallPage } from "../../src/lib/fresh-install";
import { isPopupMenuOpen, startSearchWindowEvents } from "../../src/search/search-window-events";
import { FOCUS_CHANGED_EVENT } from "../../src/shell/windows";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge().answer("show_tray_coachmark", null);
  window.localStorage.clear();
  window.sessionStorage.clear();
});
afterEach(() => {
  delete window.__MURMURSCOPE_BRIDGE__;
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
});
