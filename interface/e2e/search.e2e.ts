import { describe, expect, it } from "vitest";
import { MEETING, startApp, USER } from "./support/fixtures";
import type { Harness } from "./support/harness";
import { WEB_APP } from "./support/hosts";

// The machine may be loaded: the waits end at what they wait for.
const WAIT = { timeout: 30_000 };

const hit = (document: Record<string, unknown>) => ({ document, text_match: 5 });
const ARTIFACT = { id: "a1", hashid: "art1", title: "quarterly-report.md", kind: "document", created_at: "2020-01-01T00:00:00Z", timestamp: 100 };

async function signedInSearch(storage: Record<string, string> = { "greeting-banners-dismissed": JSON.stringify(["capture", "menu-bar"]) }): Promise<Harness> {
  const app = await startApp({ storage });
  app.native.status = "authenticated";
  app.native.token = "T-1";
  app.service.reply("GET", "/api/v1/user", { body: { ...USER, has_synced_calendar: true } });
  app.service.on("POST", "/multi_search", (request) => {
    const q = (request.json() as { searches: Array<{ q: string }> }).searches[0].q;
    return { body: { results: q === "*" ? [{ hits: [hit(MEETING)] }, { hits: [hit(ARTIFACT)] }] : [{ hits: [] }, { hits: [hit(ARTIFACT)] }] } };
  });
  app.service.reply("POST", "/api/v1/desktop/token", { body: { auth_token: "short" } });
  return app;
}

describe("the search window", () => {
  it("lists recents, finds an artifact and opens it in the web application signed in", async () => {
    const app = await signedInSearch();
    const page = await app.openWindow("search", "/index.html?page=search");
    await page.getByRole("heading", { name: "Recents" }).waitFor();
    await expect.poll(() => page.locator(".search-results [role='option']").allTextContents(), WAIT).toEqual([
      expect.stringContaining("Weekly planning"),
      expect.stringContaining("Quarterly Report"),
    ]);
    await expect.poll(() => page.locator(".search-results [role='option']").first().textContent(), WAIT).toContain("Today");

    const field = page.getByPlaceholder("Search Murmurscope");
    await field.fill("quarter");
    await page.getByRole("heading", { name: "Best matches" }).waitFor();
    await expect.poll(() => page.locator(".search-results [role='option']").allTextContents(), WAIT).toEqual([expect.stringContaining("Quarterly Report")]);
    expect(await page.locator("mark.search-highlight").allTextContents()).toEqual(["Quarter"]);

    await field.press("Enter");
    await expect.poll(() => app.native.opened, WAIT).toEqual([`${WEB_APP}/auth/token?token=short&redirect_to=%2Flibrary%2Fartifact%2Fart1`]);
    expect(app.native.callsOf("plugin:window|hide", "search").length).toBeGreaterThan(0);

    const searches = app.service.received("POST", "/multi_search");
    expect(searches.every((request) => request.headers["x-search-api-key"] === "search-key" && request.query.toString() === "")).toBe(true);
    expect(app.service.received("GET", "/api/v1/user/search_token")).toHaveLength(1);
    expect(app.errors()).toEqual([]);
  });

  it("asks the main window for a new capture, and refuses while one runs", async () => {
    const app = await signedInSearch();
    app.native.answer("is_update_mandatory", () => false);
    const page = await app.openWindow("search", "/index.html?page=search");
    await page.getByRole("heading", { name: "Recents" }).waitFor();
    await app.native.waitForListener("search", "recording-status-changed");
    await expect.poll(() => app.native.callsOf("plugin:event|emit_to", "search").map((c) => c.args.event), WAIT).toContain("request-recording-status");

    await app.native.emit("recording-status-changed", { isRecording: true }, "search");
    await page.getByText("New capture").click();
    await page.getByText("Capture already in progress", { exact: false }).waitFor();
    const toMain = () => app.native.callsOf("plugin:event|emit_to", "search").filter((c) => c.args.target === "main").map((c) => c.args.event);
    expect(toMain()).not.toContain("search-start-recording");

    await app.native.emit("recording-status-changed", { isRecording: false }, "search");
    await page.getByPlaceholder("Search Murmurscope").press("Enter");
    await expect.poll(toMain, WAIT).toContain("search-start-recording");
    expect(app.errors()).toEqual([]);
  });

  it("says so while the service can't be reached, and lists recents by itself once it is back", async () => {
    const app = await signedInSearch();
    app.service.reply("GET", "/api/v1/user/search_token", { status: 503, body: "down" });
    app.service.reply("GET", "/up", { status: 503, body: {} });
    const page = await app.openWindow("search", "/index.html?page=search");
    const notice = page.getByRole("status").filter({ hasText: "The service can't be reached." });
    await notice.waitFor(WAIT);
    expect(await page.locator(".search-results [role='option']").count()).toBe(0);

    app.service.reply("GET", "/api/v1/user/search_token", { body: { token: "search-key" } });
    app.service.reply("GET", "/up", { body: {} });
    await expect.poll(() => page.locator(".search-results [role='option']").allTextContents(), WAIT).toEqual([
      expect.stringContaining("Weekly planning"),
      expect.stringContaining("Quarterly Report"),
    ]);
    expect(await notice.count()).toBe(0);
  });

  it("greets a fresh install until both banners are dismissed, and points at the tray icon once", async () => {
    const app = await signedInSearch({});
    app.native.answer("show_tray_coachmark", () => null);
    const page = await app.openWindow("search", "/index.html?page=search&freshInstall=true");
    const banner = page.locator(".greeting-banner");
    await expect.poll(() => banner.getAttribute("data-banner"), WAIT).toBe("capture");
    await page.getByRole("button", { name: "Dismiss banner" }).click();
    await expect.poll(() => banner.getAttribute("data-banner"), WAIT).toBe("menu-bar");
    expect(await page.evaluate(() => document.activeElement?.getAttribute("placeholder"))).toBe("Search Murmurscope");
    await page.getByRole("button", { name: "Dismiss banner" }).click();
    await page.locator(".greeting-carousel").waitFor({ state: "detached" });
    expect(await page.evaluate(() => localStorage.getItem("greeting-banners-dismissed"))).toBe('["capture","menu-bar"]');

    await app.native.emit("shell://focus-changed", false, "search");
    await expect.poll(() => app.native.callsOf("show_tray_coachmark").length, WAIT).toBe(1);
    await app.native.emit("shell://focus-changed", true, "search");
    await app.native.emit("shell://focus-changed", false, "search");
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "search").length, WAIT).toBe(2);
    expect(app.native.callsOf("show_tray_coachmark")).toHaveLength(1);
    expect(app.errors()).toEqual([]);
  });
});
