// The error-reporting and analytics libraries load only once their client starts; what the page
// reports before that must neither be lost nor reordered.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const sentry = vi.hoisted(() => ({
  init: vi.fn(),
  captureException: vi.fn((_error: unknown, hint?: { event_id?: string }) => hint?.event_id ?? "from-sdk"),
  captureReactException: vi.fn(),
  withScope: vi.fn((run: (scope: unknown) => void) => run({ setTag: vi.fn(), setTags: vi.fn() })),
  setUser: vi.fn(),
  setExtra: vi.fn(),
  setTag: vi.fn(),
}));
const posthog = vi.hoisted(() => {
  const calls: string[] = [];
  const record = (name: string) => vi.fn((...args: unknown[]) => void calls.push(`${name} ${JSON.stringify(args[0] ?? null)}`));
  return { calls, client: { init: record("init"), register: record("register"), opt_in_capturing: record("opt_in"), capture: record("capture"), reset: record("reset"), identify: record("identify") } };
});
vi.mock("@sentry/react", () => sentry);
vi.mock("posthog-js", () => ({ default: posthog.client }));

async function freshModules(settings: { errorReportingDsn: string; analyticsKey: string }) {
  vi.resetModules();
  const { config } = await import("../../src/config");
  Object.assign(config, settings);
  return { reporting: await import("../../src/lib/reporting"), analytics: await import("../../src/lib/analytics") };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  posthog.calls.length = 0;
});
afterEach(() => {
  vi.clearAllMocks();
});

describe("error reporting", () => {
  it("sends nothing and loads nothing until started, and then what came while it loaded, under the same id", async () => {
    const { reporting } = await freshModules({ errorReportingDsn: "https://key@errors.invalid/1", analyticsKey: "" });
    const before = reporting.reportError(new Error("before start"));
    expect(before).toMatch(/^[0-9a-f]{32}$/);
    reporting.setReportingUser("user-1", "2.3.6");

    reporting.startErrorReporting("2.3.6");
    const whileLoading = reporting.reportError(new Error("while loading"));
    expect(sentry.init).not.toHaveBeenCalled();
    await vi.waitFor(() => expect(sentry.init).toHaveBeenCalledOnce());

    expect(sentry.captureException).toHaveBeenCalledOnce();
    expect(sentry.captureException).toHaveBeenCalledWith(new Error("while loading"), { event_id: whileLoading });
    expect(sentry.setUser).toHaveBeenCalledWith({ id: "user-1" });
    expect(reporting.reportError(new Error("after"))).toBe("from-sdk");
  });

  it("never loads without a DSN", async () => {
    const { reporting } = await freshModules({ errorReportingDsn: "", analyticsKey: "" });
    reporting.startErrorReporting("2.3.6");
    reporting.reportError(new Error("dropped"));
    await settle();
    expect(sentry.init).not.toHaveBeenCalled();
    expect(sentry.captureException).not.toHaveBeenCalled();
  });
});

describe("analytics", () => {
  it("keeps the order of the events that come while the library loads", async () => {
    const { analytics } = await freshModules({ errorReportingDsn: "", analyticsKey: "key" });
    analytics.logEvent("ignored before init");
    analytics.initAnalytics();
    analytics.logEvent("first", 1);
    analytics.resetAnalytics();
    await vi.waitFor(() => expect(posthog.calls).toHaveLength(5));
    analytics.logEvent("second", { a: 2 });
    expect(posthog.calls).toEqual([
      'init "key"',
      'register {"surface":"desktop"}',
      "opt_in null",
      'capture "first"',
      "reset null",
      'capture "second"',
    ]);
    expect(posthog.client.capture).toHaveBeenNthCalledWith(1, "first", { value: 1 });
  });

  it("never loads without a key", async () => {
    const { analytics } = await freshModules({ errorReportingDsn: "", analyticsKey: "" });
    analytics.initAnalytics();
    analytics.logEvent("dropped");
    await settle();
    expect(posthog.calls).toEqual([]);
  });
});
