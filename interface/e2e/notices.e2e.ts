import { describe, expect, it } from "vitest";
import { CommandError } from "./support/fake-native";
import { startApp } from "./support/fixtures";

describe("the update card", () => {
  it("reveals itself after 50 ms; Install & Restart installs at once and dismisses after the exit", async () => {
    const app = await startApp();
    const card = await app.openWindow("update-manager", "/update-manager.html?kind=available&version=2.4.0", { clock: "paused" });
    await card.locator('[data-page="update-manager"]').waitFor({ state: "attached" });
    expect(await card.locator(".card-title").textContent()).toBe("New version available");
    expect(await card.locator(".card-subtitle").textContent()).toBe("2.4.0 is ready to install");
    await card.clock.runFor(40);
    expect(app.native.callsOf("reveal_update_window")).toHaveLength(0);
    await card.clock.runFor(20);
    await expect.poll(() => app.native.callsOf("reveal_update_window")).toHaveLength(1);

    await card.getByRole("button", { name: "Install & Restart" }).click();
    await expect.poll(() => app.native.callsOf("install_pending_update")).toHaveLength(1);
    expect(await card.locator("main").getAttribute("data-phase")).toBe("leaving");
    expect(app.native.callsOf("dismiss_update_notification")).toHaveLength(0);
    await card.getByRole("button", { name: "Close" }).click();
    await card.clock.runFor(300);
    await expect.poll(() => app.native.callsOf("dismiss_update_notification")).toHaveLength(1);
    await card.clock.runFor(1000);
    expect(app.native.callsOf("dismiss_update_notification")).toHaveLength(1);
    expect(app.errors()).toEqual([]);
  });

  it("the installed card opens the product updates; a close before the reveal dismisses nothing", async () => {
    const app = await startApp();
    const card = await app.openWindow("update-manager", "/update-manager.html?kind=installed&version=2.3.6", { clock: "paused" });
    await card.getByRole("button", { name: "See what's new" }).waitFor();
    expect(await card.locator(".card-subtitle").textContent()).toBe("Just updated to 2.3.6");
    await card.clock.runFor(60);
    await card.getByRole("button", { name: "See what's new" }).click();
    await expect.poll(() => app.native.opened).toEqual(["http://web.test/product-updates"]);
    await card.clock.runFor(300);
    await expect.poll(() => app.native.callsOf("dismiss_update_notification")).toHaveLength(1);

    const early = await app.openWindow("update-manager", "/update-manager.html", { clock: "paused" });
    await early.getByRole("button", { name: "Close" }).click();
    await early.clock.runFor(1000);
    expect(app.native.callsOf("reveal_update_window", "update-manager")).toHaveLength(1);
    expect(app.native.callsOf("dismiss_update_notification")).toHaveLength(1);
  });

  it("the failed card says why the update was not installed, and OK only dismisses it", async () => {
    const app = await startApp();
    const reason = "the package is a program for another processor (ELF machine 183, this one is 62)";
    const search = new URLSearchParams({ kind: "failed", version: "2.4.0", reason }).toString();
    const card = await app.openWindow("update-manager", `/update-manager.html?${search}`, { clock: "paused" });
    await card.getByRole("button", { name: "OK" }).waitFor();
    expect(await card.locator(".card-title").textContent()).toBe("Update not installed");
    expect(await card.locator(".card-subtitle").textContent()).toBe(`2.4.0 was not installed: ${reason}. This version keeps running.`);
    // The whole reason is drawn inside the card and the window, without hovering.
    const fit = await card.locator(".card-subtitle").evaluate((element) => {
      const cardBox = element.closest(".update-card")!.getBoundingClientRect();
      return { cut: element.scrollHeight > element.clientHeight + 1, bottom: cardBox.bottom, height: window.innerHeight };
    });
    expect(fit.cut).toBe(false);
    expect(fit.bottom).toBeLessThanOrEqual(100);
    await card.clock.runFor(60);
    await expect.poll(() => app.native.callsOf("reveal_update_window")).toHaveLength(1);
    await card.getByRole("button", { name: "OK" }).click();
    await card.clock.runFor(300);
    await expect.poll(() => app.native.callsOf("dismiss_update_notification")).toHaveLength(1);
    expect(app.native.callsOf("install_pending_update")).toHaveLength(0);
    expect(app.native.opened).toEqual([]);
    expect(app.errors()).toEqual([]);
  });
});

describe("the tray coachmark", () => {
  it("is shown at the first focus loss of the search window in a fresh-install run, and never again", async () => {
    const app = await startApp();
    const search = await app.openWindow("search", "/index.html?page=search&freshInstall=true");
    await search.locator('[data-page="search"]').waitFor({ state: "attached" });
    await app.native.waitForListener("search", "shell://focus-changed");
    await app.native.focus("search", false);
    await expect.poll(() => app.native.callsOf("show_tray_coachmark")).toHaveLength(1);
    await expect.poll(() => search.evaluate(() => localStorage.getItem("tray-coachmark-shown"))).toBe("true");
    await app.native.focus("search", true);
    await app.native.focus("search", false);
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "search").length).toBe(2);
    expect(app.native.callsOf("show_tray_coachmark")).toHaveLength(1);
  });

  it("waits while a meeting card is shown, whose corner it would cover", async () => {
    const app = await startApp();
    await app.openWindow("meeting-detected", "/index.html?page=meeting-detected");
    await app.native.handle("meeting-detected", { cmd: "plugin:window|show", args: {} });
    const search = await app.openWindow("search", "/index.html?page=search&freshInstall=true");
    await search.locator('[data-page="search"]').waitFor({ state: "attached" });
    await app.native.waitForListener("search", "shell://focus-changed");
    await app.native.focus("search", false);
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "search")).toHaveLength(1);
    expect(app.native.callsOf("show_tray_coachmark")).toHaveLength(0);
    expect(await search.evaluate(() => localStorage.getItem("tray-coachmark-shown"))).toBeNull();
    // The card has gone: the next focus loss shows it.
    await app.native.handle("meeting-detected", { cmd: "plugin:window|hide", args: {} });
    await app.native.focus("search", true);
    await app.native.focus("search", false);
    await expect.poll(() => app.native.callsOf("show_tray_coachmark")).toHaveLength(1);
  });

  it("is offered again after a failure, and not at all outside a fresh-install run", async () => {
    const app = await startApp();
    const search = await app.openWindow("search", "/index.html?page=search");
    await search.locator('[data-page="search"]').waitFor({ state: "attached" });
    await app.native.waitForListener("search", "shell://focus-changed");
    await app.native.focus("search", false);
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "search")).toHaveLength(1);
    // One listener each: the page and the hiding rule read the same state.
    for (const event of ["search-popup-menu", "search-fresh-install"]) expect(await app.native.listenerCount("search", event)).toBe(1);
    expect(app.native.callsOf("show_tray_coachmark")).toHaveLength(0);

    app.native.answer("show_tray_coachmark", () => {
      throw new CommandError("Tray icon not found");
    });
    await app.native.emit("search-fresh-install", null, "search");
    await app.native.focus("search", false);
    await expect.poll(() => app.native.log.map((l) => l.message)).toContain("Failed to show tray coachmark: Tray icon not found");
    app.native.answer("show_tray_coachmark", () => null);
    await app.native.focus("search", false);
    await expect.poll(() => app.native.callsOf("show_tray_coachmark")).toHaveLength(2);
    await expect.poll(() => search.evaluate(() => localStorage.getItem("tray-coachmark-shown"))).toBe("true");
  });

  it("hides on a click and on a focus loss; its arrow points at a tray at the bottom", async () => {
    const app = await startApp();
    app.native.shell.positions.set("tray-coachmark", { x: 1604, y: 944 });
    const coachmark = await app.openWindow("tray-coachmark", "/index.html?page=tray-coachmark");
    await coachmark.getByText("Open Murmurscope anytime").waitFor();
    await expect.poll(() => coachmark.locator("main").getAttribute("data-arrow")).toBe("down");
    app.native.shell.positions.set("tray-coachmark", { x: 1604, y: 40 });
    await app.native.focus("tray-coachmark", true);
    await expect.poll(() => coachmark.locator("main").getAttribute("data-arrow")).toBe("up");
    await coachmark.locator("main").click();
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "tray-coachmark")).toHaveLength(1);
    await app.native.focus("tray-coachmark", false);
    await expect.poll(() => app.native.callsOf("plugin:window|hide", "tray-coachmark")).toHaveLength(2);
  });
});
