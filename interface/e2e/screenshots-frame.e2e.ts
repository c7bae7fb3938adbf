// What a user sees of the sign-in, onboarding and update windows, compared with reference images.
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { ONBOARDED, startApp, USER } from "./support/fixtures";
import type { Harness } from "./support/harness";
import { expectScreenshot, requestedSize, SCREENSHOT_CONTEXT, SCREENSHOT_TIME, settledSize } from "./support/screenshots";

async function app(storage: Record<string, string> = {}): Promise<Harness> {
  const started = await startApp({ storage, context: SCREENSHOT_CONTEXT });
  started.native.fixedTime = SCREENSHOT_TIME;
  return started;
}

const shot = async (app: Harness, page: Page, label: string, name: string, fallback = { width: 1280, height: 800 }) =>
  expectScreenshot(page, name, await settledSize(app, label, fallback));

describe("the sign-in window", () => {
  it.each([
    ["signed-out", 0],
    ["email-sent", 204],
    ["error", 500],
  ] as const)("%s", async (name, status) => {
    const a = await app();
    if (status) a.service.reply("POST", "/api/v1/auth/email", { status, body: status === 500 ? { error: "down" } : undefined });
    const main = await a.openWindow("main", "/index.html");
    await main.getByRole("heading", { name: "Sign in or create an account to continue" }).waitFor();
    if (status) {
      await main.getByPlaceholder("Enter your work email").fill("ada@example.test");
      await main.getByRole("button", { name: "Continue", exact: true }).click();
      await (status === 204 ? main.getByText("We sent a sign-in link to") : main.locator(".error-text")).waitFor();
    }
    await expect.poll(() => requestedSize(a, "main")).toEqual({ width: 1280, height: 800 });
    await shot(a, main, "main", `sign-in-${name}`);
  });
});

describe("onboarding", () => {
  const NEW_USER = { ...USER, needs_onboarding: true, language: "en-US" };
  it.each(["welcome", "permissions", "language", "referral", "ready"])("the %s step", async (step) => {
    const a = await app();
    a.native.status = "authenticated";
    a.native.token = "T-1";
    a.native.shell.permissions = { microphone: true, systemAudio: false };
    a.service.reply("GET", "/api/v1/user", { body: NEW_USER });
    a.service.on("PATCH", "/api/v1/user", (request) => ({ body: { ...NEW_USER, ...(request.json() as object) } }));
    const main = await a.openWindow("main", "/index.html");
    await main.locator('[data-page="onboarding"][data-step="welcome"]').waitFor();
    if (step !== "welcome") {
      await main.goto(new URL(`/onboarding/${step}`, main.url()).href);
      await main.locator(`[data-step-page="${step}"]`).waitFor();
    }
    if (step === "permissions") await expect.poll(() => main.locator(".permission-row button").allTextContents()).toEqual(["Granted", "Grant access"]);
    if (step === "referral") await main.getByRole("button", { name: "Reddit" }).click();
    await expect.poll(() => requestedSize(a, "main")).toEqual({ width: 600, height: 500 });
    await shot(a, main, "main", `onboarding-${step}`);
  });
});

describe("the update card", () => {
  it.each([
    ["available", { kind: "available", version: "2.4.0" }],
    ["installed", { kind: "installed", version: "2.3.6" }],
    ["failed", { kind: "failed", version: "2.4.0", reason: "the download was cut off" }],
  ] as const)("%s", async (name, query) => {
    const a = await app(ONBOARDED);
    const card = await a.openWindow("update-manager", `/update-manager.html?${new URLSearchParams(query)}`, { clock: "paused" });
    await card.locator('[data-page="update-manager"]').waitFor({ state: "attached" });
    await card.clock.runFor(1000);
    await shot(a, card, "update-manager", `update-${name}`, { width: 360, height: 96 });
  });
});
