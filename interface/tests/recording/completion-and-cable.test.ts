import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError } from "../../src/api/errors";
import { buildCableUrl, CableClient, type CableSocket } from "../../src/recording/cable";
import { isRetryableCompletionError, withCompletionRetry } from "../../src/recording/completion-retry";
import { describeRecordingError } from "../../src/recording/describe-error";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

const fail = (status: number) => new ApiError("failed", "req-1", status);

describe("completion retries", () => {
  it.each<[string, Array<Error | "ok">, { result: "ok" | "error"; waits: number; retries: number[] }]>([
    ["500, 500, 200", [fail(500), fail(500), "ok"], { result: "ok", waits: 3000, retries: [1, 2] }],
    ["401", [fail(401)], { result: "error", waits: 0, retries: [] }],
    ["429 four times", [fail(429), fail(429), fail(429), fail(429)], { result: "error", waits: 7000, retries: [1, 2, 3] }],
    ["a network failure, then 200", [new TypeError("Failed to fetch"), "ok"], { result: "ok", waits: 1000, retries: [1] }],
    ["408, then 422", [fail(408), fail(422)], { result: "error", waits: 1000, retries: [1] }],
  ])("answered %s", async (_name, answers, expected) => {
    const queue = [...answers];
    const retries: number[] = [];
    const started = Date.now();
    const run = withCompletionRetry(
      async () => {
        const next = queue.shift()!;
        if (next === "ok") return "ok";
        throw next;
      },
      (attempt, attempts) => {
        expect(attempts).toBe(4);
        retries.push(attempt);
      },
    ).then(
      (value) => value,
      () => "error",
    );
    await vi.runAllTimersAsync();
    expect(await run).toBe(expected.result);
    expect(Date.now() - started).toBe(expected.waits);
    expect(retries).toEqual(expected.retries);
    expect(queue).toEqual([]);
  });

  it.each<[unknown, boolean]>([
    [fail(503), true],
    [fail(404), false],
    [new Error("no status"), true],
    ["text", true],
    [{ status: "500" }, true],
  ])("retries %o: %s", (error, retryable) => {
    expect(isRetryableCompletionError(error)).toBe(retryable);
  });
});

describe("error details", () => {
  it.each<[unknown, string]>([
    [new ApiError("Bad", "r-9", 422, "x".repeat(400)), `ApiError: Bad status=422 requestId=r-9 response=${"x".repeat(300)}`],
    [new TypeError("Failed to fetch"), "TypeError: Failed to fetch"],
    [{ code: 1 }, '{"code":1}'],
    ["plain", "plain"],
  ])("of %o", (error, text) => {
    expect(describeRecordingError(error)).toBe(text);
  });
});

describe("the cable", () => {
  it.each([
    ["https://h/api/v1/", "wss://h/cable?token=a%2Bb%2F%3D"],
    ["http://h:3000/api/v1", "ws://h:3000/cable?token=a%2Bb%2F%3D"],
  ])("of the API base %s is %s", (base, url) => {
    expect(buildCableUrl("a+b/=", base)).toBe(url);
  });

  class FakeSocket implements CableSocket {
    readyState = 0;
    sent: unknown[] = [];
    closed = false;
    onmessage: ((event: { data: unknown }) => void) | null = null;
    onerror: ((event: unknown) => void) | null = null;
    onclose: ((event: unknown) => void) | null = null;
    send(data: string) {
      this.sent.push(JSON.parse(data));
    }
    close() {
      this.closed = true;
    }
    receive(message: unknown) {
      this.onmessage?.({ data: typeof message === "string" ? message : JSON.stringify(message) });
    }
  }

  it("waits for the welcome, subscribes with the exact identifier and then performs", async () => {
    const socket = new FakeSocket();
    const client = new CableClient("wss://h/cable?token=t", () => socket);
    client.perform("update_step", { step: "early" });
    expect(socket.sent).toEqual([]);
    const subscribed = client.subscribe("RecordingProcessingChannel", { capture_id: "c1" });
    socket.readyState = 1;
    socket.receive("not json");
    socket.receive({ type: "ping" });
    socket.receive({ type: "welcome" });
    await vi.advanceTimersByTimeAsync(0);
    socket.receive({ type: "confirm_subscription" });
    await subscribed;
    client.perform("update_step", { step: "processing_audio" });
    const identifier = '{"channel":"RecordingProcessingChannel","capture_id":"c1"}';
    expect(socket.sent).toEqual([
      { command: "subscribe", identifier },
      { command: "message", identifier, data: '{"action":"update_step","step":"processing_audio"}' },
    ]);
    client.disconnect();
    expect(socket.closed).toBe(true);
  });

  it.each([
    ["no welcome within 5 s", (_s: FakeSocket) => {}, "Cable connection timed out after 5000ms"],
    ["a socket error", (s: FakeSocket) => s.onerror?.({}), "Cable connection failed"],
    ["a rejected subscription", (s: FakeSocket) => (s.receive({ type: "welcome" }), Promise.resolve().then(() => s.receive({ type: "reject_subscription" }))), "Cable subscription to C was rejected"],
    ["no confirmation within 5 s", (s: FakeSocket) => s.receive({ type: "welcome" }), "Cable subscription timed out after 5000ms"],
  ])("fails the subscription on %s", async (_name, script, text) => {
    const socket = new FakeSocket();
    const client = new CableClient("wss://h/cable", () => socket);
    const subscribed = client.subscribe("C", {}).then(
      () => "subscribed",
      (error: Error) => error.message,
    );
    await script(socket);
    await vi.advanceTimersByTimeAsync(5000);
    await vi.advanceTimersByTimeAsync(5000);
    expect(await subscribed).toBe(text);
  });
});
