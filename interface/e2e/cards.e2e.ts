import { describe, expect, it } from "vitest";
import { startApp } from "./support/fixtures";

const RECAP = ["Agreed to ship the beta on Friday", "Ada owns the release notes", "Open question: pricing for teams"];

describe("the meeting cards window", () => {
  it("is as tall as the cards it draws, so a recap card and four more all fit", async () => {
    const app = await startApp();
    const cards = await app.openWindow("meeting-detected", "/index.html?page=meeting-detected");
    await app.native.waitForListener("meeting-detected", "message");
    const start = Date.now() + 30 * 60_000;
    const send = (payload: Record<string, unknown>) =>
      app.native.emit("message", { type: "message", origin: "main", payload: { type: "setMeetingDetectedData", ...payload } }, "meeting-detected");
    await send({ id: "ev-1", platform: "zoom", appName: "Zoom", title: "Roadmap review", startTime: start, endTime: start + 30 * 60_000, recap: RECAP, recapSourceName: "Roadmap review" });
    for (const id of ["1", "2", "3", "4"]) await send({ id: `pid-${id}`, platform: "zoom", appName: "Zoom" });
    await expect.poll(() => cards.locator(".meeting-card").count()).toBe(5);

    const sizes = () => app.native.callsOf("plugin:window|set_size", "meeting-detected").map((c) => (c.args.value as { height: number }).height);
    const lowestCardEdge = () =>
      cards.evaluate(() => Math.max(...[...document.querySelectorAll(".meeting-card")].map((card) => card.getBoundingClientRect().bottom)));
    // While all five show (the ad-hoc cards act by themselves after 15 s), the window holds them all.
    await expect.poll(() => sizes().at(-1)).toBeGreaterThan(400);
    await expect.poll(async () => sizes().at(-1)! >= (await lowestCardEdge()) + 8).toBe(true);
    expect(await cards.locator(".meeting-card").count()).toBe(5);
    expect(sizes().at(-1)).toBe(await cards.evaluate(() => Math.ceil(document.querySelector("main")!.getBoundingClientRect().height)));
  });
});
