import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useMessageListener } from "../../src/hooks/useMessageListener";
import { messageTypeOf, sendMessageToWindow } from "../../src/shell";
import { FakeBridge } from "../support/fake-bridge";

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  window.__MURMURSCOPE_BRIDGE__ = fake;
});
afterEach(() => {
  delete window.__MURMURSCOPE_BRIDGE__;
});

function Listener({ event, onMessage }: { event: string; onMessage: (payload: unknown) => void }) {
  useMessageListener(event, onMessage);
  return null;
}

describe("sendMessageToWindow", () => {
  it.each([
    [{ type: "message", payload: { type: "resetOnboarding" } }, { type: "message", payload: { type: "resetOnboarding" }, origin: "main" }],
    [{ type: "search-start-recording" }, { type: "search-start-recording", payload: {}, origin: "main" }],
    [{ type: "startRecording", source: "card", payload: null }, { type: "startRecording", source: "card", payload: {}, origin: "main" }],
  ])("sends %j to one window as its own event with origin and payload", async (message, sent) => {
    await sendMessageToWindow("search", message);
    expect(fake.emitted).toEqual([{ target: "search", event: message.type, payload: sent }]);
  });

  it("reads the inner type of a window message and nothing of a native one", () => {
    expect(messageTypeOf({ type: "message", payload: { type: "openDevTools" }, origin: "main" })).toBe("openDevTools");
    expect(messageTypeOf({ type: "google_oauth_code", payload: { code: "c" } })).toBeUndefined();
    expect(messageTypeOf(null)).toBeUndefined();
  });
});

describe("useMessageListener", () => {
  it("calls the latest callback and stops listening at unmount", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const view = render(<Listener event="message" onMessage={first} />);
    await act(async () => {});
    view.rerender(<Listener event="message" onMessage={second} />);
    fake.deliver("message", { type: "message", payload: { type: "x" }, origin: "search" });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledWith({ type: "message", payload: { type: "x" }, origin: "search" });
    expect(fake.listens("message")).toBe(true);
    view.unmount();
    expect(fake.listens("message")).toBe(false);
  });

  it("removes a subscription that comes into force after the component left", async () => {
    const callback = vi.fn();
    const view = render(<Listener event="reopen-search" onMessage={callback} />);
    // Unmounted before the listen promise resolved.
    view.unmount();
    await act(async () => {});
    expect(fake.listens("reopen-search")).toBe(false);
    expect(fake.unlistened.map((u) => u.event)).toEqual(["reopen-search"]);
    fake.deliver("reopen-search", null);
    expect(callback).not.toHaveBeenCalled();
  });
});
