import { describe, expect, it } from "vitest";
import { startApp } from "./support/fixtures";

describe("the page chooser and the page modules", () => {
  it("shows nothing for an unknown page key and writes the console error for it", async () => {
    const app = await startApp();
    const page = await app.openWindow("main", "/index.html?page=nope");
    await expect.poll(() => app.errors().map((line) => line.text)).toContain("Page module not found: ./modules/nope.tsx");
    expect(await page.locator("#root").evaluate((root) => root.childElementCount)).toBe(0);
  });

  it.each([
    ["main", "/index.html", "auth"],
    ["meeting-detected", "/index.html?page=meeting-detected", "meeting-detected"],
    ["tray-coachmark", "/index.html?page=tray-coachmark", "tray-coachmark"],
    ["search", "/index.html?page=search", "search"],
    ["feedback", "/index.html?page=feedback", "feedback"],
    ["integrations", "/index.html?page=integrations", "integrations"],
    ["update-manager", "/update-manager.html", "update-manager"],
  ])("the %s window loads its page without a console error", async (label, path, shown) => {
    const app = await startApp();
    const page = await app.openWindow(label, path);
    await page.locator(`#root [data-page="${shown}"]`).waitFor({ state: "attached" });
    if (label !== "update-manager") {
      await expect.poll(() => app.native.callsOf("auth_get_state", label).length).toBeGreaterThan(0);
    }
    expect(app.errors()).toEqual([]);
  });

  it("answers a client route with index.html, which starts the main module at that route", async () => {
    const app = await startApp();
    const page = await app.openWindow("main", "/auth");
    await page.getByRole("heading", { name: "Sign in or create an account to continue" }).waitFor();
    expect(new URL(page.url()).pathname).toBe("/auth");
  });
});
