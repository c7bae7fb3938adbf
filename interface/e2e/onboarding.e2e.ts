import { describe, expect, it } from "vitest";
import type { Page } from "playwright-core";
import { CommandError } from "./support/fake-native";
import type { Harness } from "./support/harness";
import { MEETING, startApp, USER } from "./support/fixtures";

const NEW_USER = { ...USER, needs_onboarding: true, language: null };

async function onboarding(permissions = { microphone: true, systemAudio: true }): Promise<{ app: Harness; main: Page }> {
  const app = await startApp();
  app.native.status = "authenticated";
  app.native.token = "T-1";
  app.native.shell.permissions = permissions;
  app.service.reply("GET", "/api/v1/user", { body: NEW_USER });
  app.service.on("PATCH", "/api/v1/user", (request) => ({ body: { ...NEW_USER, ...(request.json() as object) } }));
  const main = await app.openWindow("main", "/index.html", { clock: true });
  await main.locator('[data-page="onboarding"][data-step="welcome"]').waitFor();
  return { app, main };
}

const footer = (main: Page) => main.locator(".onboarding-footer button");
const patches = (app: Harness) => app.service.received("PATCH", "/api/v1/user").map((r) => r.json());

const focused = (main: Page) =>
  main.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    return element ? `${element.tagName.toLowerCase()}:${element.getAttribute("aria-label") ?? element.textContent?.trim() ?? ""}` : "";
  });

describe("onboarding", () => {
  it("goes through with the keyboard only: each new step takes the focus, and says what it is", async () => {
    const { main } = await onboarding();
    await expect.poll(() => focused(main)).toBe("button:Start setup \u203A");
    await main.keyboard.press("Enter");
    await main.locator('[data-step-page="permissions"]').waitFor();
    expect(await main.getByRole("progressbar", { name: "Setup progress" }).getAttribute("aria-valuetext")).toBe("Step 2 of 5");
    await main.clock.runFor(1000);
    // Both granted: the buttons say what, and the focus waits for Continue to be enabled.
    await main.getByRole("button", { name: "Microphone access granted" }).waitFor();
    await main.getByRole("button", { name: "System audio access granted" }).waitFor();
    await expect.poll(() => focused(main)).toBe("button:Continue");
    await main.keyboard.press("Enter");
    await main.locator('[data-step-page="language"]').waitFor();
    await expect.poll(() => focused(main)).toBe("select:Meeting language");
    await main.keyboard.press("Tab");
    expect(await focused(main)).toBe("button:Continue");
    await main.keyboard.press("Enter");
    await main.locator('[data-step-page="referral"]').waitFor();
    await expect.poll(() => focused(main)).toBe("button:Friend or colleague");
    await main.keyboard.press("Space");
    await expect.poll(() => main.getByRole("button", { name: "Friend or colleague" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("goes from welcome to the launch, and the launch completes against the service", async () => {
    const { app, main } = await onboarding();
    expect(await footer(main).textContent()).toBe("Start setup \u203A");
    expect(await footer(main).isEnabled()).toBe(true);
    await expect.poll(() => app.native.callsOf("plugin:window|set_size").map((c) => c.args.value)).toContainEqual({ type: "Logical", width: 600, height: 500 });
    await footer(main).click();

    await main.locator('[data-step-page="permissions"]').waitFor();
    expect(await main.locator(".permission-row button").allTextContents()).toEqual(["Checking…", "Checking…"]);
    expect(await footer(main).isEnabled()).toBe(false);
    await main.clock.runFor(1000);
    await expect.poll(() => main.locator(".permission-row button").allTextContents()).toEqual(["Granted", "Granted"]);
    await expect.poll(() => footer(main).isEnabled()).toBe(true);
    expect(await main.evaluate(() => localStorage.getItem("hasAudioPermissions.v2"))).toBe("true");
    await footer(main).click();

    await main.locator('[data-step-page="language"]').waitFor();
    // Without a stored language, English is preset and nothing is sent.
    expect(await main.locator("select").inputValue()).toBe("en-US");
    await main.locator("select").selectOption("fr-FR");
    await expect.poll(() => patches(app)).toEqual([{ language_code: "fr-FR" }]);
    await footer(main).click();

    await main.locator('[data-step-page="referral"]').waitFor();
    await main.getByRole("button", { name: "Reddit" }).click();
    await main.getByRole("button", { name: "Reddit" }).click();
    await expect.poll(() => patches(app).slice(1)).toEqual([{ facets: { referral_source: "reddit" } }, { facets: { referral_source: "" } }]);
    await footer(main).click();

    await main.locator('[data-step-page="ready"]').waitFor();
    expect(await footer(main).count()).toBe(0);
    app.service.reply("GET", "/api/v1/user", { body: { ...NEW_USER, needs_onboarding: false } });
    // The search window the launch opens lists the recent meetings.
    app.service.reply("POST", "/multi_search", { body: { results: [{ hits: [{ document: MEETING, text_match: 5 }] }, { hits: [] }] } });
    await main.getByRole("button", { name: "Launch Murmurscope" }).click();
    await main.locator('[data-page="idle"]').waitFor();
    expect(new URL(main.url()).pathname).toBe("/");
    expect(patches(app).at(-1)).toEqual({ needs_onboarding: false, facets: { desktop_onboarding_completed: true } });
    expect(await main.evaluate(() => [sessionStorage.getItem("freshInstall"), localStorage.getItem("auto-start-set")])).toEqual(["true", "true"]);
    expect(app.native.shell.autostart).toBe(true);
    expect(app.native.created[0]).toMatchObject({ label: "search", url: "index.html?page=search&freshInstall=true" });
    await expect.poll(() => app.native.page("search").locator(".search-results [role='option']").allTextContents()).toEqual([
      expect.stringContaining(MEETING.title),
    ]);
    expect(app.errors()).toEqual([]);
  });

  it("a microphone granted after its button was pressed is reported once, at the next check", async () => {
    const { app, main } = await onboarding({ microphone: false, systemAudio: true });
    await footer(main).click();
    await main.locator('[data-step-page="permissions"]').waitFor();
    await main.clock.runFor(1000);
    const microphone = main.locator('[data-permission="microphone"] button');
    await expect.poll(() => microphone.textContent()).toBe("Grant access");
    await microphone.click();
    expect(app.native.callsOf("request_microphone_permission")).toHaveLength(1);
    expect(await footer(main).isEnabled()).toBe(false);
    app.native.shell.permissions.microphone = true;
    await main.clock.runFor(1000);
    await expect.poll(() => microphone.textContent()).toBe("Granted");
    await expect.poll(() => footer(main).isEnabled()).toBe(true);
  });

  it("a microphone settings request that fails shows its text under the microphone's row", async () => {
    const { app, main } = await onboarding({ microphone: false, systemAudio: true });
    const text = "Failed to open the microphone settings: no sound settings program was found";
    app.native.answer("request_microphone_permission", () => {
      throw new CommandError(text);
    });
    await footer(main).click();
    await main.locator('[data-step-page="permissions"]').waitFor();
    await main.clock.runFor(1000);
    const microphone = main.locator('[data-permission="microphone"]');
    await expect.poll(() => microphone.locator("button").textContent()).toBe("Grant access");
    await microphone.locator("button").click();
    await expect.poll(() => microphone.locator('[role="alert"]').textContent()).toBe(text);
  });

  it("an unknown step shows the welcome step, and the reset message sends the window back to it", async () => {
    const { app, main } = await onboarding();
    await main.goto(new URL("/onboarding/nope", main.url()).href);
    await main.locator('[data-step-page="welcome"]').waitFor();
    await main.goto(new URL("/onboarding/referral", main.url()).href);
    await main.locator('[data-step-page="referral"]').waitFor();
    await app.native.waitForListener("main", "message");
    await app.native.emit("message", { type: "message", payload: { type: "resetOnboarding" }, origin: "main" }, "main");
    await main.locator('[data-step-page="welcome"]').waitFor();
    expect(new URL(main.url()).pathname).toBe("/onboarding/welcome");
  });

  it("a failed completion is reported without a toast and still leads to the main window", async () => {
    const { app, main } = await onboarding();
    app.service.reply("PATCH", "/api/v1/user", { status: 422, body: { error: "refused" } });
    await main.goto(new URL("/onboarding/ready", main.url()).href);
    await main.getByRole("button", { name: "Launch Murmurscope" }).click();
    await expect.poll(() => app.native.log.map((l) => l.message).some((m) => m.startsWith("Error completing onboarding"))).toBe(true);
    // The restored user record still asks for onboarding, so the guard brings it back.
    await main.locator('[data-page="onboarding"]').waitFor();
    expect(await main.locator(".toast").count()).toBe(0);
  });
});
