import { afterEach, beforeEach, describe, expect, it } from "vitest";
import * as commands from "../src/shell/commands";
import {
  BridgeUnavailableError,
  InvalidEventNameError,
  emit,
  emitTo,
  invoke,
  isValidEventName,
  listen,
  osInfo,
  type BridgeEvent,
} from "../src/shell/bridge";
import { nativeSignatures, wrapperSignatures } from "./support/command-contract";
import { FakeBridge } from "./support/fake-bridge";

let fake: FakeBridge;

beforeEach(() => {
  fake = new FakeBridge();
  window.__MURMURSCOPE_BRIDGE__ = fake;
});
afterEach(() => {
  delete window.__MURMURSCOPE_BRIDGE__;
});

describe("invoke", () => {
  it("passes the command and its arguments and resolves with the answer", async () => {
    fake.answers.set("auth_get_state", async () => ({ status: "anonymous" }));
    await expect(invoke("auth_get_state", { a: 1 })).resolves.toEqual({ status: "anonymous" });
    await invoke("auth_get_state");
    expect(fake.calls).toEqual([
      { cmd: "auth_get_state", args: { a: 1 } },
      { cmd: "auth_get_state", args: {} },
    ]);
  });

  it("rejects with the native error value unchanged", async () => {
    fake.answers.set("start_audio_capture", () =>
      Promise.reject("Cannot start audio capture without authenticated session"),
    );
    await expect(invoke("start_audio_capture")).rejects.toBe(
      "Cannot start audio capture without authenticated session",
    );
    await expect(invoke("no_such_command")).rejects.toBe("Command no_such_command not found");
  });
});

describe("events", () => {
  it("delivers events to the handler until the unlisten function is called once", async () => {
    const seen: BridgeEvent<number>[] = [];
    const unlisten = await listen<number>("microphone-audio-level", (e) => seen.push(e));
    fake.deliver("microphone-audio-level", 0.5);
    fake.deliver("system-audio-level", 0.9);
    unlisten();
    unlisten();
    fake.deliver("microphone-audio-level", 0.7);
    expect(seen).toEqual([{ event: "microphone-audio-level", payload: 0.5 }]);
    expect(fake.unlistened).toEqual([{ event: "microphone-audio-level", id: 1 }]);
  });

  it("emits to every window or to one window, with null for a missing payload", async () => {
    await emit("recording-status-changed", { isRecording: true });
    await emitTo("main", "meeting-dismissed", { meetingURL: "https://example.test/x" });
    await emit("reopen-search");
    expect(fake.emitted).toEqual([
      { event: "recording-status-changed", payload: { isRecording: true } },
      { target: "main", event: "meeting-dismissed", payload: { meetingURL: "https://example.test/x" } },
      { event: "reopen-search", payload: null },
    ]);
  });

  it.each([
    ["auth:changed", true],
    ["deep-link://new-url", true],
    ["tray_icon-left-click", true],
    ["", false],
    ["has space", false],
    ["dot.ted", false],
    ["quote'd", false],
    ["ünïcode", false],
  ])("event name %j valid: %s", async (name, valid) => {
    expect(isValidEventName(name)).toBe(valid);
    if (!valid) {
      await expect(listen(name, () => {})).rejects.toBeInstanceOf(InvalidEventNameError);
      await expect(emit(name, 1)).rejects.toBeInstanceOf(InvalidEventNameError);
      await expect(emitTo("main", name, 1)).rejects.toBeInstanceOf(InvalidEventNameError);
    }
  });

  it("refuses emitTo without a window label", async () => {
    await expect(emitTo("", "reopen-search")).rejects.toThrow("label");
    expect(fake.emitted).toEqual([]);
  });
});

describe("without a bridge", () => {
  it("fails every call with a clear error instead of crashing", async () => {
    delete window.__MURMURSCOPE_BRIDGE__;
    await expect(invoke("auth_get_state")).rejects.toBeInstanceOf(BridgeUnavailableError);
    await expect(listen("auth:changed", () => {})).rejects.toBeInstanceOf(BridgeUnavailableError);
    await expect(emit("auth:changed")).rejects.toBeInstanceOf(BridgeUnavailableError);
    await expect(emitTo("main", "auth:changed")).rejects.toBeInstanceOf(BridgeUnavailableError);
    expect(() => osInfo()).toThrow(BridgeUnavailableError);
  });
});

it("reports the operating system that the native side gives", () => {
  expect(osInfo()).toEqual(fake.os);
});

describe("the application's command wrappers", () => {
  // The native half's table of application commands; a command renamed on either side shows here.
  async function nativeCommands(): Promise<string[]> {
    return (await nativeSignatures()).map((signature) => signature.slice(0, signature.indexOf("(")));
  }

  it("call every native command once, each named after its command", async () => {
    const named: Array<[string, string]> = [];
    for (const [name, wrapper] of Object.entries(commands)) {
      if (typeof wrapper !== "function") continue;
      const before = fake.calls.length;
      await (wrapper as (args?: unknown) => Promise<unknown>)({}).catch(() => {});
      for (const call of fake.calls.slice(before)) named.push([name, call.cmd]);
    }
    const snake = (name: string) => name.replace(/^invoke/, "").replace(/[A-Z]/g, (c, i) => (i === 0 ? "" : "_") + c.toLowerCase());
    expect(named.filter(([name, cmd]) => snake(name) !== cmd)).toEqual([]);
    expect(named.map(([, cmd]) => cmd).sort()).toEqual(await nativeCommands());
  });

  it("send the argument keys the native commands read, optional where the native side allows it", async () => {
    // The page sends the stop the recording's folder, which the native stop has no use for.
    const unread = { stop_audio_capture: ["wav_dirname"] };
    expect(wrapperSignatures(unread)).toEqual(await nativeSignatures());
  });
});
