import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PermissionPoller, type PermissionView } from "../../src/pages/onboarding/permission-poller";
import { nextStep, toStep } from "../../src/pages/onboarding/steps";
import { FakeBridge } from "../support/fake-bridge";

describe("onboarding steps", () => {
  it.each([
    ["welcome", "welcome", "permissions"],
    ["permissions", "permissions", "language"],
    ["language", "language", "referral"],
    ["referral", "referral", "ready"],
    ["ready", "ready", undefined],
    ["nope", "welcome", "permissions"],
    [undefined, "welcome", "permissions"],
  ])("%s is the step %s, followed by %s", (name, step, next) => {
    expect(toStep(name)).toBe(step);
    expect(nextStep(toStep(name))).toBe(next);
  });
});

describe("the permission poller", () => {
  let fake: FakeBridge;
  let answers: { microphone: boolean | string; system: boolean | string };
  let views: PermissionView[];
  let events: { granted: string[]; both: number; errors: unknown[]; requests?: string[] };
  let flag: boolean;

  beforeEach(() => {
    vi.useFakeTimers();
    fake = new FakeBridge();
    window.__MURMURSCOPE_BRIDGE__ = fake;
    answers = { microphone: false, system: true };
    const answer = (key: "microphone" | "system") => () =>
      typeof answers[key] === "string" ? Promise.reject(answers[key]) : Promise.resolve(answers[key]);
    fake.answers.set("check_microphone_permission", answer("microphone"));
    fake.answers.set("check_system_audio_permission", answer("system"));
    fake.answer("request_microphone_permission", null);
    views = [];
    events = { granted: [], both: 0, errors: [] };
    flag = false;
  });
  afterEach(() => {
    vi.useRealTimers();
    delete window.__MURMURSCOPE_BRIDGE__;
  });

  const poller = () =>
    new PermissionPoller(
      {
        onChange: (view) => views.push(view),
        onGranted: (permission) => events.granted.push(permission),
        onBothGranted: () => {
          events.both++;
          flag = true;
        },
        onError: (error) => events.errors.push(error),
        onRequestFailed: (permission, text) => (events.requests ??= []).push(`${permission}: ${text}`),
      },
      () => flag,
    );

  it("checks once a second, reports a pressed permission once when granted, then stops", async () => {
    const p = poller();
    p.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(views.at(-1)).toEqual({ checking: false, microphone: false, systemAudio: true });
    p.request("microphone");
    expect(fake.callsOf("request_microphone_permission")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1000);
    expect(events.granted).toEqual([]);
    answers.microphone = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(events).toEqual({ granted: ["microphone"], both: 1, errors: [] });
    const checks = fake.callsOf("check_microphone_permission").length;
    await vi.advanceTimersByTimeAsync(3000);
    expect(fake.callsOf("check_microphone_permission")).toHaveLength(checks);
    expect(events.granted).toEqual(["microphone"]);
    expect(events.both).toBe(2); // the tick that found the flag set
  });

  it("already granted: no event is sent; a failed check is retried at the next tick", async () => {
    answers = { microphone: "no audio server", system: true };
    const p = poller();
    p.start();
    await vi.advanceTimersByTimeAsync(1000);
    expect(events.errors).toEqual(["no audio server"]);
    answers.microphone = true;
    await vi.advanceTimersByTimeAsync(1000);
    expect(views.at(-1)).toEqual({ checking: false, microphone: true, systemAudio: true });
    expect(events.granted).toEqual([]);
    expect(events.both).toBe(1);
    p.stop();
  });

  it("a request the system cannot carry out hands its text to the page", async () => {
    fake.answers.set("request_microphone_permission", () =>
      Promise.reject("Failed to open the microphone settings: no sound settings program was found"),
    );
    const p = poller();
    p.request("microphone");
    await vi.advanceTimersByTimeAsync(0);
    expect(events.requests).toEqual(["microphone: Failed to open the microphone settings: no sound settings program was found"]);
    expect(events.errors).toEqual([]);
  });

  it("skips a tick while the previous check is still out", async () => {
    let release: (value: boolean) => void = () => {};
    fake.answers.set("check_microphone_permission", () => new Promise<boolean>((resolve) => (release = resolve)));
    const p = poller();
    p.start();
    await vi.advanceTimersByTimeAsync(3500);
    expect(fake.callsOf("check_microphone_permission")).toHaveLength(1);
    release(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.callsOf("check_microphone_permission")).toHaveLength(2);
    p.stop();
  });
});
