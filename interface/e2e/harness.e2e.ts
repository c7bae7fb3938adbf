import { describe, expect, it } from "vitest";
import { stopInSteps } from "./support/bounded";
import { startApp } from "./support/fixtures";

const PROBE = "/e2e/probe/probe.html?page=search";

describe("the harness's stop", () => {
  it("names each step that runs into its bound, and still runs the steps after it", async () => {
    const ran: string[] = [];
    const stop = stopInSteps("The app", [
      [
        { name: "closing the window \"main\"", bound_ms: 50, run: () => new Promise(() => {}) },
        { name: "closing the window \"search\"", bound_ms: 50, run: async () => void ran.push("search") },
      ],
      [{ name: "closing the browser context", bound_ms: 50, run: () => Promise.reject(new Error("already closed")) }],
      [{ name: "ending the fake service's open answers", bound_ms: 50, run: async () => void ran.push("service") }],
    ]);
    await expect(stop).rejects.toThrow('The app did not stop: closing the window "main" (not done after 50 ms)');
    expect(ran).toEqual(["search", "service"]);
  });

  it("ends an answer the fake service still owes a page", async () => {
    const app = await startApp();
    app.service.on("GET", "/api/v1/never", () => new Promise(() => {}));
    const page = await app.openWindow("search", PROBE);
    await page.evaluate(() => void fetch("http://api.test/api/v1/never").catch(() => {}));
    await expect.poll(() => app.service.received("GET", "/api/v1/never").length).toBe(1);
    expect(app.service.openAnswers()).toBe(1);

    await app.stop();
    expect(app.service.openAnswers()).toBe(0);
  });

  it("opens no window for a call still being answered when the stop began, and waits for that call", async () => {
    const app = await startApp();
    const page = await app.openWindow("main", PROBE);
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    app.native.answer("plugin:webview|create_webview_window", async () => {
      await held;
      await app.native.openWindow("search", "/index.html?page=search");
    });
    await page.waitForFunction(() => "__MURMURSCOPE_BRIDGE__" in window);
    await page.evaluate(() => void window.__MURMURSCOPE_BRIDGE__!.invoke("plugin:webview|create_webview_window", {}).catch(() => {}));
    await expect.poll(() => app.native.callsInFlight()).toEqual(['plugin:webview|create_webview_window from "main"']);

    const stopped = app.stop();
    release();
    await stopped;
    expect(app.native.windowLabels()).toEqual(["main"]);
    expect(app.native.callsInFlight()).toEqual([]);
  });
});
