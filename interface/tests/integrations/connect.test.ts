import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BASE_INTERVAL, IntegrationConnection, MAX_ATTEMPTS } from "../../src/integrations/connect";
import { buildWebAppUrl } from "../../src/integrations/web-app";
import { currentToasts, subscribeToasts } from "../../src/lib/toast";
import { installFakeBridge, type FakeBridge } from "../support/fake-bridge";

let bridge: FakeBridge;
let windowOpen: boolean;

beforeEach(() => {
  vi.useFakeTimers();
  windowOpen = false;
  bridge = installFakeBridge()
    .answer("get_monitor_bounds_from_window_bounds", [0, 0, 1920, 1080])
    .answer("plugin:webview|create_webview_window", () => {
      windowOpen = true;
      return null;
    })
    .answer("plugin:window|destroy", () => {
      windowOpen = false;
      return null;
    })
    .answer("plugin:window|is_visible", () => (windowOpen ? Promise.resolve(true) : Promise.reject("window not found")));
});
const stopToasts: Array<() => void> = [];
afterEach(() => {
  stopToasts.splice(0).forEach((stop) => stop());
  vi.useRealTimers();
});

async function connect(finderFn: () => Promise<boolean>) {
  const onSuccess = vi.fn();
  const onError = vi.fn();
  // Every toast shown, also those that timed out since.
  const shown = new Set<string>();
  const earlier = new Set(currentToasts().map((toast) => toast.id));
  const stop = subscribeToasts((toasts) =>
    toasts.filter((toast) => !earlier.has(toast.id)).forEach((toast) => shown.add(`${toast.id}:${toast.text}`)),
  );
  stopToasts.push(stop);
  await new IntegrationConnection(undefined).connect({ kind: "microsoft_graph", label: "Outlook Calendar", finderFn, onSuccess, onError });
  return { onSuccess, onError, toasts: () => [...shown].map((entry) => entry.slice(entry.indexOf(":") + 1)) };
}

describe("connecting an integration", () => {
  it("opens the window without the session token and stops at the first successful check", async () => {
    const finder = vi.fn().mockResolvedValueOnce(false).mockResolvedValueOnce(false).mockResolvedValue(true);
    const run = await connect(finder);
    await vi.advanceTimersByTimeAsync(3 * BASE_INTERVAL);
    expect(finder).toHaveBeenCalledTimes(3);
    expect(run.onSuccess).toHaveBeenCalledTimes(1);
    expect(bridge.callsOf("plugin:window|destroy")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(finder).toHaveBeenCalledTimes(3);
    expect(run.toasts()).toEqual([]);
    const [created] = bridge.callsOf("plugin:webview|create_webview_window") as Array<{ options: { url: string; title: string } }>;
    expect(created.options).toMatchObject({ url: "index.html?page=integrations&type=microsoft_graph", title: "Connect Outlook Calendar" });
  });

  it("counts a completion test that throws as a failed check and times out after the last one", async () => {
    const finder = vi.fn().mockRejectedValue(new Error("offline"));
    const run = await connect(finder);
    await vi.advanceTimersByTimeAsync(301_000);
    expect(finder).toHaveBeenCalledTimes(MAX_ATTEMPTS);
    expect(run.onError).toHaveBeenCalledTimes(1);
    expect(run.onError.mock.calls[0][0]).toMatchObject({ message: "Connection timed out" });
    expect(run.toasts()).toEqual(["Outlook Calendar connection failed. Please try again."]);
  });

  it("fails once when the user closes the window, and checks no more", async () => {
    let release!: (value: boolean) => void;
    const finder = vi.fn().mockResolvedValueOnce(false).mockImplementationOnce(() => new Promise<boolean>((resolve) => (release = resolve)));
    const run = await connect(finder);
    await vi.advanceTimersByTimeAsync(BASE_INTERVAL);
    expect(finder).toHaveBeenCalledTimes(2);
    windowOpen = false; // closed by the user while the check runs
    await vi.advanceTimersByTimeAsync(BASE_INTERVAL);
    release(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(finder).toHaveBeenCalledTimes(2);
    expect(run.onError).toHaveBeenCalledTimes(1);
    expect(run.onError.mock.calls[0][0]).toMatchObject({ message: "Connection aborted" });
    expect(run.toasts()).toEqual(["Outlook Calendar connection failed. Please try again."]);
  });
});

describe("a window that cannot be made", () => {
  const refused = "a window with label `integrations` already exists";
  it.each([
    ["no monitor to place it on", "get_monitor_bounds_from_window_bounds", () => [], "Error: No monitor found", 1],
    // The shell's refusal leaves the window of that label to the connection.
    ["the shell refuses it", "plugin:webview|create_webview_window", () => Promise.reject(refused), refused, 0],
  ])("%s: the error is logged", async (_case, cmd, answer, error, onErrorCalls) => {
    bridge.answer(cmd, answer);
    const run = await connect(async () => false);
    expect(bridge.callsOf("plugin:log|log")).toContainEqual({ level: "error", message: `Failed to create the integrations window: ${error}` });
    expect(run.onError).toHaveBeenCalledTimes(onErrorCalls);
    expect(run.toasts()).toEqual([]);
  });
});

describe("buildWebAppUrl", () => {
  it.each([
    ["/library/artifact/abc", "t k", "https://app.test//", "https://app.test/auth/token?token=t%20k&redirect_to=%2Flibrary%2Fartifact%2Fabc"],
    ["/meetings/x", undefined, "https://app.test/", "https://app.test/meetings/x"],
  ])("%s with token %s", (path, token, web, expected) => {
    expect(buildWebAppUrl(path, token, web)).toBe(expected);
  });
});
